// SPDX-License-Identifier: Apache-2.0
// Accounts: the records of USER.LST, with the states and pairs the editor's
// commands meet on a real board -- deleted accounts, equal handles, shared
// real names, households sharing a street and a phone, phones typed in other
// forms, forwarded and closed mailboxes, macros, QWK settings.  Counts that
// depend on other files (waiting mail, votes, the short-message bit) are
// left for the later steps.
#include <algorithm>
#include <cstdio>
#include <unordered_set>

#include "kstgen_internal.h"

namespace kstgen::internal {
namespace {

using HandleSet = std::unordered_set<std::string>;

constexpr uint8_t kDefaultColors[10] = {7, 11, 14, 5, 31, 2, 12, 9, 6, 3};
constexpr uint8_t kDefaultBwColors[10] = {7, 15, 15, 15, 112, 15, 15, 7, 7, 7};
constexpr uint16_t kModemSpeeds[] = {300, 1200, 2400, 2400, 9600, 14400, 14400,
                                     19200, 28800, 28800, 33600, 38400, 57600};
// The longest text the field holds, one byte less than its size to leave room for the closing NUL.
constexpr int kMaxHandle = sizeof(UserRec::name) - 1;
constexpr int kMaxRealName = sizeof(UserRec::realname) - 1;

// Changes the letters a to z and leaves other bytes alone, CP437 letters above 0x7F included, so
// the result does not depend on the locale.
std::string Upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// "DARK STAR" as an import from another board might leave it: "Dark Star".
std::string TitleCase(std::string text) {
  // True where the next letter begins a word and keeps its capital. A space, hyphen or full stop
  // begins a word, a digit or apostrophe does not: "X-RAY 7UP" becomes "X-Ray 7up".
  bool start = true;
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z' && !start) c = static_cast<char>(c - 'A' + 'a');
    start = (c == ' ' || c == '-' || c == '.');
  }
  return text;
}

// Limits a count to what a 16-bit record field holds, so that a large value stays at 65535 instead
// of wrapping round to a small one.
uint16_t Clamp16(int64_t value) {
  return static_cast<uint16_t>(std::clamp<int64_t>(value, 0, 65535));
}

// A random second of the given day (days since 1970). On the board's today the range stops at
// kLatestSecondOfToday, which keeps logons before the test clock's time of day.
uint32_t TimeOnDay(Random& rng, int64_t day) {
  const int64_t latest = day == kTodayDays ? kLatestSecondOfToday : kSecondsPerDay - 1;
  return static_cast<uint32_t>(day * kSecondsPerDay + Between(rng, 0, static_cast<int>(latest)));
}

// Both ends can be drawn. `last` must not lie before `first`, because the span is cast to unsigned
// and a negative one would become huge.
int64_t DayBetween(Random& rng, int64_t first, int64_t last) {
  return first + Below(rng, static_cast<uint32_t>(last - first + 1));
}

// Builds the ###-###-#### form that PhoneInForm accepts. The precision in %.3s cuts a longer area
// code, and the string copy supplies the NUL that a string_view need not have.
std::string FormPhone(Random& rng, std::string_view area_code) {
  char text[16];
  std::snprintf(text, sizeof text, "%.3s-%03d-%04d", std::string(area_code).c_str(),
                Between(rng, 200, 999), Between(rng, 0, 9999));
  return text;
}

// The forms users typed before the BBS insisted on ###-###-####.
std::string OddPhone(Random& rng, std::string_view area_code) {
  // With area code 555 the three forms are "5552345678", "234-5678" and "555.234.5678". The last
  // has the 12 characters of a proper number, so PhoneInForm tells it apart by its separators.
  const std::string area(area_code);
  char text[16];
  switch (Below(rng, 3)) {
    case 0:
      std::snprintf(text, sizeof text, "%s%03d%04d", area.c_str(), Between(rng, 200, 999),
                    Between(rng, 0, 9999));
      break;
    case 1:
      std::snprintf(text, sizeof text, "%03d-%04d", Between(rng, 200, 999), Between(rng, 0, 9999));
      break;
    default:
      std::snprintf(text, sizeof text, "%s.%03d.%04d", area.c_str(), Between(rng, 200, 999),
                    Between(rng, 0, 9999));
      break;
  }
  return text;
}

// Looks at the length and the two hyphens, not at whether the rest are digits.
bool PhoneInForm(const std::string& phone) {
  return phone.size() == 12 && phone[3] == '-' && phone[7] == '-';
}

std::string ZipCode(Random& rng, const CityRec& city) {
  char text[16];
  // An empty zip_prefix marks a Canadian city; SetPersonal applies the same test to set the
  // country, so the two must change together.
  if (city.zip_prefix.empty()) {  // a Canadian postal code, "M5V 2T6"
    std::snprintf(text, sizeof text, "%c%d%c %d%c%d", "KLMNV"[Below(rng, 5)], Between(rng, 1, 9),
                  'A' + Between(rng, 0, 25), Between(rng, 1, 9), 'A' + Between(rng, 0, 25),
                  Between(rng, 1, 9));
  } else if (Chance(rng, 20)) {   // ZIP+4
    std::snprintf(text, sizeof text, "%s%02d-%04d", std::string(city.zip_prefix).c_str(),
                  Between(rng, 1, 99), Between(rng, 1, 9999));
  } else {
    std::snprintf(text, sizeof text, "%s%02d", std::string(city.zip_prefix).c_str(),
                  Between(rng, 1, 99));
  }
  return text;
}

std::string Password(Random& rng, int min_length, int max_length) {
  static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string pw;
  const int length = Between(rng, min_length, max_length);
  // The - 1 keeps the array's closing NUL from being drawn as a character.
  for (int i = 0; i < length; ++i) pw += kChars[Below(rng, sizeof kChars - 1)];
  return pw;
}

// An amateur-radio call sign: "KB5XYZ", "N7ABC", "WA2Q".
std::string CallSign(Random& rng) {
  std::string sign;
  sign += "KNWA"[Below(rng, 4)];
  // Half the signs get a second prefix letter; with the digit and one to three closing letters, a
  // sign has three to six characters.
  if (Chance(rng, 50)) sign += static_cast<char>('A' + Below(rng, 26));
  sign += static_cast<char>('0' + Below(rng, 10));
  const int suffix = Between(rng, 1, 3);
  for (int i = 0; i < suffix; ++i) sign += static_cast<char>('A' + Below(rng, 26));
  return sign;
}

// A handle no other account has (compared case-blind, as SysOps read them).
std::string NewHandle(Random& rng, const std::string& realname, HandleSet& used) {
  // Draws until a handle both fits the field and is new. `attempt` also counts the draws that were
  // too long.
  for (int attempt = 0;; ++attempt) {
    std::string handle;
    // The shares in percent: 45 adjective and noun, 15 single word, 20 the full real name, 12
    // first name and initial, 7 noun and number, 1 odd handle.
    const uint32_t kind = Below(rng, 100);
    if (kind < 45) {
      handle = std::string(Pick(rng, kHandleAdjectives)) + " " + std::string(Pick(rng, kHandleNouns));
    } else if (kind < 60) {
      handle = std::string(Pick(rng, kSingleHandles));
    } else if (kind < 80) {
      handle = Upper(realname);  // plenty of callers just use their own name
    } else if (kind < 92) {
      // "John Smith" gives "JOHN S.". This relies on the space that RealName puts between first
      // and last name.
      const auto space = realname.find(' ');
      handle = Upper(realname.substr(0, space)) + " " +
               Upper(realname.substr(space + 1, 1)) + ".";
    } else if (kind < 99) {
      handle = std::string(Pick(rng, kHandleNouns)) + std::to_string(Between(rng, 1, 99));
    } else {
      handle = std::string(Pick(rng, kOddHandles));
    }
    // From the fourth draw on a number is added, as in "DARK STAR 4821". Without it a large board
    // would use up the word lists and this loop could run on without finding a free handle.
    if (attempt >= 3) {
      // Appended in two steps: `" " + std::string` trips a false -Wrestrict
      // in g++ 12's optimiser.
      handle += ' ';
      handle += std::to_string(Between(rng, 2, 9999));
    }
    // The length is checked after the number is added, and a long handle is drawn again, not cut,
    // since a cut one might equal another account's.
    if (static_cast<int>(handle.size()) > kMaxHandle) continue;
    // The insert tests and reserves the upper-case form in one step, while the caller gets the
    // handle in its own spelling.
    if (used.insert(Upper(handle)).second) return handle;
  }
}

// Draws again when the name is too long for the field, so that no last name is stored cut short.
std::string RealName(Random& rng, bool female) {
  for (;;) {
    std::string name = std::string(Pick(rng, female ? kFemaleFirstNames : kMaleFirstNames)) + " " +
                       std::string(Pick(rng, kLastNames));
    if (static_cast<int>(name.size()) <= kMaxRealName) return name;
  }
}

std::string Street(Random& rng) {
  std::string street = std::to_string(Between(rng, 1, 9999)) + " " +
                       std::string(Pick(rng, kStreetNames)) + " " +
                       std::string(Pick(rng, kStreetSuffixes));
  if (Chance(rng, 10)) street += " Apt " + std::to_string(Between(rng, 1, 40));
  return street;
}

// Age in whole years on the board's today, not on the day the generator runs. With 15 June 2026 as
// today, a birth date of 20 June 1990 gives 36, less one because the birthday is still to come:
// 35.
uint8_t YearsOld(int month, int day, int year) {
  int y = 0, m = 0, d = 0;
  CivilFromDays(kTodayDays, &y, &m, &d);
  int age = y - year;
  if (m < month || (m == month && d < day)) --age;
  return static_cast<uint8_t>(std::max(age, 0));
}

void SetPersonal(Random& rng, UserRec& u) {
  const bool female = Chance(rng, 40);
  SetText(u.realname, RealName(rng, female));
  u.sex = female ? 'F' : 'M';
  // State, postal code, country and area code are all taken from this one city, so that the
  // address agrees with itself.
  const CityRec& city = Pick(rng, kCities);
  SetText(u.street, Street(rng));
  SetText(u.city, city.city);
  SetText(u.state, city.state);
  SetText(u.countrie, city.zip_prefix.empty() ? "CAN" : "USA");
  SetText(u.zipcode, ZipCode(rng, city));
  const std::string phone = Chance(rng, 5) ? OddPhone(rng, city.area_code)
                                           : FormPhone(rng, city.area_code);
  SetText(u.phone, phone);
  // 60 in 100 give the same number for data, 25 another one in the same area, and the remaining 15
  // leave the field empty as MakeAccounts cleared it.
  const uint32_t data = Below(rng, 100);
  if (data < 60) {
    SetText(u.dataphone, phone);
  } else if (data < 85) {
    SetText(u.dataphone, FormPhone(rng, city.area_code));
  }
  // Month, day, year and age all stay 0. The return must remain the last step before the birth
  // date, or later fields would be skipped for these accounts.
  if (Chance(rng, 2)) return;  // an account imported without a birth date
  const int year = Between(rng, 1935, 1995);
  const int month = Between(rng, 1, 12);
  // The length of the month is the distance between its first day and the next month's, which
  // takes care of leap years: February 1992 gives 29. December needs the step into the next year.
  const int64_t next_month = month == 12 ? DaysFromCivil(year + 1, 1, 1)
                                         : DaysFromCivil(year, month + 1, 1);
  const int days_in_month = static_cast<int>(next_month - DaysFromCivil(year, month, 1));
  const int day = Between(rng, 1, days_in_month);
  u.month = static_cast<uint8_t>(month);
  u.day = static_cast<uint8_t>(day);
  // The record keeps years since 1900, so 1990 is stored as 90.
  u.year = static_cast<uint8_t>(year - 1900);
  u.age = YearsOld(month, day, year);
}

// Last logons spread over the board's years: a quarter within the last
// month, a fifth more within the last year, the rest since the first logon.
void SetLogonDates(Bbs& bbs, int n) {
  Random& rng = bbs.rng;
  UserRec& u = bbs.users[n];
  // The SysOp's first logon is on the day the board opened and the last one today; the others join
  // on a random day in between.
  const int64_t first = n == kSysopAccount ? kOpenedDays : DayBetween(rng, kOpenedDays, kTodayDays);
  int64_t last = kTodayDays;
  const uint32_t recency = Below(rng, 100);
  if (n != kSysopAccount) {
    if (recency < 25) {
      // The max keeps the range from starting before the first logon: an account that joined ten
      // days ago can only have logged on within those ten days.
      last = DayBetween(rng, std::max(first, kTodayDays - 30), kTodayDays);
    } else if (recency < 45) {
      last = DayBetween(rng, std::max(first, kTodayDays - 365), kTodayDays);
    } else {
      last = DayBetween(rng, first, kTodayDays);
    }
  }
  uint32_t first_time = TimeOnDay(rng, first);
  u.daten = TimeOnDay(rng, last);
  // When both dates are the same day the two random times can come out in the wrong order.
  // Swapping them keeps first <= last, which the unsigned subtraction in SetCounters depends on.
  if (first_time > u.daten) std::swap(first_time, u.daten);
  bbs.first_logon[n] = first_time;
  SetText(u.firston, TextDate(first_time));
  SetText(u.laston, TextDate(u.daten));
  // Non-zero only for accounts that were on today; SetCounters takes this as the sign to fill in
  // the other counters of the day.
  if (last == kTodayDays) u.ontoday = static_cast<uint8_t>(Between(rng, 1, 3));
}

// Repeated values in kLevels act as weights: 20 comes up three times in 13, 200 once. `sizeof`
// serves as the element count here because the entries are single bytes.
void SetLevels(Random& rng, UserRec& u, int n) {
  static constexpr uint8_t kLevels[] = {10, 10, 20, 20, 20, 30, 30, 30, 50, 50, 80, 100, 200};
  if (n == kSysopAccount) {
    u.sl = u.dsl = 255;
    u.ar = u.dar = 0xFFFF;
    u.exempt = kExemptWeed;
    return;
  }
  u.sl = kLevels[Below(rng, sizeof kLevels)];
  // Usually the download level equals the security level; about 30 in 100 get a draw of their own,
  // which may still be equal.
  u.dsl = Chance(rng, 70) ? u.sl : kLevels[Below(rng, sizeof kLevels)];
  // One round per AR and DAR letter, bit 0 for the first. An account at level 10 fails the loop
  // test at once and gets no letters.
  for (int letter = 0; letter < 16 && u.sl > 10; ++letter) {
    if (Chance(rng, 12)) u.ar = static_cast<uint16_t>(u.ar | (1u << letter));
    if (Chance(rng, 10)) u.dar = static_cast<uint16_t>(u.dar | (1u << letter));
  }
  if (Chance(rng, 10)) {
    const int letters = static_cast<int>(sizeof kRestrictLetters) - 1;
    u.restrict = static_cast<uint16_t>(1u << Below(rng, letters));
    // The second restriction may fall on the same bit as the first, leaving just one.
    if (Chance(rng, 30)) u.restrict = static_cast<uint16_t>(u.restrict | (1u << Below(rng, letters)));
  }
  const uint32_t exempt = Below(rng, 100);
  if (exempt < 4) {
    u.exempt = kExemptWeed;
  } else if (exempt < 8) {
    // One of the four lowest exemption bits alone, as against the kExemptWeed value above.
    u.exempt = static_cast<uint8_t>(1u << Below(rng, 4));
  }
}

void SetPreferences(Random& rng, UserRec& u) {
  static constexpr uint8_t kScreenLines[] = {24, 24, 24, 25, 25, 43, 50};
  u.comp_type = Chance(rng, 2) ? -1 : static_cast<int8_t>(Below(rng, kDefaultComputerTypes));
  // The + 1 makes room for 0 beside the built-in and external protocols, since Below leaves out
  // its upper bound.
  u.defprot = static_cast<uint8_t>(Below(rng, kBuiltInProtocols + kExternalProtocols + 1));
  u.defed = static_cast<uint8_t>(Chance(rng, 60) ? 0 : Between(rng, 1, 2));
  const uint32_t width = Below(rng, 100);
  u.screenchars = width < 3 ? 40 : width < 6 ? 132 : 80;
  u.screenlines = kScreenLines[Below(rng, sizeof kScreenLines)];
  u.num_extended = static_cast<uint8_t>(Below(rng, 11));
  std::copy(std::begin(kDefaultColors), std::end(kDefaultColors), u.colors);
  std::copy(std::begin(kDefaultBwColors), std::end(kDefaultBwColors), u.bwcolors);
  if (Chance(rng, 10)) {
    for (uint8_t& color : u.colors) color = static_cast<uint8_t>(Between(rng, 1, 15));
  }
  u.language = static_cast<uint8_t>(Chance(rng, 85) ? 0 : Between(rng, 1, kLanguageCount - 1));
  uint32_t s = 0;
  if (Chance(rng, 85)) s |= kSysstatusAnsiGroup;
  if (Chance(rng, 75)) s |= kSysstatusPause;
  if (Chance(rng, 30)) s |= kSysstatusExpert;
  if (Chance(rng, 40)) s |= kSysstatusNscanFiles;
  if (Chance(rng, 25)) s |= kSysstatusClearScreen;
  // At most one of the three list-style values is set per account; the 60 in 100 above the last
  // bound get none of them.
  const uint32_t style = Below(rng, 100);
  if (style < 20) {
    s |= kSysstatusListStyleB;
  } else if (style < 35) {
    s |= kSysstatusListStyleA;
  } else if (style < 40) {
    s |= kSysstatusListStyle;
  }
  if (Chance(rng, 50)) s |= kSysstatusConference;
  if (Chance(rng, 30)) s |= kSysstatusInterInstance;
  if (Chance(rng, 3)) s |= kSysstatusChat;
  u.sysstatus = s;
}

// Zeros stand twice in each table, so a third of the accounts given QWK settings have no overall
// limit value and two in five none per sub. The two are drawn apart, so the limit per sub may
// exceed a smaller overall one.
void SetQwk(Random& rng, UserRec& u) {
  static constexpr uint16_t kMaxMsgs[] = {0, 0, 250, 500, 1000, 2000};
  static constexpr uint16_t kMaxPerSub[] = {0, 0, 50, 100, 300};
  u.qwk_max_msgs = kMaxMsgs[Below(rng, sizeof kMaxMsgs / sizeof kMaxMsgs[0])];
  u.qwk_max_msgs_per_sub = kMaxPerSub[Below(rng, sizeof kMaxPerSub / sizeof kMaxPerSub[0])];
  for (uint16_t flag : {kQwkDontScanMail, kQwkDeleteMail, kQwkDontSetNscan, kQwkRemoveColor,
                        kQwkConvertColor, kQwkLeaveBulletin, kQwkDontScanFiles, kQwkKeepRouting,
                        kQwkAuto}) {
    SetQwkFlag(u, flag, Chance(rng, 30));
  }
  SetQwkArchive(u, Between(rng, 0, kArcCount));
  SetQwkProtocol(u, Between(rng, 0, kBuiltInProtocols + kExternalProtocols));
}

void SetMacros(Random& rng, UserRec& u) {
  const int count = Between(rng, 1, kMacroCount);
  // Fills the macros from index 0 without gaps, which lets PlantPairs look at macros[0] alone to
  // see whether an account has any.
  for (int i = 0; i < count; ++i) SetText(u.macros[i], Pick(rng, kMacros));
}

// Counters that grow with the account's years on the board.
void SetCounters(Bbs& bbs, int n) {
  Random& rng = bbs.rng;
  UserRec& u = bbs.users[n];
  // Needs SetLogonDates to have run. The + 1 counts the first day too: logons 400 days apart give
  // 401 days, so the next line draws 1 to 102 logons (401 / 4 + 2 = 102 possible values).
  const int64_t days = (u.daten - bbs.first_logon[n]) / kSecondsPerDay + 1;
  int64_t logons = 1 + Below(rng, static_cast<uint32_t>(days / 4 + 2));
  if (n == kSysopAccount || Chance(rng, 5)) logons *= 4;  // the regulars
  u.logons = Clamp16(logons);
  // The counters below are drawn from `logons` or from a counter already set, so the order
  // matters. A part stays within its whole: `emailnet` is at most a quarter of `emailsent`,
  // `postnet` a third of `msgpost`.
  u.msgpost = Clamp16(Below(rng, static_cast<uint32_t>(2 * u.logons + 1)));
  u.emailsent = Clamp16(Below(rng, static_cast<uint32_t>(u.logons + 1)));
  u.feedbacksent = Clamp16(Below(rng, static_cast<uint32_t>(u.logons / 10 + 2)));
  u.uploaded = Clamp16(Below(rng, static_cast<uint32_t>(u.logons / 3 + 1)));
  u.downloaded = Clamp16(Below(rng, static_cast<uint32_t>(u.logons + 1)));
  // A count times a random average size, so an account with no uploads has 0 here. The largest
  // product, 65535 * 800, fits 32 bits.
  u.uk = u.uploaded * static_cast<uint32_t>(Between(rng, 20, 800));
  u.dk = u.downloaded * static_cast<uint32_t>(Between(rng, 20, 800));
  u.lastrate = kModemSpeeds[Below(rng, sizeof kModemSpeeds / sizeof kModemSpeeds[0])];
  u.emailnet = Clamp16(Chance(rng, 30) ? Below(rng, static_cast<uint32_t>(u.emailsent / 4 + 1)) : 0);
  u.postnet = Clamp16(Chance(rng, 30) ? Below(rng, static_cast<uint32_t>(u.msgpost / 3 + 1)) : 0);
  u.deletedposts = Clamp16(Below(rng, static_cast<uint32_t>(u.msgpost / 20 + 1)));
  u.chainsrun = Clamp16(Below(rng, static_cast<uint32_t>(u.logons + 1)));
  u.gfilesread = Clamp16(Below(rng, static_cast<uint32_t>(u.logons / 2 + 1)));
  u.banktime = Clamp16(Chance(rng, 15) ? Between(rng, 1, 120) : 0);
  u.ass_pts = Clamp16(Chance(rng, 20) ? Between(rng, 1, 500) : 0);
  u.msgread = static_cast<uint32_t>(u.logons) * static_cast<uint32_t>(Between(rng, 0, 40));
  u.filepoints = Chance(rng, 30) ? static_cast<uint32_t>(Between(rng, 1, 900)) : 0;
  u.timeon = static_cast<float>(u.logons * Between(rng, 5, 45));
  if (u.ontoday > 0) {
    u.timeontoday = static_cast<float>(Between(rng, 1, 60));
    u.posttoday = Clamp16(Below(rng, 4));
    u.etoday = Clamp16(Below(rng, 3));
    u.fsenttoday1 = Clamp16(Below(rng, 2));
  }
  // Quarters from 0.25 to 1250, which a float holds exactly.
  if (Chance(rng, 10)) u.gold = static_cast<float>(Between(rng, 1, 5000)) / 4.0f;
  if (Chance(rng, 3)) u.wwiv_regnum = static_cast<uint32_t>(Between(rng, 1000, 99999));
  if (Chance(rng, 15)) {  // registered with the board for a year
    // The day lies between the first logon and today. A registration more than 365 days old has
    // therefore already run out.
    const int64_t day = DayBetween(rng, bbs.first_logon[n] / kSecondsPerDay, kTodayDays);
    u.registered = static_cast<uint32_t>(day * kSecondsPerDay);
    u.expires = static_cast<uint32_t>((day + 365) * kSecondsPerDay);
  }
}

// The order of the steps counts: the handle may be made from the real name, and the counters from
// the logon dates. Each step also draws from the one random generator, so adding, dropping or
// moving a draw changes everything generated after it for the same seed.
void FillAccount(Bbs& bbs, int n, HandleSet& used) {
  Random& rng = bbs.rng;
  UserRec& u = bbs.users[n];
  SetPersonal(rng, u);
  std::string handle = NewHandle(rng, GetText(u.realname), used);
  // The set of used handles holds upper-case forms, so changing the case here cannot make two
  // handles collide.
  if (Chance(rng, 2)) handle = TitleCase(handle);
  SetText(u.name, handle);
  SetText(u.pw, Password(rng, 4, 8));
  // One field serves two purposes: a real call sign leaves `cbv` at 0, while a second password
  // sets it to 1. The remaining 64 in 100 leave the field empty.
  const uint32_t call = Below(rng, 100);
  if (call < 10) {
    SetText(u.callsign, CallSign(rng));
  } else if (call < 35) {  // the second password of the birth-date check
    SetText(u.callsign, Password(rng, 4, 6));
    u.cbv = 1;
  } else if (call < 36) {  // the same as the password: the editor warns about it
    // A password longer than the field is cut to fit, so only its beginning is repeated then.
    SetText(u.callsign, GetText(u.pw).substr(0, sizeof u.callsign - 1));
    u.cbv = 1;
  }
  if (Chance(rng, 15)) SetText(u.note, Pick(rng, kNotes));
  if (Chance(rng, 20)) SetMacros(rng, u);
  SetLogonDates(bbs, n);
  SetLevels(rng, u, n);
  SetPreferences(rng, u);
  if (Chance(rng, 30)) SetQwk(rng, u);
  SetCounters(bbs, n);
  if (Chance(rng, 1)) u.illegal = static_cast<uint8_t>(Between(rng, 1, 3));
  // Account kSysopAccount is left neither deleted nor inactive.
  if (n == kSysopAccount) return;
  if (Chance(rng, 8)) {
    SetDeleted(u, true);
  } else if (Chance(rng, 1)) {
    u.inact = kInactInactive;
  }
}

// Rebuilds the list of live account numbers in ascending order. Call it again after changing any
// account's deleted state, because TakeLive draws from this list without checking. Slot 0 is no
// account and is passed over.
void CollectLive(Bbs& bbs) {
  bbs.live.clear();
  for (int n = 1; n < static_cast<int>(bbs.users.size()); ++n) {
    if (!IsDeleted(bbs.users[n])) bbs.live.push_back(n);
  }
}

// The states a small board might lack by chance, made sure of.
void PlantPairs(Bbs& bbs, HandleSet& used) {
  Random& rng = bbs.rng;
  const int count = bbs.options.users;
  // No account came out deleted, so one is deleted now. The draw starts at 2 to leave account 1
  // live, and the list is rebuilt before the steps below draw from it.
  if (count >= 3 && static_cast<int>(bbs.live.size()) == count) {
    SetDeleted(bbs.users[Between(rng, 2, count)], true);
    CollectLive(bbs);
  }
  // Shared by all the steps below, so that one step does not choose an account another has already
  // altered.
  std::vector<bool> taken(bbs.users.size(), false);
  // Two live accounts with one handle: NAMES.LST lists the later one first.
  if (bbs.live.size() >= 6) {
    const int a = TakeLive(bbs, taken), b = TakeLive(bbs, taken);
    // The higher account number takes the lower one's handle. Copying the field directly passes by
    // the check in NewHandle that keeps handles apart.
    std::memcpy(bbs.users[std::max(a, b)].name, bbs.users[std::min(a, b)].name, sizeof(UserRec::name));
  }
  // A deleted account whose handle a live account took since.
  std::vector<int> deleted;
  for (int n = 2; n <= count; ++n) {
    if (IsDeleted(bbs.users[n])) deleted.push_back(n);
  }
  if (!deleted.empty() && bbs.live.size() >= 4) {
    const int l = TakeLive(bbs, taken);
    // The deleted record is the one changed; the live account keeps its handle.
    std::memcpy(bbs.users[Pick(rng, deleted)].name, bbs.users[l].name, sizeof(UserRec::name));
  }
  // Handles as an import left them: lower-case and CP437 letters.
  if (bbs.live.size() >= 5) {
    UserRec& u = bbs.users[TakeLive(bbs, taken)];
    SetText(u.name, TitleCase(GetText(u.name)));
  }
  if (bbs.live.size() >= 10) {
    const int n = TakeLive(bbs, taken);
    for (std::string_view odd : kOddHandles) {
      const std::string handle(odd);
      // The cast is needed where char is signed: a CP437 letter would be negative there and the
      // comparison would never hold.
      const bool cp437 = std::any_of(handle.begin(), handle.end(),
                                     [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
      // Takes the first such handle that no account has yet and reserves it. If all are in use,
      // the account keeps the handle it had.
      if (cp437 && used.insert(Upper(handle)).second) {
        SetText(bbs.users[n].name, handle);
        break;
      }
    }
  }
  // A real name two accounts share; a household sharing street and phone;
  // two accounts giving one phone number.
  if (bbs.live.size() >= 4) {
    const int a = TakeLive(bbs, taken), b = TakeLive(bbs, taken);
    std::memcpy(bbs.users[b].realname, bbs.users[a].realname, sizeof(UserRec::realname));
    // The first name was drawn to suit the sex, so the sex goes with the copied name.
    bbs.users[b].sex = bbs.users[a].sex;
  }
  if (bbs.live.size() >= 7) {
    const UserRec& a = bbs.users[TakeLive(bbs, taken)];
    UserRec& b = bbs.users[TakeLive(bbs, taken)];
    // The whole address is copied with the street, since a postal code or state left behind would
    // belong to another city.
    std::memcpy(b.street, a.street, sizeof a.street);
    std::memcpy(b.city, a.city, sizeof a.city);
    std::memcpy(b.state, a.state, sizeof a.state);
    std::memcpy(b.countrie, a.countrie, sizeof a.countrie);
    std::memcpy(b.zipcode, a.zipcode, sizeof a.zipcode);
    std::memcpy(b.phone, a.phone, sizeof a.phone);
  }
  if (bbs.live.size() >= 9) {
    const UserRec& a = bbs.users[TakeLive(bbs, taken)];
    UserRec& b = bbs.users[TakeLive(bbs, taken)];
    std::memcpy(b.phone, a.phone, sizeof a.phone);
    // Here just the numbers are shared, each account keeping its own address. The second account's
    // data number becomes the same number too.
    std::memcpy(b.dataphone, a.phone, sizeof a.phone);
  }
  // A phone in another form, macros and QWK settings at least once.
  bool odd_phone = false, macros = false, qwk = false;
  // Looks at the live accounts after the copies above, because those may have overwritten the only
  // phone in another form.
  for (int n : bbs.live) {
    odd_phone = odd_phone || !PhoneInForm(GetText(bbs.users[n].phone));
    macros = macros || bbs.users[n].macros[0][0] != '\0';
    qwk = qwk || bbs.users[n].qwk_bits != 0;
  }
  if (!odd_phone && bbs.live.size() >= 3) {
    // TakeLive returns 0 when no account is free, and the step is then left out.
    if (const int n = TakeLive(bbs, taken)) SetText(bbs.users[n].phone, OddPhone(rng, "555"));
  }
  if (!macros && bbs.live.size() >= 2) {
    if (const int n = TakeLive(bbs, taken)) SetMacros(rng, bbs.users[n]);
  }
  if (!qwk && bbs.live.size() >= 2) {
    if (const int n = TakeLive(bbs, taken)) {
      SetQwk(rng, bbs.users[n]);
      // The draws in SetQwk may all come out as 0, so an archive is set on top of them.
      SetQwkArchive(bbs.users[n], 1);
    }
  }
}

// Mailboxes: a few forwarded to another account here or on another system,
// a few closed.  Forwarding targets keep normal mailboxes.
void SetMailboxes(Bbs& bbs) {
  Random& rng = bbs.rng;
  enum Box { kNormal, kLocal, kRemote, kClosed };
  std::vector<Box> box(bbs.users.size(), kNormal);
  // Starts afresh, so an account altered in PlantPairs can also have its mailbox forwarded or
  // closed.
  std::vector<bool> taken(bbs.users.size(), false);
  for (int n : bbs.live) {
    if (n == kSysopAccount) continue;
    const uint32_t r = Below(rng, 100);
    // In 100 accounts about 3 forward here, 1 to another system and 2 are closed: r of 0 to 2, 3,
    // and 4 to 5.
    box[n] = r < 3 ? kLocal : r < 4 ? kRemote : r < 6 ? kClosed : kNormal;
    // Marks the mailboxes already chosen, so that the step below does not turn the only one of a
    // kind into another kind.
    taken[n] = box[n] != kNormal;
  }
  if (bbs.live.size() >= 12) {
    for (Box wanted : {kLocal, kRemote, kClosed}) {
      if (std::find(box.begin(), box.end(), wanted) != box.end()) continue;
      if (const int n = TakeLive(bbs, taken)) box[n] = wanted;
    }
  }
  // Collected after all the choices are final. A target is thus an account with a normal mailbox,
  // and no forwarding leads on to another or round in a circle.
  std::vector<int> normal;
  for (int n : bbs.live) {
    if (box[n] == kNormal) normal.push_back(n);
  }
  for (int n : bbs.live) {
    UserRec& u = bbs.users[n];
    if (box[n] == kLocal && normal.size() >= 2) {
      int target = Pick(rng, normal);
      while (target == n) target = Pick(rng, normal);
      // `forwardsys` stays 0, which sets a forward on this system apart from a remote one, whose
      // system number is at least 1.
      u.forwardusr = static_cast<uint16_t>(target);
    } else if (box[n] == kRemote) {
      u.forwardusr = static_cast<uint16_t>(Between(rng, 1, 500));
      u.forwardsys = static_cast<uint16_t>(Between(rng, 1, 9999));
      u.net_num = static_cast<uint16_t>(Below(rng, 2));
    } else if (box[n] == kClosed) {
      // A closed mailbox is marked by a special value in the field that otherwise holds the target
      // account.
      u.forwardusr = kForwardClosed;
    }
  }
}

}  // namespace

// Account 0 and numbers past the end give false, so callers may pass a number without checking it
// first.
bool IsLive(const Bbs& bbs, int account) {
  return account >= 1 && account < static_cast<int>(bbs.users.size()) &&
         !IsDeleted(bbs.users[account]);
}

// Draws a random starting place and walks once round the live list from there: with five entries
// and a start of 3 it tries 3, 4, 0, 1, 2. It therefore finds a free account if there is one. The
// SysOp is passed over, and 0 means none is left. `taken` is indexed by account number and must be
// as long as `users`.
int TakeLive(Bbs& bbs, std::vector<bool>& taken) {
  const int count = static_cast<int>(bbs.live.size());
  if (count == 0) return 0;
  const int start = static_cast<int>(Below(bbs.rng, static_cast<uint32_t>(count)));
  for (int i = 0; i < count; ++i) {
    const int n = bbs.live[(start + i) % count];
    if (n != kSysopAccount && !taken[n]) {
      taken[n] = true;
      return n;
    }
  }
  return 0;
}

// Does no range check, unlike IsLive: `account` must be a valid index.
std::string Handle(const Bbs& bbs, int account) { return GetText(bbs.users[account].name); }

void MakeAccounts(Bbs& bbs) {
  const int count = bbs.options.users;
  // One record more than there are accounts, so that an account number is its own index; slot 0
  // stays blank. The zeroed records matter, because the steps leave many fields unset.
  bbs.users.assign(static_cast<std::size_t>(count) + 1, UserRec{});
  bbs.first_logon.assign(static_cast<std::size_t>(count) + 1, 0);
  HandleSet used;
  used.reserve(static_cast<std::size_t>(count) * 2);
  for (int n = 1; n <= count; ++n) FillAccount(bbs, n, used);
  // PlantPairs needs the live list, and may itself delete an account. Mailboxes come last so that
  // forwarding targets are chosen from the final list.
  CollectLive(bbs);
  PlantPairs(bbs, used);
  SetMailboxes(bbs);
}

}  // namespace kstgen::internal
