// SPDX-License-Identifier: Apache-2.0
// kstr_txt_info.cpp -- the account display: fills the main screen and the
// toggles submenu with an account's values.
//
// Draws only into the blank fields of screens 1 and 4 (kstr_txt.cpp shows
// the images).  Reads LANGUAGE.DAT (to count the languages) and NEXTERN.DAT
// (for protocol names), each opened and closed within one call.  Never
// writes a file, never logs a secret, never shows one in the clear.
#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>

#include "kstr_cfg.h"
#include "kstr_llv.h"
#include "kstr_mne.h"
#include "kstr_prt.h"
#include "kstr_rw.h"
#include "kstr_txt.h"
#include "kstr_wwv.h"
#include "platform/platform.h"
#include "records.h"

namespace {

// Catalogue texts of the display.
constexpr int kMsgBackupPasswordLabel = 43;
constexpr int kMsgRegistered = 580;
constexpr int kMsgNotRegistered = 581;
constexpr int kMsgChatOff = 582;
constexpr int kMsgChatOn = 583;
constexpr int kMsgNoComputerType = 584;
constexpr int kMsgDeleted = 585;
constexpr int kMsgBirthdateChecked = 586;
constexpr int kMsgBirthdateUnchecked = 587;
constexpr int kMsgMailboxNormal = 588;
constexpr int kMsgMailboxClosed = 589;
constexpr int kMsgMailboxForwarded = 590;
constexpr int kMsgFirstBuiltInProtocol = 591;  // 591 to 595 name protocols 1 to 5
constexpr int kBuiltInProtocols = 5;

// Attributes of the main screen's values.
constexpr uint8_t kAttrNumber = 0x0E;
constexpr uint8_t kAttrValue = 0x02;
constexpr uint8_t kAttrLabel = 0x03;
constexpr uint8_t kAttrDate = 0x0A;
constexpr uint8_t kAttrFilePoints = 0x09;
constexpr uint8_t kAttrChat = 0x8E;
constexpr uint8_t kAttrConference = 0x0F;
constexpr uint8_t kAttrDeleted = 0x8C;
constexpr uint8_t kAttrUnchecked = 0x08;
constexpr uint8_t kAttrHidden = 0x00;

// Widths of the fields that Cover_Up hides.
constexpr int kNoteWidth = 55;
constexpr int kDeletedMarkWidth = 8;

// Ratios and registration numbers beyond these are not shown as such.
constexpr double kRatioCap = 99.999;
constexpr uint32_t kHighestRegNum = 99998;

// The toggles submenu.
constexpr uint8_t kToggleMark = 0xFB;  // the check mark of code page 437
constexpr uint8_t kAttrUserMark = 0x0B;
constexpr uint8_t kAttrQwkMark = 0x0F;
constexpr uint8_t kAttrQwkValue = 0x0F;

// The widths of the fields that show a secret.
constexpr std::size_t kPasswordWidth = 8;
constexpr std::size_t kCallsignWidth = 6;

// Gold's field runs from column 59 to the end of row 11.
constexpr std::size_t kGoldWidth = 22;

// A catalogue text, copied out of the shared buffer.
// A copy, so two texts can stand in one call.
std::string Text(int number) { return CatalogueText(number); }

std::string ComputerType(int8_t comp_type) {
  if (comp_type < 0) return Text(kMsgNoComputerType);
  // A type beyond the list is shown as type 0, as the main loop treats it.
  const int index = comp_type <= MaxCtypes && comp_type < kCtypesCount ? comp_type : 0;
  return GetText(ctypes[index]);
}

// A sum too large for the field in fixed point (a float holds up to 3.4e38)
// takes the exponent form with as many digits as fit.
std::string GoldText(float gold) {
  if (gold == 0.0f) return "0.00";
  const auto value = static_cast<double>(gold);
  std::string text = kst::CheckedFormat("%-3.2f", value);
  for (int digits = 9; text.size() > kGoldWidth && digits > 0; --digits) {
    text = kst::CheckedFormat("%." + std::to_string(digits) + "g", value);
  }
  return text;
}

// A birth date's part in its two cells: the year is kept as the year minus
// 1900 (104 for 2004) and shows its last two digits, as does a month or day
// that no date has.
unsigned TwoDigits(unsigned value) { return value % 100; }

}  // namespace

std::string MailboxState(const UserRec& u) {
  if (u.forwardusr == 0) return Text(kMsgMailboxNormal);
  if (u.forwardusr == kForwardClosed) return Text(kMsgMailboxClosed);
  if (u.forwardsys != 0) return kst::CheckedFormat("%d@%d", u.forwardusr, u.forwardsys);
  return kst::CheckedFormat(Text(kMsgMailboxForwarded), u.forwardusr);
}

// The number of languages in LANGUAGE.DAT; 1 when there is no file or it
// cannot be measured, since the BBS then runs in its one built-in language.
long LanguageCount() {
  const std::string path = DataPath("LANGUAGE.DAT");
  const int fd = OpenExisting(path, kModeRead);
  if (fd == -1) return 1;
  platform::Files& files = platform::files();
  const int64_t length = files.Length(fd);
  if (length < 0) ReportFileError(errno, path);
  files.Close(fd);
  if (length < 0) return 1;
  return static_cast<long>(length / static_cast<int64_t>(sizeof(LanguageRec)));
}

// The whole-number quotient as a ratio, 99.999 when there is nothing to
// divide by or the quotient is larger.
double Ratio(uint32_t dividend, uint32_t divisor) {
  if (divisor == 0) return kRatioCap;
  const double ratio = static_cast<double>(dividend / divisor);
  return ratio > kRatioCap ? kRatioCap : ratio;
}

std::string RegistrationNumber(uint32_t regnum) {
  if (regnum == 0 || regnum > kHighestRegNum) return "NONE";
  return kst::CheckedFormat("%lu", static_cast<unsigned long>(regnum));
}

namespace {

void DrawRegistration(const UserRec& u) {
  if (!INI.Registration) return;
  if (u.registered != 0) {
    crlt(kAttrValue, 24, 1, Text(kMsgRegistered));
    crlt(kAttrDate, 38, 1, "%s", daten_to_date(u.registered));
    crlt(kAttrDate, 59, 1, "%s", daten_to_date(u.expires));
  } else {
    const std::string text = Text(kMsgNotRegistered);
    crlt(kAttrLabel, 24, 1, text, text);
  }
}

// Draws one box of the toggles submenu: the mark, or a blank.
void DrawToggle(int column, int row, bool on, uint8_t mark_attr) {
  const char cell[2] = {static_cast<char>(on ? kToggleMark : ' '), '\0'};
  crlt(on ? mark_attr : kAttrHidden, column, row, cell);
}

std::string ArchiverName(int archive) {
  if (archive == 0) return "ASK";
  // Only four archivers are defined; a higher number is shown as it is.
  if (archive > kArcCount) return kst::CheckedFormat("%d", archive);
  return GetText(syscfg.arcs[archive - 1].extension);
}

std::string MessageLimit(uint16_t limit) {
  if (limit == 0) return "Unl";
  return kst::CheckedFormat("%u", limit);
}

}  // namespace

std::string PasswordMask(std::string_view secret, std::size_t width) {
  return secret.empty() ? std::string() : std::string(width, '*');
}

void WriteScreenInfo(int UserNumber, const UserRec& UserAccount) {
  const UserRec& u = UserAccount;

  crlt(kAttrNumber, 16, 1, "%-4u", static_cast<unsigned>(UserNumber));
  DrawRegistration(u);
  crlt(kAttrFilePoints, 70, 1, "%-10lu", static_cast<unsigned long>(u.filepoints));
  if (INI.QVR055) {
    crlt(kAttrChat, 1, 2, "%s", Text(SysstatusFlag(u, kSysstatusChat) ? kMsgChatOn : kMsgChatOff));
  }
  crlt(kAttrConference, 40, 2, "%s", SysstatusFlag(u, kSysstatusConference) ? "CO" : "NC");

  crlt(kAttrValue, 14, 3, "%-30s", GetText(u.name));
  crlt(kAttrValue, 59, 3, "%-16s", ArDarRestrict(1, u));
  crlt(kAttrValue, 14, 4, "%-20s", GetText(u.realname));
  crlt(kAttrValue, 59, 4, "%-16s", ArDarRestrict(2, u));
  // Both secrets take the mask's full width, so no asterisk of a previous
  // account survives a redraw without the image.
  crlt(kAttrValue, 14, 5, "%-8s", PasswordMask(GetText(u.pw), kPasswordWidth));
  if (INI.QVR029) {
    crlt(kAttrLabel, 29, 5, Text(kMsgBackupPasswordLabel));
    crlt(kAttrValue, 38, 5, "%-6s", PasswordMask(GetText(u.callsign), kCallsignWidth));
  } else {
    crlt(kAttrValue, 38, 5, "%-6s", GetText(u.callsign));
  }
  crlt(kAttrValue, 59, 5, "%-3u", u.sl);
  crlt(kAttrValue, 14, 6, "%-30s", GetText(u.street));
  crlt(kAttrValue, 59, 6, "%-3u", u.dsl);
  crlt(kAttrValue, 14, 7, "%-30s", GetText(u.city));
  crlt(kAttrValue, 59, 7, "%-3u", u.exempt);
  crlt(kAttrValue, 14, 8, "%-2s", GetText(u.state));
  crlt(kAttrValue, 38, 8, "%-3s", GetText(u.countrie));
  crlt(kAttrValue, 59, 8, "%-16s", ArDarRestrict(3, u));
  crlt(kAttrValue, 14, 9, "%-10s", GetText(u.zipcode));
  crlt(kAttrValue, 30, 9, "%-15s", ComputerType(u.comp_type));
  crlt(kAttrValue, 59, 9, "%-5u", u.ass_pts);
  crlt(kAttrValue, 14, 10, "%-12s", GetText(u.phone));
  crlt(kAttrValue, 59, 10, "%-5u", u.banktime);
  crlt(kAttrValue, 14, 11, "%-12s", GetText(u.dataphone));
  crlt(kAttrValue, 59, 11, "%s", GoldText(u.gold));
  crlt(kAttrValue, 14, 12, "%02u", TwoDigits(u.month));
  crlt(kAttrValue, 17, 12, "%02u", TwoDigits(u.day));
  crlt(kAttrValue, 20, 12, "%02u", TwoDigits(u.year));
  crlt(kAttrValue, 59, 12, "%c", u.sex);
  crlt(kAttrValue, 27, 12, "%-2u", u.age);

  const std::string note = GetText(u.note);
  if (note.empty()) {
    Cover_Up(14, 13, kNoteWidth, kAttrHidden);
  } else {
    crlt(kAttrValue, 14, 13, "%-55.55s", note);
  }
  if (IsDeleted(u)) {
    crlt(kAttrDeleted, 72, 13, Text(kMsgDeleted));
  } else {
    Cover_Up(72, 13, kDeletedMarkWidth, kAttrHidden);
  }
  if (INI.QVR029) {
    if (u.cbv != 0) {
      print(15, 14, Text(kMsgBirthdateChecked));
    } else {
      crlt(kAttrUnchecked, 15, 14, Text(kMsgBirthdateUnchecked));
    }
  }

  crlt(kAttrValue, 23, 15, "%-8s", GetText(u.firston));
  crlt(kAttrValue, 44, 15, "%-8s", GetText(u.laston));
  crlt(kAttrValue, 70, 15, "%-5u", u.lastrate);
  crlt(kAttrValue, 23, 16, "%-5u", u.logons);
  crlt(kAttrValue, 44, 16, "%-5u", u.ontoday);
  crlt(kAttrValue, 70, 16, "%-5lu", static_cast<unsigned long>(u.uploaded));
  crlt(kAttrValue, 23, 17, "%-5u", u.feedbacksent);
  crlt(kAttrValue, 44, 17, "%-6u", u.msgpost);
  crlt(kAttrValue, 70, 17, "%-10lu", static_cast<unsigned long>(u.uk));
  crlt(kAttrValue, 23, 18, "%-5u", u.emailsent);
  crlt(kAttrValue, 44, 18, "%-5u", u.emailnet);
  crlt(kAttrValue, 70, 18, "%-5u", u.downloaded);
  crlt(kAttrValue, 23, 19, "%-5u", u.chainsrun);
  crlt(kAttrValue, 44, 19, "%-5u", u.posttoday);
  crlt(kAttrValue, 70, 19, "%-10lu", static_cast<unsigned long>(u.dk));
  crlt(kAttrValue, 23, 20, "%-5u", u.gfilesread);
  crlt(kAttrValue, 44, 20, "%-5u", u.etoday);
  crlt(kAttrValue, 70, 20, "%-9s", MailboxState(u));

  print(30, 21, "\x03o%02d", LanguageCount());
  crlt(kAttrValue, 23, 21, "%-5.5s", ReadLanguages(u.language));
  crlt(kAttrValue, 44, 21, "%s", SysstatusFlag(u, kSysstatusAnsi) ? "Y" : "N");
  crlt(kAttrValue, 70, 21, "%-2ux%-2u", u.screenchars, u.screenlines);
  crlt(kAttrValue, 23, 22, "%-2.3f", Ratio(u.msgpost, u.logons));
  crlt(kAttrValue, 44, 22, "%-2.3f", Ratio(u.uk, u.dk));
  crlt(kAttrValue, 70, 22, "%-6s", RegistrationNumber(u.wwiv_regnum));
}

void WriteToggleInfo() {
  const UserRec& u = User;
  DrawToggle(38, 6, SysstatusFlag(u, kSysstatusPause), kAttrUserMark);
  DrawToggle(78, 6, !SysstatusFlag(u, kSysstatusInterInstance), kAttrUserMark);
  DrawToggle(38, 7, SysstatusFlag(u, kSysstatusExpert), kAttrUserMark);
  // Toggles [4] and [6] share the two list-style bits: both boxes are
  // blanked before either mark is decided.
  DrawToggle(38, 9, false, kAttrUserMark);
  DrawToggle(78, 7, false, kAttrUserMark);
  DrawToggle(38, 9,
             SysstatusFlag(u, kSysstatusListStyleB) && !SysstatusFlag(u, kSysstatusListStyleA),
             kAttrUserMark);
  DrawToggle(78, 7, !SysstatusFlag(u, kSysstatusListStyle) && INI.ListPlus, kAttrUserMark);
  DrawToggle(38, 8, SysstatusFlag(u, kSysstatusNscanFiles), kAttrUserMark);
  if (INI.ClearScreen) {
    DrawToggle(78, 8, SysstatusFlag(u, kSysstatusClearScreen), kAttrUserMark);
  }
  DrawToggle(78, 9, SysstatusFlag(u, kSysstatusSmw), kAttrUserMark);

  DrawToggle(38, 13, !QwkFlag(u, kQwkDontScanMail), kAttrQwkMark);
  DrawToggle(78, 13, !QwkFlag(u, kQwkLeaveBulletin), kAttrQwkMark);
  DrawToggle(38, 14, QwkFlag(u, kQwkDeleteMail), kAttrQwkMark);
  DrawToggle(78, 14, !QwkFlag(u, kQwkDontScanFiles), kAttrQwkMark);
  DrawToggle(38, 15, !QwkFlag(u, kQwkDontSetNscan), kAttrQwkMark);
  DrawToggle(78, 15, !QwkFlag(u, kQwkKeepRouting), kAttrQwkMark);
  DrawToggle(38, 16, QwkFlag(u, kQwkRemoveColor), kAttrQwkMark);
  if (INI.QVR065) {
    DrawToggle(78, 16, QwkFlag(u, kQwkAuto), kAttrQwkMark);
  }
  DrawToggle(38, 17, QwkFlag(u, kQwkConvertColor), kAttrQwkMark);

  crlt(kAttrQwkValue, 36, 18, "%-3s", ArchiverName(QwkArchive(u)));
  const int protocol = QwkProtocol(u);
  crlt(kAttrQwkValue, 47, 18, "%-30s", protocol == 0 ? std::string("ASK") : ProtocolName(protocol));
  crlt(kAttrQwkValue, 33, 19, "%-5s", MessageLimit(u.qwk_max_msgs));
  crlt(kAttrQwkValue, 76, 19, "%-3s", MessageLimit(u.qwk_max_msgs_per_sub));
}

std::string ProtocolName(int ProtocolNumber) {
  if (ProtocolNumber == 0) return "None";
  if (ProtocolNumber >= 1 && ProtocolNumber <= kBuiltInProtocols) {
    return Text(kMsgFirstBuiltInProtocol + ProtocolNumber - 1);
  }
  const std::string unknown = "Unknown";
  // Negative numbers name no record of NEXTERN.DAT.
  if (ProtocolNumber < kFirstExternalProtocol) return unknown;
  const std::string path = DataPath("NEXTERN.DAT");
  // A BBS without external protocols has no NEXTERN.DAT; that is not an error.
  const int fd = OpenExisting(path, kModeRead);
  if (fd == -1) return unknown;
  platform::Files& files = platform::files();
  const int64_t position =
      int64_t{ProtocolNumber - kFirstExternalProtocol} * static_cast<int64_t>(sizeof(NewExternalRec));
  const int64_t length = files.Length(fd);
  if (length < 0) ReportFileError(errno, path);
  NewExternalRec record{};
  // The read wrapper does not say how much it got, so a record past the end
  // is ruled out by the length first.
  const bool found = length >= position + static_cast<int64_t>(sizeof(NewExternalRec)) &&
                     Lseek(path, fd, position, 0) == 1 &&
                     Read(path, fd, &record, sizeof(record)) == 1;
  files.Close(fd);
  return found ? GetText(record.description) : unknown;
}

int HighestProtocol() {
  const std::string path = DataPath("NEXTERN.DAT");
  if (!FileExist(path)) return kBuiltInProtocols;
  const int fd = Open(path, kModeRead);
  if (fd < 0) return kBuiltInProtocols;
  const int64_t length = platform::files().Length(fd);
  platform::files().Close(fd);
  const int64_t records = length > 0 ? length / static_cast<int64_t>(sizeof(NewExternalRec)) : 0;
  return kBuiltInProtocols + static_cast<int>(records);
}

std::string ComputerTypeName(int8_t comp_type) { return ComputerType(comp_type); }
