// SPDX-License-Identifier: Apache-2.0
// The commands of the main loop that act on the current account as a whole
// or on its flags: auto-validation, making its counters new, the zero-out
// submenu, the three macros, the BBS's registration dates, the mailbox
// state and the ANSI, birthdate-check and SysOp-chat flags.  Changes reach
// USER.LST through the loop's Write flag (the merged write); the chat flag
// also creates or deletes the account's chat file n.CHT in the data folder.
#include <cstring>
#include <ctime>
#include <string>

#include "kestrel2.h"
#include "kestrel2_commands.h"
#include "kestrel2_entry.h"
#include "kstr_cfg.h"
#include "kstr_jnl.h"
#include "kstr_ldb.h"
#include "civil_date.h"
#include "kstr_mne.h"
#include "kstr_prt.h"
#include "kstr_rw.h"
#include "kstr_txt.h"
#include "kstr_wwv.h"
#include "platform/platform.h"
#include "platform/screen.h"

using namespace kestrel2_entry;

namespace {

// Catalogue texts of these commands.
enum : int {
  kMsgNewValue = 50,
  kMsgAutovalPrompt = 155,
  kMsgAutovalEntry = 156,
  kMsgAutovalSl = 157,
  kMsgAutovalDsl = 158,
  kMsgAutovalAr = 159,
  kMsgAutovalDar = 160,
  kMsgAutovalRestrict = 161,
  kMsgMakeNewPrompt = 66,
  kMsgZeroMenuBackup = 193,
  kMsgZeroMenu = 194,
  kMsgRegistrationPrompt = 147,
  kMsgRegisteredPrompt = 148,
  kMsgExpiresPrompt = 149,
  kMsgRegistrationDates = 150,
  kMsgRegistrationCleared = 151,
  kMsgMailboxPrompt = 227,
  kMsgForwardUser = 228,
  kMsgForwardUserHelp = 229,
  kMsgForwardSystem = 230,
  kMsgForwardSystemHelp = 231,
  kMsgMailboxClosed = 232,
  kMsgMailboxNormal = 233,
  kMsgChatReason = 253,
  kMsgChatDefaultReason = 254,
  kMsgChatNotCreated = 255,
  kMsgChatFileText = 256,
  kMsgMacroTitle = 263,
  kMsgMacroA = 264,
  kMsgMacroD = 265,
  kMsgMacroF = 266,
  kMsgMacroMenu = 267,
  kMsgMacroReset = 268,
  kMsgMacrosReset = 269,
  kMsgMacroPrompt = 270,
  kMsgNewMacroA = 271,
  kMsgNewMacroD = 272,
  kMsgNewMacroF = 273,
};

constexpr int kAutovalDigitColumn = 50;
constexpr uint8_t kAutovalEchoAttr = 2;
constexpr int kRegistrationKeyColumn = 41;
constexpr uint8_t kRegistrationKeyAttr = 0x8C;
constexpr int kRegisteredColumn = 48;
constexpr int kExpiresColumn = 46;
constexpr uint8_t kDateEntryLength = 8;
constexpr int kForwardUserColumn = 20;
constexpr uint8_t kForwardUserLength = 5;  // every account number up to 65,535
constexpr int kForwardSystemColumn = 29;
constexpr uint8_t kForwardSystemLength = 5;
constexpr int kChatReasonColumn = 18;
constexpr uint8_t kChatReasonLength = 62;
constexpr std::size_t kMacroBytes = kMacroTextMax;  // a macro's text, before its terminator

// The macros by the letter that records them: CTRL-A is element 2, CTRL-D
// element 0, CTRL-F element 1.
constexpr int kMacroCtrlA = 2;
constexpr int kMacroCtrlD = 0;
constexpr int kMacroCtrlF = 1;

void BlankRow(int row) { Cover_Up(1, row, kRowWidth, 0); }

// A fixed refusal on row 23, then a key.
void Refuse(std::string_view text) {
  // The text goes in as an argument, not as the format, so a percent sign in it is printed as it
  // stands.
  print(1, kPromptRow, "%s", text);
  WaitForKey();
}

std::string OnOff(bool on) { return on ? "ON" : "OFF"; }

// ---- Dates ----------------------------------------------------------------

// The time value of 00:00:00 local time on a date.
uint32_t LocalMidnight(int year, int month, int day) {
  // Starts from the date's seconds as if local time were UTC, then subtracts the offset the clock
  // shows. In a zone one hour ahead, the first round finds local - when = 3600 and moves when back
  // an hour; the second measures the offset again at that new moment, which matters when the first
  // guess fell on the other side of a time change.
  platform::Clock& clock = platform::clock();
  // A day past the end of its month runs on into the next, as the DOS
  // calendar functions did.
  const int64_t utc = civil::DaysFromCivil(year, month, day) * kSecondsPerDay;
  int64_t when = utc;
  // Local time is UTC moved by the zone's offset on that day; two rounds find
  // it even across a change of summer time.
  for (int round = 0; round < 2; ++round) {
    const std::tm t = clock.LocalTime(static_cast<std::time_t>(when));
    const int64_t local = LocalSeconds(t);
    when = utc - (local - when);
  }
  return static_cast<uint32_t>(when);
}

// Reads a registration date: an empty entry is today; otherwise eight
// characters with the month at the start, the day from the fourth and the
// two-digit year from the seventh.  False when it is not a date.
bool ReadRegistrationDate(int column, uint32_t* when) {
  // Writes *when only on success. In "02/15/26" the offsets 0, 3 and 6 give month 2, day 15 and
  // year digits 26; the separators themselves are not looked at.
  const std::string entry = TypedEntry(EntryKind::kDate, column, kPromptRow, "", kDateEntryLength);
  BlankRow(kPromptRow);
  if (entry.empty()) {
    const std::tm today = platform::clock().LocalTime(platform::clock().Now());
    *when = LocalMidnight(today.tm_year + 1900, today.tm_mon + 1, today.tm_mday);
    return true;
  }
  if (entry.size() != kDateEntryLength) return false;
  const int64_t month = LeadingNumber(entry);
  const int64_t day = LeadingNumber(std::string_view(entry).substr(3));
  const int year = TimeYearFromTwoDigits(LeadingNumber(std::string_view(entry).substr(6)));
  // The day is only held to 31, whatever the month: 02/30 passes here and LocalMidnight carries it
  // into March.
  if (month < 1 || month > 12 || day < 1 || day > 31 || year < 0) return false;
  *when = LocalMidnight(year, static_cast<int>(month), static_cast<int>(day));
  return true;
}

// ---- Macros ---------------------------------------------------------------

// Puts a text into a macro: its first 80 bytes zeroed, the text cut to them.
void StoreMacro(int element, std::string_view text) {
  // Zeroing first means that a shorter text leaves nothing of the old one behind. The byte after
  // these 80 is not written.
  char* macro = User.macros[element];
  std::memset(macro, 0, kMacroBytes);
  std::memcpy(macro, text.data(), std::min(text.size(), kMacroBytes));
}

// Draws each macro as a title with its text on the row below: rows 2 and 3, 5 and 6, 8 and 9, with
// the menu on row 11. EditMacros calls it at every turn of its loop, which also clears the prompt
// and the entry it left on rows 13 and 14.
void ShowMacros() {
  platform::display().Clear();
  print(1, 1, "%s", CenterText(kst::CheckedFormat(CatalogueText(kMsgMacroTitle), GetText(User.name))));
  const struct {
    int title;
    int row;
    int element;
  } shown[] = {{kMsgMacroA, 2, kMacroCtrlA}, {kMsgMacroD, 5, kMacroCtrlD}, {kMsgMacroF, 8, kMacroCtrlF}};
  for (const auto& macro : shown) {
    print(1, macro.row, CatalogueText(macro.title));
    BlankRow(macro.row + 1);
    ListMacro(macro.element, 1, macro.row + 1);
  }
  print(1, 11, CatalogueText(kMsgMacroMenu));
}

// ---- The chat file ----------------------------------------------------------

// Shows and logs a failure of the chat file.
void ReportChatFile(const std::string& text) {
  // Logged before the wait for a key, so the failure is on record even if the program ends during
  // that wait.
  Log("%s", text);
  BlankRow(kPromptRow);
  print(1, kPromptRow, "\x03" "l%s\x03" "n  Press any key.", text);
  WaitForKey();
}

// An empty reason is replaced by the catalogue's default. Each way to fail, at the journal, the
// open, the write or the close, ends in the same message through ReportChatFile.
void CreateChatFile(const std::string& path) {
  Prompt(kMsgChatReason);
  std::string reason = Entry(kChatReasonColumn, kPromptRow, "", kChatReasonLength, 0);
  if (reason.empty()) reason = CatalogueText(kMsgChatDefaultReason);
  platform::Files& files = platform::files();
  const std::string text = kst::CheckedFormat(CatalogueText(kMsgChatFileText), reason);
  // The journal must answer 1 before the file is opened for writing, so it knows of the file
  // before that exists. With another answer stream becomes -1 and nothing is opened.
  const int stream = JournalBeforeCreate(path, text) == 1 ? files.OpenText(path, platform::TextMode::kWrite) : -1;
  if (stream < 0) {
    ReportChatFile(kst::CheckedFormat(CatalogueText(kMsgChatNotCreated), path));
    return;
  }
  const bool written = files.WriteText(stream, text) >= 0;
  // A statement of its own, so that the stream is closed even after a failed write. A failed close
  // counts as a failure too.
  const bool closed = files.CloseText(stream) == 0;
  if (!written || !closed) ReportChatFile(kst::CheckedFormat(CatalogueText(kMsgChatNotCreated), path));
}

void DeleteChatFile(const std::string& path) {
  // No chat file is nothing to delete.
  if (!FileExist(path)) return;
  if (JournalRemove(path) != 0) {
    ReportChatFile(kst::CheckedFormat("Could not delete the chat file %s.", path));
  }
}

}  // namespace

// ---- The commands ---------------------------------------------------------------

void AutoValidate(LoopFlags& flags, int log_message) {
  ELog(CatalogueText(log_message));
  Prompt(kMsgAutovalPrompt);
  const int key = GetKey(1, kAutovalEchoAttr, kAutovalDigitColumn, kPromptRow);
  if (key < '0' || key > '9') return;
  // Keys 1 to 9 choose elements 0 to 8, and key 0 chooses the last one, kAutovalCount - 1. The log
  // below gives the element, so key 1 is logged as 0.
  const int entry = key == '0' ? kAutovalCount - 1 : key - '1';
  // Only these five fields are taken over; the rest of the account stays. A key that is no digit
  // has returned before this, without raising the Write flag.
  const ValRec& set = syscfg.autoval[entry];
  User.sl = set.sl;
  User.dsl = set.dsl;
  User.ar = set.ar;
  User.dar = set.dar;
  User.restrict = set.restrict;
  flags.Write = 1;
  ELog(CatalogueText(kMsgAutovalEntry), entry);
  ELog(CatalogueText(kMsgAutovalSl), static_cast<unsigned>(User.sl));
  ELog(CatalogueText(kMsgAutovalDsl), static_cast<unsigned>(User.dsl));
  ELog(CatalogueText(kMsgAutovalAr), ArDarRestrict(1, User));
  ELog(CatalogueText(kMsgAutovalDar), ArDarRestrict(2, User));
  ELog(CatalogueText(kMsgAutovalRestrict), ArDarRestrict(3, User));
}

void MakeAccountNew(LoopFlags& flags, int log_message) {
  ELog(CatalogueText(log_message));
  Prompt(kMsgMakeNewPrompt);
  // Only 'Y' goes on; with another key neither the account nor the Write flag changes.
  if (WaitForKey() != 'Y') return;
  for (uint16_t* counter : {&User.chainsrun, &User.emailsent, &User.feedbacksent, &User.logons, &User.postnet,
                            &User.msgpost, &User.gfilesread, &User.fsenttoday1, &User.etoday, &User.posttoday,
                            &User.emailnet, &User.downloaded, &User.uploaded}) {
    *counter = 0;
  }
  // The loop above works through uint16_t pointers, so it can hold only counters of that type;
  // these three are set by themselves.
  User.ontoday = 0;
  User.dk = 0;
  User.uk = 0;
  flags.Write = 1;
}

// Clears one field per key until Q or Escape and redraws the account after each key, so the effect
// is seen at once. The Write flag is raised on leaving, whether or not a field was cleared.
void ZeroOutFields(LoopFlags& flags, int log_message) {
  ELog(CatalogueText(log_message));
  Prompt(INI.QVR029 ? kMsgZeroMenuBackup : kMsgZeroMenu);
  for (;;) {
    const int key = WaitForKey();
    if (key == 'Q' || key == kKeyEscape) break;
    // Holds the catalogue number of the text to log; 0 means that the key matched no field and
    // nothing is logged.
    int logged = 0;
    switch (key) {
      case 'N': SetText(User.realname, ""); logged = 195; break;
      case 'B': User.year = 0; logged = 196; break;
      case 'S': SetText(User.street, ""); logged = 197; break;
      case 'C': SetText(User.city, ""); logged = 198; break;
      case 'T': SetText(User.state, ""); logged = 199; break;
      case 'O': SetText(User.countrie, ""); logged = 200; break;
      case 'Z': SetText(User.zipcode, ""); logged = 201; break;
      case 'D': SetText(User.dataphone, ""); logged = 202; break;
      // With QVR029 on, callsign holds a second password instead of a call sign, so the log text
      // differs, as the menu does.
      case 'A': SetText(User.callsign, ""); logged = INI.QVR029 ? 203 : 204; break;
      case 'V': SetText(User.phone, ""); logged = 205; break;
      case 'M': User.comp_type = static_cast<int8_t>(INI.ExpandedComputers ? -1 : 0); logged = 206; break;
      default: break;
    }
    if (logged != 0) ELog(CatalogueText(logged));
    WriteScreenInfo(UserNumber, User);
  }
  flags.Write = 1;
}

// Each change goes into User and raises the Write flag at once; leaving the loop takes nothing
// back.
void EditMacros(LoopFlags& flags, int log_message) {
  ELog(CatalogueText(log_message));
  for (;;) {
    ShowMacros();
    const int key = WaitForKey();
    if (key == kKeyEnter || key == kKeyEscape || key == 'Q') return;
    if (key == 'R') {
      for (int n = 0; n < kMacroCount; ++n) {
        StoreMacro(n, kst::CheckedFormat(CatalogueText(kMsgMacroReset), kVersionText, n));
      }
      flags.Write = 1;
      ELog(CatalogueText(kMsgMacrosReset));
      continue;
    }
    // 0 is a real element, that of CTRL-D, so -1 marks a key that chose no macro.
    int element = -1;
    int logged = 0;
    if (key == 'A') {
      element = kMacroCtrlA;
      logged = kMsgNewMacroA;
    } else if (key == 'D') {
      element = kMacroCtrlD;
      logged = kMsgNewMacroD;
    } else if (key == 'F') {
      element = kMacroCtrlF;
      logged = kMsgNewMacroF;
    }
    if (element < 0) continue;
    print(1, 13, CatalogueText(kMsgMacroPrompt));
    const std::string text = LineEdit(14);
    // An empty line keeps the old macro, and the Write flag is left as it was.
    if (text.empty()) continue;
    StoreMacro(element, text);
    flags.Write = 1;
    // Logs the macro read back from User, so the log shows the text as StoreMacro cut it.
    ELog(CatalogueText(logged), GetText(User.macros[element]));
  }
}

void EditRegistrationDates(LoopFlags& flags, int log_message) {
  if (!INI.Registration) {
    return Refuse("\x03" "lYou do not have the registration option turned on in KST.INI!\x03" "n         Any key!");
  }
  ELog(CatalogueText(log_message));
  Prompt(kMsgRegistrationPrompt);
  const int key = GetKey(1, kRegistrationKeyAttr, kRegistrationKeyColumn, kPromptRow);
  if (key == 'D') {
    User.registered = 0;
    User.expires = 0;
    flags.Write = 1;
    ELog(CatalogueText(kMsgRegistrationCleared));
    return;
  }
  if (key != 'E') return;
  Prompt(kMsgRegisteredPrompt);
  // Both dates are read into locals first: an entry that is no date, at either prompt, returns
  // with the account as it was. An empty entry counts as today at both.
  uint32_t registered = 0;
  if (!ReadRegistrationDate(kRegisteredColumn, &registered)) return;
  Prompt(kMsgExpiresPrompt);
  uint32_t expires = 0;
  if (!ReadRegistrationDate(kExpiresColumn, &expires)) return;
  User.registered = registered;
  User.expires = expires;
  flags.Write = 1;
  ELog(CatalogueText(kMsgRegistrationDates), daten_to_date(registered),
       daten_to_date(expires));
  // An expiry before the registration clears both dates, as key D does; the same day for both is
  // kept.
  if (User.expires < User.registered) {
    User.registered = 0;
    User.expires = 0;
  }
}

// Works on two fields that are read as a pair. C stores system 0 with user kForwardClosed, N
// stores 0 in both, and * asks for a user and then a system.
void ChangeMailbox(LoopFlags& flags, int log_message) {
  ELog(CatalogueText(log_message));
  Prompt(kMsgMailboxPrompt);
  for (;;) {
    const int key = WaitForKey();
    if (key == kKeyEnter || key == kKeyEscape || key == 'Q') return;
    if (key == 'C') {
      User.forwardsys = 0;
      User.forwardusr = kForwardClosed;
      flags.Write = 1;
      ELog(CatalogueText(kMsgMailboxClosed));
      return;
    }
    if (key == 'N') {
      User.forwardsys = 0;
      User.forwardusr = 0;
      flags.Write = 1;
      ELog(CatalogueText(kMsgMailboxNormal));
      return;
    }
    if (key != '*') continue;
    BlankRow(kPromptRow);
    Prompt(kMsgForwardUser);
    print(1, kMessageRow, CatalogueText(kMsgForwardUserHelp));
    const std::string user = NumberEntry(kForwardUserColumn, kPromptRow, "", kForwardUserLength);
    if (!HasDigit(user)) continue;
    const int64_t target = LeadingNumber(user);
    // Accounts run from 1 to TotalNumberUsers. Outside that range the notice takes over the prompt
    // row, so the prompt is drawn again before the next key.
    if (target < 1 || target > TotalNumberUsers) {
      BlankRow(kPromptRow);
      BlankRow(kMessageRow);
      print(1, kPromptRow, "\x03" "lThere is no account %s.\x03" "n  Press any key.", user);
      WaitForKey();
      BlankRow(kPromptRow);
      Prompt(kMsgMailboxPrompt);
      continue;
    }
    User.forwardusr = static_cast<uint16_t>(target);
    BlankRow(kPromptRow);
    // The user is stored and the flag raised before the system is asked for; an entry without a
    // digit there stores system 0.
    flags.Write = 1;
    Prompt(kMsgForwardSystem);
    BlankRow(kMessageRow);
    print(1, kMessageRow, CatalogueText(kMsgForwardSystemHelp));
    const std::string system = NumberEntry(kForwardSystemColumn, kPromptRow, "", kForwardSystemLength);
    User.forwardsys = !HasDigit(system) ? 0 : static_cast<uint16_t>(LeadingNumber(system));
    return;
  }
}

void ToggleAnsi(LoopFlags& flags, int log_message) {
  ELog(CatalogueText(log_message));
  // Toggles by kSysstatusAnsiGroup, while the log below reports the state of kSysstatusAnsi, read
  // after the change.
  ToggleSysstatusFlag(User, kSysstatusAnsiGroup);
  flags.Write = 1;
  ELog(CatalogueText(kMsgNewValue), OnOff(SysstatusFlag(User, kSysstatusAnsi)));
}

void ToggleBirthdateCheck(LoopFlags& flags, int log_message) {
  if (!INI.QVR029) {
    // The literal is split after \x03 because a hexadecimal escape takes in each hex digit that
    // follows: "\x03d" would be the single character 0x3D.
    return Refuse("\x03" "lQVR_029 \x03" "dmust be set in \x03" "lKST.INI!\x03" "n                                  Press any key!");
  }
  ELog(CatalogueText(log_message));
  // Flips the lowest bit only, so the other bits of cbv survive.
  User.cbv ^= 1;
  flags.Write = 1;
}

void ToggleSysopChat(LoopFlags& flags, int log_message) {
  if (!INI.QVR055) {
    return Refuse(
        "\x03" "dYou must have \x03" "lQVR_055\x03" "d set in \x03" "lKST.INI\x03" "d to use this option.\x03" "n         Press any key!");
  }
  ELog(CatalogueText(log_message));
  // The flag is flipped first and its new state decides about the file: for account 12, ON creates
  // 12.CHT and OFF deletes it.
  ToggleSysstatusFlag(User, kSysstatusChat);
  const bool on = SysstatusFlag(User, kSysstatusChat);
  ELog(CatalogueText(kMsgNewValue), OnOff(on));
  const std::string path = DataPath(kst::CheckedFormat("%d.CHT", UserNumber));
  if (on) {
    CreateChatFile(path);
  } else {
    DeleteChatFile(path);
  }
  flags.Write = 1;
}
