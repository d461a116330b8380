// SPDX-License-Identifier: Apache-2.0
// The board's own files: CONFIG.DAT, STATUS.DAT, NAMES.LST, LANGUAGE.DAT,
// NEXTERN.DAT, and the editor's KST.INI and default KST.CT.
#include <algorithm>
#include <cstddef>
#include <cstdio>

#include "kstgen_internal.h"

namespace kstgen::internal {
namespace {

// Builds the board-wide records and texts from fixed demo values and from the accounts already
// made. MakeConfig and MakeStatus overwrite bbs.config and bbs.status; the other public functions
// return their result and leave the shared state alone. The accounts must exist before the SysOp's
// name, the status totals and the names list are taken from them. The helpers at the top prepare
// single fields: this one maps A to bit 0 and P to bit 15, so "ABC" gives 7, and it needs capital
// letters in that range.
uint16_t Letters(std::string_view letters) {
  uint16_t bits = 0;
  for (char c : letters) bits = static_cast<uint16_t>(bits | (1u << (c - 'A')));
  return bits;
}

// A letter's bit is its position in kRestrictLetters, not in the alphabet. Each letter passed must
// occur there: find would otherwise return npos, which is no valid shift count.
uint16_t Restrictions(std::string_view letters) {
  const std::string_view all(kRestrictLetters);
  uint16_t bits = 0;
  for (char c : letters) bits = static_cast<uint16_t>(bits | (1u << all.find(c)));
  return bits;
}

ValRec Validation(uint8_t sl, uint8_t dsl, std::string_view ar, std::string_view dar,
                  std::string_view restrict) {
  return ValRec{sl, dsl, Letters(ar), Letters(dar), Restrictions(restrict)};
}

void SetArchiver(ArcRec& arc, const char* extension, const char* add, const char* extract,
                 const char* list) {
  SetText(arc.extension, extension);
  SetText(arc.arca, add);
  SetText(arc.arce, extract);
  SetText(arc.arcl, list);
}

// A log file name of the BBS: the day's date as MMDDYY.LOG.
std::string LogName(int64_t day) {
  int y = 0, m = 0, d = 0;
  CivilFromDays(day, &y, &m, &d);
  char text[16];
  std::snprintf(text, sizeof text, "%02d%02d%02d.LOG", m, d, y % 100);
  return text;
}

// An empty string stands for a command the protocol does not have, as with the batch commands of
// Kermit.
NewExternalRec Protocol(const char* description, const char* receive, const char* send,
                        const char* receive_batch, const char* send_batch, const char* bi_batch) {
  NewExternalRec rec{};
  SetText(rec.description, description);
  SetText(rec.receivefn, receive);
  SetText(rec.sendfn, send);
  SetText(rec.receivebatchfn, receive_batch);
  SetText(rec.sendbatchfn, send_batch);
  SetText(rec.bibatchfn, bi_batch);
  return rec;
}

}  // namespace

// Starts from a zeroed record, so a field not named below stays zero.
void MakeConfig(Bbs& bbs) {
  ConfigRec& c = bbs.config;
  c = ConfigRec{};
  SetText(c.systempw, "HARBOR");
  SetText(c.msgsdir, kMsgsDir);
  SetText(c.gfilesdir, kGfilesDir);
  SetText(c.datadir, kDataDir);
  SetText(c.dloadsdir, "DLOADS\\");
  SetText(c.tempdir, "TEMP\\");
  SetText(c.bbs_init_modem, "ATS0=0V0E0M0&C1&D2X4");
  SetText(c.answer, "ATA");
  SetText(c.connect_300, "1");
  SetText(c.connect_1200, "5");
  SetText(c.connect_2400, "10");
  SetText(c.connect_9600, "13");
  SetText(c.connect_19200, "16");
  SetText(c.no_carrier, "3");
  SetText(c.ring, "2");
  SetText(c.systemname, "Harbor Lights BBS");
  SetText(c.systemphone, "503-555-0142");
  SetText(c.sysopname, Handle(bbs, kSysopAccount));
  c.newusersl = 10;
  c.newuserdsl = 10;
  c.maxwaiting = 50;
  // The four arrays are parallel: one index describes one port. Index 1, the primary port below,
  // has the usual PC values for COM1 (0x3F8, interrupt 4) and index 2 those for COM2 (0x2F8,
  // interrupt 3).
  const uint8_t comports[5] = {1, 1, 2, 0, 0};
  const uint8_t isrs[5] = {4, 4, 3, 0, 0};
  const uint16_t bauds[5] = {38400, 38400, 19200, 0, 0};
  const uint16_t bases[5] = {0x3F8, 0x3F8, 0x2F8, 0, 0};
  std::copy(comports, comports + 5, c.comport);
  std::copy(isrs, isrs + 5, c.com_ISR);
  std::copy(bauds, bauds + 5, c.baudrate);
  std::copy(bases, bases + 5, c.com_base);
  c.primaryport = 1;
  c.systemnumber = 1234;
  // The limit is never below the number of accounts asked for: 40 accounts give 500, and 65535
  // still fits the 16-bit field.
  c.maxusers = static_cast<uint16_t>(std::max(500, bbs.options.users));
  c.sysophightime = 1439;
  c.newusergold = 100.0f;
  // The limits rise with the level in whole steps. Level 100 gets 130 per day, 70 per logon, 1100
  // messages read and 25 each of e-mails and posts; its ability is 0x01, since the six low bits
  // come only from level 200 on.
  for (int level = 0; level < kSlCount; ++level) {
    SLRec& sl = c.sl[level];
    sl.time_per_day = static_cast<uint16_t>(std::min(300, 30 + level));
    sl.time_per_logon = static_cast<uint16_t>(std::min(240, 20 + level / 2));
    sl.messages_read = static_cast<uint16_t>(100 + 10 * level);
    sl.emails = static_cast<uint16_t>(5 + level / 5);
    sl.posts = static_cast<uint16_t>(5 + level / 5);
    sl.ability = level >= 200 ? 0x3Fu : level >= 50 ? 0x01u : 0u;
  }
  // The sixth entry is the only one with restrictions, and the seventh the only one whose two
  // levels and two letter sets differ.
  const ValRec autoval[kAutovalCount] = {
      Validation(20, 20, "A", "A", ""),          Validation(30, 30, "AB", "AB", ""),
      Validation(50, 50, "ABC", "ABC", ""),      Validation(80, 80, "ABCD", "ABCD", ""),
      Validation(100, 100, "ABCDE", "ABCDE", ""), Validation(10, 10, "", "", "PE"),
      Validation(30, 50, "AB", "ABCD", ""),      Validation(200, 200, "ABCDEFGH", "ABCDEFGH", ""),
      Validation(250, 250, "ABCDEFGHIJKLMNOP", "ABCDEFGHIJKLMNOP", ""),
      Validation(255, 255, "ABCDEFGHIJKLMNOP", "ABCDEFGHIJKLMNOP", ""),
  };
  std::copy(autoval, autoval + kAutovalCount, c.autoval);
  SetText(c.hangupphone, "ATH0");
  SetText(c.pickupphone, "ATH1");
  c.netlowtime = 120;
  c.nethightime = 180;
  SetArchiver(c.arcs[0], "ZIP", "PKZIP -a %1 %2", "PKUNZIP -o %1 %2", "PKUNZIP -v %1");
  SetArchiver(c.arcs[1], "ARJ", "ARJ a %1 %2", "ARJ e -y %1 %2", "ARJ l %1");
  SetArchiver(c.arcs[2], "LZH", "LHA a %1 %2", "LHA e %1 %2", "LHA l %1");
  SetArchiver(c.arcs[3], "ARC", "PKPAK a %1 %2", "PKUNPAK %1 %2", "PKUNPAK -v %1");
  // The record length and the field offsets come from UserRec itself, so a change to its layout
  // reaches the configuration without an edit here.
  c.userreclen = static_cast<int16_t>(kUserRecSize);
  c.waitingoffset = static_cast<int16_t>(offsetof(UserRec, waiting));
  c.inactoffset = static_cast<int16_t>(offsetof(UserRec, inact));
  c.wwiv_reg_number = 24680;
  SetText(c.dial_prefix, "ATDT");
  SetText(c.dszbatchdl, "DSZ port %1 speed %2 sz @%3");
  SetText(c.modem_type, "HAYES");
  SetText(c.batchdir, "BATCH\\");
  c.sysstatusoffset = static_cast<int16_t>(offsetof(UserRec, sysstatus));
  c.fuoffset = static_cast<int16_t>(offsetof(UserRec, forwardusr));
  c.fsoffset = static_cast<int16_t>(offsetof(UserRec, forwardsys));
  c.fnoffset = static_cast<int16_t>(offsetof(UserRec, net_num));
  c.max_subs = kMaxSubs;
  c.max_dirs = kMaxDirs;
  c.qscn_len = kQscnLen;
  c.email_storage_type = kStorageBlocks;
}

// Needs the finished accounts and the bbs.live list. It also draws one number from the shared
// generator, so calling it at another point changes the random values of the steps after it, and
// with them the bytes made for a given seed.
void MakeStatus(Bbs& bbs) {
  StatusRec& s = bbs.status;
  s = StatusRec{};
  SetText(s.date1, TextDate(kToday));
  SetText(s.date2, TextDate(kToday - kSecondsPerDay));
  SetText(s.date3, TextDate(kToday - 2 * kSecondsPerDay));
  // LogName counts in days and TextDate in seconds, hence the two forms of today's date.
  SetText(s.log1, LogName(kTodayDays - 1));
  SetText(s.log2, LogName(kTodayDays - 2));
  SetText(s.gfiledate, TextDate(kToday - 14 * kSecondsPerDay));
  uint32_t calls = 0, today = 0, posts = 0, mails = 0;
  // Slot 0 is not an account. Deleted accounts are counted in these sums, whereas s.users below
  // counts only the live ones.
  for (std::size_t n = 1; n < bbs.users.size(); ++n) {
    const UserRec& u = bbs.users[n];
    calls += u.logons;
    today += u.ontoday;
    posts += u.posttoday;
    mails += u.etoday;
  }
  s.localposts = static_cast<uint16_t>(Between(bbs.rng, 100, 9999));
  s.users = static_cast<uint16_t>(bbs.live.size());
  // The 16-bit field keeps the low part of the total, and callernum1 below holds all of it: 70000
  // calls give 4464 here.
  s.callernum = static_cast<uint16_t>(calls);
  s.callstoday = static_cast<uint16_t>(today);
  s.msgposttoday = static_cast<uint16_t>(posts);
  s.emailtoday = static_cast<uint16_t>(mails);
  // Each call counts for 20, and 72 calls reach the cap of 1440.
  s.activetoday = static_cast<uint16_t>(std::min<uint32_t>(1440, today * 20));
  s.qscanptr = 5001;
  s.callernum1 = calls;
  s.wwiv_version = kWwivVersion;
  s.net_version = 38;
  s.net_bias = 0.001f;
  s.last_connect = static_cast<int32_t>(kToday - 3 * 3600);
  s.last_bbslist = static_cast<int32_t>(kToday - 7 * kSecondsPerDay);
  s.days = static_cast<uint16_t>(kTodayDays - kOpenedDays);
}

std::vector<LanguageRec> Languages() {
  // The position in this table becomes the language number, so a new order renumbers the
  // languages. The French name is split in two literals because a hex escape takes in every hex
  // digit after it, and the "a" would join \x87; the "o" after \xa4 is no hex digit and needs no
  // split. The table needs kLanguageCount full rows, since a missing one would leave null pointers
  // for SetText.
  const struct {
    const char* name;
    const char* dir;
  } kLanguages[kLanguageCount] = {
      {"English", "GFILES\\"},
      {"Deutsch", "GFILES\\DEUTSCH\\"},
      {"Fran\x87" "ais", "GFILES\\FRANCAIS\\"},
      {"Espa\xa4ol", "GFILES\\ESPANOL\\"},
  };
  std::vector<LanguageRec> languages;
  for (int i = 0; i < kLanguageCount; ++i) {
    LanguageRec rec{};
    SetText(rec.name, kLanguages[i].name);
    rec.num = static_cast<uint8_t>(i);
    SetText(rec.dir, kLanguages[i].dir);
    languages.push_back(rec);
  }
  return languages;
}

std::vector<NewExternalRec> ExternalProtocols() {
  std::vector<NewExternalRec> protocols = {
      Protocol("Zmodem (DSZ)", "DSZ port %1 speed %2 rz %3", "DSZ port %1 speed %2 sz %3",
               "DSZ port %1 speed %2 rz", "DSZ port %1 speed %2 sz @%3", ""),
      Protocol("Ymodem-G (DSZ)", "DSZ port %1 speed %2 rb -g", "DSZ port %1 speed %2 sb -g %3",
               "DSZ port %1 speed %2 rb -g", "DSZ port %1 speed %2 sb -g @%3", ""),
      Protocol("HS/Link", "HSLINK -P%1 -U%4", "HSLINK -P%1 %3", "HSLINK -P%1 -U%4",
               "HSLINK -P%1 @%3", "HSLINK -P%1 -U%4 @%3"),
      Protocol("Kermit", "CKERMIT -l %1 -b %2 -r", "CKERMIT -l %1 -b %2 -s %3", "", "", ""),
  };
  // Index 2 is HS/Link, the only row with a command in the last column; moving the rows means
  // changing this index too.
  protocols[2].othr = 1;  // the bidirectional one
  // This ties the constant to the four rows above but does not count them, so a new row needs the
  // constant and this line changed as well.
  static_assert(kExternalProtocols == 4);
  return protocols;
}

// The demo board has the add-ons whose files it holds (chat, ListPlus,
// address book, birth-date check, registration, QWK at logon), and its own
// computer-type list.
std::string IniText() {
  // After the revision line the text is made of pairs, a line with ";" and the setting's name and
  // then a line with its value. A line left out would shift the pairs after it.
  return std::to_string(kIniRevision) + "\n"
         ";EXACT_PHONE\nNO\n"
         ";QVR_029\nYES\n"
         ";QVR_055\nYES\n"
         ";LISTPLUS\nYES\n"
         ";REGISTRATION\nYES\n"
         ";SCREEN_LINES\n24\n"
         ";SCREEN_CHARS\n80\n"
         ";EXTENDED_LINES\n10\n"
         ";ANSI_EDITOR\n0\n"
         ";PURGE_DAYS\n45\n"
         ";EXPANDED_COMPUTERS\nYES\n"
         ";FIND_SOUND\nNO\n"
         ";TEXT_EDITOR\nQ.EXE\n"
         ";CLEAR_SCREEN\nYES\n"
         ";QVR_065\nYES\n";
}

std::string ComputerTypesText() {
  std::string text;
  for (std::string_view type : kComputerTypes) text += std::string(type) + "\n";
  return text;
}

// Orders names by their bytes, and a name that begins another comes first: "ACE" is less than
// "ACES". Capitals come before lower-case letters, so "ZIGGY" is less than "the Dude".
int CompareNames(const std::string& a, const std::string& b) {
  const std::size_t common = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < common; ++i) {
    // Where char is signed, the CP437 letters from 0x80 up would be negative and sort before A; as
    // unsigned values they follow Z.
    const auto x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : a.size() < b.size() ? -1 : 1;
}

// Deleted accounts are left out, but the others keep their slot number, so the numbers in the list
// can have gaps.
std::vector<SmallRec> NamesList(const std::vector<UserRec>& users) {
  std::vector<SmallRec> list;
  for (std::size_t n = 1; n < users.size(); ++n) {
    if (IsDeleted(users[n])) continue;
    SmallRec entry{};
    SetText(entry.name, GetText(users[n].name));
    entry.number = static_cast<uint16_t>(n);
    list.push_back(entry);
  }
  // Equal names are ordered by the higher account number first: 12 comes before 7. As no two
  // entries share a number, the order is fully determined.
  std::stable_sort(list.begin(), list.end(), [](const SmallRec& a, const SmallRec& b) {
    const int order = CompareNames(GetText(a.name), GetText(b.name));
    return order != 0 ? order < 0 : a.number > b.number;
  });
  return list;
}

}  // namespace kstgen::internal
