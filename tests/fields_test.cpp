// SPDX-License-Identifier: Apache-2.0
// The field commands of the loop, as key sequences and what they leave in
// USER.LST and the log: text, number, level, date and ratio entries with
// good, empty and refused entries; the handle and the names index; the
// choosers; the bitmaps written at each toggle; passwords that never reach
// the log, the screen or any other file; and a node's change to another
// field surviving every kind of command.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "commands_fixture.h"
#include "kstgen.h"
#include "kstr_cfg.h"
#include "kstr_mne.h"
#include "kstr_prt.h"
#include "kstr_rw.h"
#include "kstr_txt.h"
#include "platform/screen.h"

namespace {

using kst_test::ReadFile;

const std::string E = "\x1b";  // ESC: empties an entry
const std::string R = "\r";    // ENTER

// Fixture for commands typed as key strings and judged by the record on disk, the log lines and
// the display. Entries open with the current value filled in, which is why most key strings send E
// before the new text; without it the typed characters would meet the offered ones.
class FieldsTest : public kst_test::CommandTest {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
    // With 0 here, key 4 edits a plain call sign that is logged as typed. With 1 the same key
    // edits a back-up password, logged as asterisks and compared with the password, so tests that
    // need that set it themselves.
    INI.QVR029 = 0;
    syscfg.sysconfig &= static_cast<uint16_t>(~0x2000u);  // phone numbers in the ###-###-#### form
    live_ = Account(false);
    ASSERT_GT(live_, 0);
  }
  // Number of a live account, used both as the argument of Command() and as the record to read
  // back. Zero means that none was found, and SetUp() then stops.
  int live_ = 0;
};

struct FieldCase {
  std::string keys;
  std::string (*field)(const UserRec&);
  std::string stored;  // "" for a refused or empty entry: the field stays as it was
  std::vector<int> logs;  // the start line, then 50 with the stored text or another line
  std::string detail;     // the text of the second log line
};

std::string RealName(const UserRec& u) { return GetText(u.realname); }
std::string State(const UserRec& u) { return GetText(u.state); }
std::string Street(const UserRec& u) { return GetText(u.street); }
std::string Phone(const UserRec& u) { return GetText(u.phone); }
std::string DataPhone(const UserRec& u) { return GetText(u.dataphone); }
std::string Firston(const UserRec& u) { return GetText(u.firston); }
std::string Laston(const UserRec& u) { return GetText(u.laston); }
std::string Callsign(const UserRec& u) { return GetText(u.callsign); }
std::string Zip(const UserRec& u) { return GetText(u.zipcode); }
std::string City(const UserRec& u) { return GetText(u.city); }
std::string Country(const UserRec& u) { return GetText(u.countrie); }

// Every text field a text command may store into.
constexpr std::string (*kTextFields[])(const UserRec&) = {
    RealName, State, Street, Phone, DataPhone, Firston, Laston, Callsign, Zip, City, Country,
};

TEST_F(FieldsTest, TextFieldsStoreGoodEntriesAndKeepTheFieldOtherwise) {
  const FieldCase cases[] = {
      {"2" + E + "Jo Smith" + R, RealName, "Jo Smith", {85, 50}, "Jo Smith"},
      {"2" + E + R, RealName, "", {85}, ""},
      {"7" + E + "ny" + R, State, "NY", {97, 50}, "NY"},
      {"5" + E + "12 Elm st." + R, Street, "12 Elm st.", {93, 50}, "12 Elm st."},
      {"6" + E + "Port Townsend" + R, City, "Port Townsend", {95, 50}, "Port Townsend"},
      {"6" + E + R, City, "", {95}, ""},
      {"8" + E + "usa" + R, Country, "USA", {99, 50}, "USA"},
      {"8" + E + "canx" + R, Country, "CAN", {99, 50}, "CAN"},
      {"9" + E + "12345-6789x" + R, Zip, "12345-6789", {101, 50}, "12345-6789"},
      {"4" + E + "w1aw" + R, Callsign, "W1AW", {91, 50}, "W1AW"},
      {"A" + E + "800-555-1212" + R, Phone, "800-555-1212", {106, 50}, "800-555-1212"},
      {"A" + E + "8005551212" + R + "x", Phone, "", {106, 344}, "8005551212"},
      {"B" + E + "800-5551-212" + R + "x", DataPhone, "", {108, 344}, "800-5551-212"},
      {"Y" + E + "1/2/93" + R + "x", Firston, "", {177}, ""},
      {"Y" + E + "01/02/93" + R, Firston, "01/02/93", {177, 50}, "01/02/93"},
      {"Z" + E + "12-31-99" + R + "x", Laston, "", {180}, ""},
      {"Z" + E + "12/31/99" + R, Laston, "12/31/99", {180, 50}, "12/31/99"},
  };
  for (const FieldCase& c : cases) {
    SCOPED_TRACE(c.keys);
    const UserRec before = OnDisk(live_);
    const std::string file_before = UserLst();
    Command(live_, c.keys);
    const UserRec after = OnDisk(live_);
    std::vector<std::string> expected{Msg(c.logs[0])};
    if (c.logs.size() > 1) expected.push_back(Msg(c.logs[1], c.detail));
    EXPECT_EQ(NewLogLines(), expected);
    if (c.stored.empty()) {
      EXPECT_EQ(c.field(after), c.field(before));
      EXPECT_EQ(UserLst(), file_before);
    } else {
      EXPECT_EQ(c.field(after), c.stored);
    }
    // The entry lands in its own field and in no other.
    for (auto* other : kTextFields) {
      if (other != c.field) {
        EXPECT_EQ(other(after), other(before));
      }
    }
  }
}

TEST_F(FieldsTest, DateRefusalsShowTheirMessage) {
  Command(live_, "Y" + E + "1/2/93" + R + "x");
  // The message is compared without its color codes, since the row text holds only characters. It
  // can still be read after the command has ended and the x has answered it.
  EXPECT_NE(display_.RowText(22).find(StripColor(Msg(179))), std::string::npos);
  Command(live_, "Z" + E + "1/2/93" + R + "x");
  EXPECT_NE(display_.RowText(22).find(StripColor(Msg(182))), std::string::npos);
}

// ---- The handle -------------------------------------------------------------

TEST_F(FieldsTest, HandleAgainOrAnotherAccountsHandleChangesNothing) {
  // The second account must differ from live_: its own handle would count as unchanged and never
  // lead to message 84.
  const int other = Account(false, live_ + 1);
  ASSERT_GT(other, 0);
  const std::string file_before = UserLst();
  // The current handle, left as offered.
  Command(live_, "1" + R);
  // Reset asks the next pass to rebuild the names index, so it must stay 0 when no handle was
  // stored.
  EXPECT_EQ(flags_.Reset, 0);
  EXPECT_EQ(NewLogLines(), Lines({Msg(82)}));
  // Another live account's handle: message 84, a key, nothing stored.
  Command(live_, "1" + E + GetText(OnDisk(other).name) + R + "x");
  EXPECT_NE(display_.RowText(22).find(StripColor(Msg(84))), std::string::npos);
  EXPECT_EQ(flags_.Reset, 0);
  EXPECT_EQ(NewLogLines(), Lines({Msg(82)}));
  EXPECT_EQ(UserLst(), file_before);
}

// A handle is stored in capitals, and the index is not touched by the command itself: it sets
// Reset, and the pass after it does the rebuild. For that reason the test reads NAMES.LST only
// after one more command.
TEST_F(FieldsTest, NewHandleIsStoredAndTheIndexRebuiltUnlessDeleted) {
  Command(live_, "1" + E + "brand new handle" + R);
  EXPECT_EQ(GetText(OnDisk(live_).name), "BRAND NEW HANDLE");
  EXPECT_EQ(flags_.Reset, 1);
  EXPECT_EQ(NewLogLines(), Lines({Msg(82), Msg(50, std::string("BRAND NEW HANDLE"))}));
  Command(live_, "'");  // the next pass rebuilds NAMES.LST
  EXPECT_NE(ReadFile(Path("DATA/NAMES.LST")).find("BRAND NEW HANDLE"), std::string::npos);
  EXPECT_TRUE(kstgen::CheckBbs(Path("")).empty());

  const int deleted = Account(true);
  ASSERT_GT(deleted, 0);
  Command(deleted, "1" + E + "GHOST" + R);
  EXPECT_EQ(GetText(OnDisk(deleted).name), "GHOST");
  // A deleted account gets its new name in USER.LST, but no rebuild of the index is asked for.
  EXPECT_EQ(flags_.Reset, 0);
}

TEST_F(FieldsTest, HandleLookUpFailureEnds) {
  std::filesystem::remove(Path("DATA/NAMES.LST"));
  // Pass() is used in place of Command() because it hands back how the run ended, and here an end
  // with status 16 is the expected result. The handle has to be a new one, so that the look-up in
  // the removed index takes place.
  const auto end = Pass(live_, "1" + E + "NOBODY" + R + " ");  // the error screen's key
  ASSERT_TRUE(end.has_value());
  EXPECT_EQ(end->status, 16);
  EXPECT_EQ(end->reason, "Error reading USER.LST [FindUser()]");
}

// ---- Numbers --------------------------------------------------------------

struct NumberCase {
  std::string keys;
  std::function<double(const UserRec&)> field;
  // When false, value is ignored and the field must still hold what it held before the keys.
  bool stored;
  // A double represents every 32-bit count exactly, so one type serves the 16-bit, 32-bit and real
  // fields alike.
  double value;
  std::vector<std::string> logs;
};

TEST_F(FieldsTest, NumberFieldsKeepTheLowOrderBitsOfWhatIsTyped) {
  const std::string regnum_start = "-- \" (Change user's WWIV registration number.)";
  const NumberCase cases[] = {
      {"L" + E + "70000" + R, [](const UserRec& u) { return u.ass_pts; }, true, 4464, {Msg(132), Msg(125, 4464)}},
      // The largest numbers that fit, and one past them.
      {"L" + E + "65535" + R, [](const UserRec& u) { return u.ass_pts; }, true, 65535, {Msg(132), Msg(125, 65535)}},
      {"W" + E + "65536" + R, [](const UserRec& u) { return u.logons; }, true, 0, {Msg(170), Msg(125, 0)}},
      {"(" + E + "4294967295" + R, [](const UserRec& u) { return u.uk; }, true, 4294967295.0,
       {Msg(189), Msg(46, 4294967295ul)}},
      {"L" + E + R, [](const UserRec& u) { return u.ass_pts; }, false, 0, {Msg(132)}},
      // Letters are not taken: an entry without a digit keeps the value.
      {"L" + E + "abc" + R, [](const UserRec& u) { return u.ass_pts; }, false, 0, {Msg(132)}},
      {"L" + E + "-" + R, [](const UserRec& u) { return u.ass_pts; }, false, 0, {Msg(132)}},
      {"L" + E + "-5" + R, [](const UserRec& u) { return u.ass_pts; }, true, 65531, {Msg(132), Msg(125, 65531)}},
      {"L" + E + "5-" + R, [](const UserRec& u) { return u.ass_pts; }, true, 5, {Msg(132), Msg(125, 5)}},
      {"M" + E + "90" + R, [](const UserRec& u) { return u.banktime; }, true, 90, {Msg(134), Msg(136, 90u)}},
      {"P" + E + "123456789" + R, [](const UserRec& u) { return u.filepoints; }, true, 123456789,
       {Msg(143), Msg(145, 123456789ul)}},
      {"W" + E + "-1" + R, [](const UserRec& u) { return u.logons; }, true, 65535, {Msg(170), Msg(125, 65535)}},
      // An unsigned field takes no minus.
      {"(" + E + "-7" + R, [](const UserRec& u) { return u.uk; }, true, 7, {Msg(189), Msg(46, 7ul)}},
      {"(" + E + "4294967297" + R, [](const UserRec& u) { return u.uk; }, true, 1, {Msg(189), Msg(46, 1ul)}},
      {")" + E + "77" + R, [](const UserRec& u) { return u.dk; }, true, 77, {Msg(187), Msg(46, 77ul)}},
      {"\x19" + E + "65537" + R, [](const UserRec& u) { return u.uploaded; }, true, 1, {Msg(44), Msg(46, 1ul)}},
      {"\x1a" + E + "12" + R, [](const UserRec& u) { return u.downloaded; }, true, 12, {Msg(47), Msg(46, 12ul)}},
      {"\"" + E + "99999" + R, [](const UserRec& u) { return u.wwiv_regnum; }, true, 99999,
       {regnum_start, Msg(46, 99999ul)}},
      {"N" + E + "12.5" + R, [](const UserRec& u) { return u.gold; }, true, 12.5, {Msg(137), Msg(139, 12.5)}},
      {"N" + E + "1e99" + R, [](const UserRec& u) { return u.gold; }, true, 199, {Msg(137), Msg(139, 199.0)}},
      {"N" + E + "x" + R, [](const UserRec& u) { return u.gold; }, false, 0, {Msg(137)}},
      {"N" + E + "-1.2.5" + R, [](const UserRec& u) { return u.gold; }, true, -1.25, {Msg(137), Msg(139, -1.25)}},
  };
  for (const NumberCase& c : cases) {
    SCOPED_TRACE(c.keys);
    const double before = c.field(OnDisk(live_));
    Command(live_, c.keys);
    EXPECT_EQ(c.field(OnDisk(live_)), c.stored ? c.value : before);
    EXPECT_EQ(NewLogLines(), c.logs);
  }
}

// An entry left as offered keeps the stored value exactly, even where its
// text cannot say it exactly (six decimals of a tiny real).
TEST_F(FieldsTest, UntouchedNumberKeepsTheStoredValue) {
  UserRec u = OnDisk(live_);
  // With six decimals this value reads 0.000000, so converting the offered text back would store
  // 0. ENTER alone must therefore bypass the conversion.
  u.gold = 1e-7f;
  NodeWrites(live_, u);
  const std::string file_before = UserLst();
  Command(live_, "N" + R);
  EXPECT_EQ(UserLst(), file_before);
}

// A pre-fill longer than its entry shows cut; left untouched it keeps the
// value it stands for.
TEST_F(FieldsTest, LongPrefillIsShownCutAndKeptWhole) {
  UserRec u = OnDisk(live_);
  u.wwiv_regnum = 4000000000u;
  NodeWrites(live_, u);
  const std::string file_before = UserLst();
  // While the entry waits for its ENTER, the field shows the first five digits.
  std::string shown;
  hooked_.HookAt(2, [&] { shown = display_.RowText(21).substr(69, 6); });
  Command(live_, "\"" + R);
  EXPECT_EQ(shown, "40000 ");
  EXPECT_EQ(OnDisk(live_).wwiv_regnum, 4000000000u);
  EXPECT_EQ(UserLst(), file_before);
}

TEST_F(FieldsTest, SecurityLevelsAskAgainOutsideTheRange) {
  Command(live_, "H" + E + "300" + R + E + "255" + R);
  EXPECT_EQ(OnDisk(live_).sl, 255);
  EXPECT_EQ(NewLogLines(), Lines({Msg(123), Msg(125, 255)}));
  const std::string file_before = UserLst();
  Command(live_, "I" + E + R);
  EXPECT_EQ(UserLst(), file_before);
  EXPECT_EQ(NewLogLines(), Lines({Msg(126)}));
  Command(live_, "J" + E + "-16" + R);
  EXPECT_EQ(OnDisk(live_).exempt, 16);  // no minus taken
  NewLogLines();
  // The bounds: 256 asks again, 0 is taken.
  Command(live_, "I" + E + "256" + R + E + "0" + R);
  EXPECT_EQ(OnDisk(live_).dsl, 0);
  EXPECT_EQ(NewLogLines(), Lines({Msg(126), Msg(125, 0)}));
}

TEST_F(FieldsTest, ScreenSizeNeedsBothEntries) {
  const std::string file_before = UserLst();
  // The first entry is good and the second empty: 132 must not be stored on its own, and only the
  // start line is logged.
  Command(live_, "0" + E + "132" + R + E + R);
  EXPECT_EQ(UserLst(), file_before);
  EXPECT_EQ(NewLogLines(), Lines({Msg(103)}));
  Command(live_, "0" + E + "64" + R + E + "25" + R);
  EXPECT_EQ(OnDisk(live_).screenchars, 64);
  EXPECT_EQ(OnDisk(live_).screenlines, 25);
  EXPECT_EQ(NewLogLines(), Lines({Msg(103), Msg(105, 64u, 25u)}));
}

// One birthdate entry. An empty day or year means that the command ends before asking for it, so
// no keys are sent for that part.
struct BirthCase {
  std::string month, day, year;
  bool stored;
  int year_stored;  // the year minus 1900
  int age;
};

// Today is 15 June 2026 on the test clock.
TEST_F(FieldsTest, BirthdateTakesTwoDigitYearsOfThisCenturyAndRefusesInfants) {
  const BirthCase cases[] = {
      {"2", "30", "75", true, 75, 51},  {"2", "30", "04", true, 104, 22}, {"7", "1", "30", true, 30, 95},
      {"1", "1", "25", false, 0, 0},    {"1", "1", "26", false, 0, 0},    {"13", "", "", false, 0, 0},
      {"1", "32", "", false, 0, 0},     {"0", "", "", false, 0, 0},
      // The inclusive bounds: month 1 and 12, day 1 and 31, the youngest age taken (2).
      {"12", "31", "75", true, 75, 50}, {"1", "1", "75", true, 75, 51},   {"12", "0", "", false, 0, 0},
      {"6", "15", "24", true, 124, 2},  {"6", "16", "24", false, 0, 0},
  };
  for (const BirthCase& c : cases) {
    SCOPED_TRACE(c.month + "/" + c.day + "/" + c.year);
    std::string keys = "C" + E + c.month + R;
    if (!c.day.empty()) keys += E + c.day + R;
    if (!c.year.empty()) keys += E + c.year + R;
    const std::string file_before = UserLst();
    Command(live_, keys);
    const UserRec u = OnDisk(live_);
    if (!c.stored) {
      EXPECT_EQ(UserLst(), file_before);
      EXPECT_EQ(NewLogLines(), Lines({Msg(110)}));
      continue;
    }
    EXPECT_EQ(u.month, std::stoi(c.month));
    EXPECT_EQ(u.day, std::stoi(c.day));
    EXPECT_EQ(u.year, c.year_stored);
    EXPECT_EQ(u.age, c.age);
    EXPECT_EQ(NewLogLines(), Lines({Msg(110), Msg(112, static_cast<unsigned>(u.month),
                                                  static_cast<unsigned>(u.day),
                                                  static_cast<unsigned>(c.year_stored % 100))}));
  }
  // The year is offered as its last two digits; left so, 2004 stays 2004.
  UserRec u = OnDisk(live_);
  u.month = 2;
  u.day = 30;
  u.year = 104;
  u.age = 22;
  NodeWrites(live_, u);
  const std::string file_before = UserLst();
  Command(live_, "C" + R + R + R);
  EXPECT_EQ(display_.RowText(11).substr(19, 2), "4\xB1");
  EXPECT_EQ(UserLst(), file_before);
}

TEST_F(FieldsTest, NoteIsAlwaysWritten) {
  Command(live_, "E" + E + "Pays in gold" + R);
  EXPECT_EQ(GetText(OnDisk(live_).note), "Pays in gold");
  EXPECT_EQ(NewLogLines(), Lines({Msg(116), Msg(118, std::string("Pays in gold"))}));
  // Unlike the other text fields, an empty note is a real value: it clears the field and sets
  // Write, though the log gets no second line.
  Command(live_, "E" + E + R);
  EXPECT_EQ(GetText(OnDisk(live_).note), "");
  EXPECT_EQ(flags_.Write, 1);
  EXPECT_EQ(NewLogLines(), Lines({Msg(116)}));
}

// One ratio entry: the counts placed in the record beforehand, the keys, and the counts expected
// afterwards. The '.' command works on msgpost per logon and the ',' command on uk per dk.
struct RatioCase {
  uint16_t logons, msgpost;
  uint32_t dk, uk;
  std::string keys;
  uint16_t msgpost_after;
  uint32_t uk_after;
  std::vector<std::string> logs;
};

TEST_F(FieldsTest, RatiosTurnBackIntoCountsAndRefuseWhatCannotBeStored) {
  const std::string refused = "       [Ratio refused: ";
  const RatioCase cases[] = {
      {10, 25, 0, 0, "." + E + "3.5" + R, 35, 0, {Msg(234), Msg(236, 3.5)}},
      {0, 25, 0, 0, ".7" + R, 0, 0, {Msg(234), Msg(236, 7.0)}},
      {10, 25, 0, 0, "." + R, 25, 0, {Msg(234), Msg(236, 2.0)}},
      {10, 25, 0, 0, "." + E + "-1" + R + "x", 25, 0, {Msg(234), refused + "-1]"}},
      {10, 25, 0, 0, "." + E + "9999" + R + "x", 25, 0, {Msg(234), refused + "9999]"}},
      {1, 0, 100, 250, "," + E + "1.5" + R, 0, 150, {Msg(237), Msg(236, 1.5)}},
      {1, 0, 4000000000u, 1, "," + E + "2" + R + "x", 0, 1, {Msg(237), refused + "2]"}},
      // The fraction of the count is dropped, never rounded up.
      {3, 25, 0, 0, "." + E + "2.9" + R, 8, 0, {Msg(234), Msg(236, 2.9)}},
      {7, 25, 0, 0, "." + E + "0.99" + R, 6, 0, {Msg(234), Msg(236, 0.99)}},
      {1, 0, 3, 250, "," + E + "0.9" + R, 0, 2, {Msg(237), Msg(236, 0.9)}},
      // The largest count that fits is taken, one more is refused.
      {1, 0, 0, 0, "." + E + "65535" + R, 65535, 0, {Msg(234), Msg(236, 65535.0)}},
      {1, 0, 0, 0, "." + E + "65536" + R + "x", 0, 0, {Msg(234), refused + "65536]"}},
  };
  for (const RatioCase& c : cases) {
    SCOPED_TRACE(c.keys);
    UserRec u = OnDisk(live_);
    u.logons = c.logons;
    u.msgpost = c.msgpost;
    u.dk = c.dk;
    u.uk = c.uk;
    NodeWrites(live_, u);
    Command(live_, c.keys);
    EXPECT_EQ(OnDisk(live_).msgpost, c.msgpost_after);
    EXPECT_EQ(OnDisk(live_).uk, c.uk_after);
    EXPECT_EQ(NewLogLines(), c.logs);
  }
}

// ---- Choosers ---------------------------------------------------------------

TEST_F(FieldsTest, ComputerTypeStoresWhatIsShownProtocolOnlyOnEnter) {
  UserRec u = OnDisk(live_);
  u.comp_type = 2;
  u.defprot = 1;
  NodeWrites(live_, u);
  // Two steps up from type 2 give 4, and ESC stores it. In this chooser leaving is the same as
  // accepting, whereas the protocol chooser below drops its choice on ESC.
  Command(live_, "D]]\x1b");
  EXPECT_EQ(OnDisk(live_).comp_type, 4);
  EXPECT_EQ(NewLogLines(), Lines({Msg(113), Msg(50, GetText(ctypes[4]))}));
  // ESC stores the type shown; it is the one on disk, so nothing is written.
  const std::string file_before = UserLst();
  Command(live_, "D\x1b");
  EXPECT_EQ(UserLst(), file_before);
  EXPECT_EQ(NewLogLines(), Lines({Msg(113), Msg(50, GetText(ctypes[4]))}));
  // Five steps down from 4 pass 3, 2, 1 and 0 and then wrap to the highest type.
  Command(live_, "D[[[[[" + R);
  EXPECT_EQ(OnDisk(live_).comp_type, MaxCtypes);
  // Called only to use up the log lines of the last command, so that the next comparison starts
  // with the protocol command.
  NewLogLines();

  Command(live_, "\x10]]\x1b");
  EXPECT_EQ(OnDisk(live_).defprot, 1);
  EXPECT_EQ(NewLogLines(), Lines({Msg(48)}));
  // From protocol 1 the first step down reaches 0 and the second wraps to the top. The top number
  // is read back rather than fixed, and must be at least 5.
  Command(live_, "\x10[[" + R);
  const int top = OnDisk(live_).defprot;
  EXPECT_GE(top, 5);
  EXPECT_EQ(NewLogLines(), Lines({Msg(48), Msg(50, ProtocolName(top))}));
  Command(live_, "\x10]Q");
  EXPECT_EQ(OnDisk(live_).defprot, top);
}

TEST_F(FieldsTest, LanguageAndSex) {
  const auto languages = kstgen::ReadRecords<LanguageRec>(Path("DATA/LANGUAGE.DAT"));
  ASSERT_GE(languages.size(), 2u);
  UserRec u = OnDisk(live_);
  u.language = 0;
  NodeWrites(live_, u);
  // One step down from language 0 wraps to the last record of LANGUAGE.DAT. Q after a step leaves
  // the stored language alone.
  Command(live_, "\\[" + R);
  EXPECT_EQ(OnDisk(live_).language, languages.size() - 1);
  EXPECT_EQ(NewLogLines(), Lines({"-- \\ (Change user's language.)", Msg(276, static_cast<unsigned>(languages.size() - 1))}));
  Command(live_, "\\]Q");
  EXPECT_EQ(OnDisk(live_).language, languages.size() - 1);
  NewLogLines();

  Command(live_, "Of");
  EXPECT_EQ(OnDisk(live_).sex, 'F');
  EXPECT_EQ(NewLogLines(), Lines({Msg(140), Msg(142, 'F')}));
  // A key that is not a valid answer ends the command with the sex unchanged and just the start
  // line logged.
  Command(live_, "Ox");
  EXPECT_EQ(OnDisk(live_).sex, 'F');
  EXPECT_EQ(NewLogLines(), Lines({Msg(140)}));
}

// ---- Access bitmaps -----------------------------------------------------------

TEST_F(FieldsTest, BitmapTogglesReachTheDiskAtOnce) {
  UserRec u = OnDisk(live_);
  u.ar = 0;
  u.restrict = 0;
  NodeWrites(live_, u);
  // While the command waits for its third key the first toggle is stored.
  uint16_t seen = 0xFFFF;
  hooked_.HookAt(3, [&] { seen = OnDisk(live_).ar; });
  // A and C toggle bits 0 and 2, giving 0x0001 and then 0x0005. Z lies past the sixteen letters A
  // to P and changes nothing.
  Command(live_, "FAZCQ");
  EXPECT_EQ(seen, 0x0001);
  EXPECT_EQ(OnDisk(live_).ar, 0x0005);
  // Write stays 0 because each toggle has already stored the record, leaving nothing to write at
  // the end.
  EXPECT_EQ(flags_.Write, 0);
  // The list has sixteen places, one for each bit, with a blank where the bit is clear: A, blank,
  // C and thirteen more blanks.
  EXPECT_EQ(NewLogLines(), Lines({Msg(119), "       [New ARs: A C" + std::string(13, ' ') + "]"}));
  Command(live_, "K Z" + R);
  EXPECT_EQ(OnDisk(live_).restrict, 0x8000);
  // The letter for bit 15 is itself a space, so the space key sets 0x8000 and the logged list is
  // still sixteen blanks.
  EXPECT_EQ(NewLogLines(), Lines({Msg(130), "       [New Restrictions: " + std::string(16, ' ') + "]"}));
  Command(live_, "GP\x1b");
  // P is the sixteenth letter, hence bit 15. The account's dar was not cleared first, so the test
  // expects a flip of that bit, and ESC does not undo it.
  EXPECT_EQ(OnDisk(live_).dar, u.dar ^ 0x8000);
}

// Each toggle is made on the account as USER.LST holds it at that moment: a
// node's change while a key is awaited, to the bitmap or to another field,
// is kept and shown in the end line, and the toggle after it starts from it.
TEST_F(FieldsTest, BitmapTogglesReadTheAccountAgainBeforeEachToggle) {
  struct Case {
    std::string keys;
    uint16_t UserRec::*field;
    uint16_t node_bit, after;
    std::string end_log;
  };
  const Case cases[] = {
      {"FACQ", &UserRec::ar, 0x0002, 0x0007, "       [New ARs: ABC             ]"},
      // The node sets D while C is awaited: the D pressed next clears it.
      {"FACDQ", &UserRec::ar, 0x0008, 0x0005, "       [New ARs: A C             ]"},
      {"GPA\x1b", &UserRec::dar, 0x0100, 0x8101, "       [New DARs: A       I      P]"},
      {"KL " + R, &UserRec::restrict, 0x0002, 0x8003, "       [New Restrictions: LC              ]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys + " " + std::to_string(c.node_bit));
    UserRec u = OnDisk(live_);
    u.ar = u.dar = u.restrict = 0;
    NodeWrites(live_, u);
    NewLogLines();
    // Before the second toggle's key, a node sets a bit and the waiting mail.
    hooked_.HookAt(3, [&] {
      UserRec node = OnDisk(live_);
      node.*c.field = static_cast<uint16_t>(node.*c.field | c.node_bit);
      node.waiting = 77;
      NodeWrites(live_, node);
    });
    Command(live_, c.keys);
    EXPECT_EQ(OnDisk(live_).*c.field, c.after);
    EXPECT_EQ(OnDisk(live_).waiting, 77);
    const std::vector<std::string> logs = NewLogLines();
    ASSERT_FALSE(logs.empty());
    EXPECT_EQ(logs.back(), c.end_log);
  }
}

// ---- Passwords ------------------------------------------------------------------

// Every file under `dir`, but USER.LST.
std::vector<std::string> FilesBut(const std::string& dir, const std::string& skip) {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    // The name is compared without its directory, so a file called skip is left out at any depth.
    if (entry.is_regular_file() && entry.path().filename() != skip) found.push_back(entry.path().string());
  }
  return found;
}

// Watches every change of the screen for a text.
class SecretWatch final : public platform::Terminal {
 public:
  explicit SecretWatch(std::string secret) : secret_(std::move(secret)) {}
  // Both ways of being told about the screen run the same search, so the watch does not depend on
  // which one the display uses.
  void Present(const platform::Display& d) override { Changed(d); }
  void Changed(const platform::Display& d) override {
    for (int y = 0; y < platform::kScreenRows; ++y) {
      if (d.RowText(y).find(secret_) != std::string::npos) seen = true;
    }
  }
  void Bell() override {}
  // Set once and never cleared, so a text that was visible for a single change is still reported
  // after the command.
  bool seen = false;

 private:
  std::string secret_;
};

TEST_F(FieldsTest, PasswordsNeverShowNorReachAnyFileButUserLst) {
  INI.QVR029 = 1;
  const std::string secret = "ZQ7XWVKU";
  const std::string backup = "QJ4PLM";
  SecretWatch watch(secret);
  SecretWatch watch_backup(backup);
  // The display has one terminal at a time, so each watch is attached just before the command it
  // observes. Both are local objects and must be detached before they go out of scope.
  display_.SetTerminal(&watch);
  Command(live_, "3zq7xwvku" + R);
  display_.SetTerminal(&watch_backup);
  Command(live_, "4qj4plm" + R);
  Command(live_, "'");
  display_.SetTerminal(nullptr);
  EXPECT_FALSE(watch.seen);
  EXPECT_FALSE(watch_backup.seen);
  EXPECT_EQ(GetText(OnDisk(live_).pw), secret);
  EXPECT_EQ(GetText(OnDisk(live_).callsign), backup);
  // Eight asterisks are logged for the eight-character password and for the six-character one
  // alike, so the log does not give away the length.
  EXPECT_EQ(NewLogLines(), Lines({Msg(87), Msg(50, std::string("********")), Msg(89),
                                  Msg(50, std::string("********"))}));
  for (const std::string& file : FilesBut(Path(""), "USER.LST")) {
    const std::string bytes = ReadFile(file);
    EXPECT_EQ(bytes.find(secret), std::string::npos) << file;
    EXPECT_EQ(bytes.find(backup), std::string::npos) << file;
    // The password is typed in small letters and stored in capitals, so the files are searched for
    // both forms.
    EXPECT_EQ(bytes.find("zq7xwvku"), std::string::npos) << file;
  }
  // Each typed character shows as an asterisk.
  keys_.Type("3ab");
  // RunOnePass() is called directly here, so the account has to be selected by hand. The keys stop
  // before ENTER, and the exception leaves the half-typed entry on the screen to be read.
  UserNumber = live_;
  EXPECT_THROW(Run([&] { RunOnePass(flags_); }), platform::KeysExhausted);
  EXPECT_EQ(display_.RowText(4).substr(13, 3), "**\xB1");
}

TEST_F(FieldsTest, EmptyPasswordKeepsItAndEqualPasswordsNeedConfirmation) {
  INI.QVR029 = 1;
  UserRec u = OnDisk(live_);
  SetText(u.pw, "ALPHA");
  SetText(u.callsign, "BETA");
  NodeWrites(live_, u);
  const std::string file_before = UserLst();
  Command(live_, "3" + R);
  // The entry is turned into capitals before the comparison, so beta matches the stored BETA and
  // the question comes. N keeps the old password; the check works the same way from the back-up
  // side.
  Command(live_, "3beta" + R + "N");  // the same as the back-up password: refused
  Command(live_, "4alpha" + R + "n");
  EXPECT_EQ(UserLst(), file_before);
  Command(live_, "4alpha" + R + "Y");
  EXPECT_EQ(GetText(OnDisk(live_).callsign), "ALPHA");
  // Without the add-on no check runs: the password may equal the call sign.
  INI.QVR029 = 0;
  // The stored call sign is ALPHA as well, yet no Y or N is supplied, because no question may be
  // asked.
  Command(live_, "3alpha" + R);
  EXPECT_EQ(GetText(OnDisk(live_).pw), "ALPHA");
  Command(live_, "3" + E + "gamma" + R);
  EXPECT_EQ(GetText(OnDisk(live_).pw), "GAMMA");
}

// ---- Beside a running BBS -----------------------------------------------------------

// A node changes the account's waiting mail while the editor waits for the
// command key; every kind of command stores its own change and keeps the
// node's.
TEST_F(FieldsTest, NodesChangeToAnotherFieldSurvivesEveryKindOfCommand) {
  INI.QVR029 = 0;
  INI.QVR055 = 1;
  const std::vector<std::string> commands = {
      "2" + E + "Mixed Case" + R, "E" + E + R, "D\x1b", "\x10]" + R, "FAQ", "L" + E + "5" + R,
      "H" + E + "20" + R,        "Of",        "T1",    "#",           "%NQ", "\x0eY",
      "_R" + R,                  "*C",        "3pass" + R,
  };
  int count = 0;
  for (const std::string& keys : commands) {
    SCOPED_TRACE(keys);
    // A different number for each command, 101 to 115, so a value left by an earlier round cannot
    // satisfy the check.
    const uint8_t waiting = static_cast<uint8_t>(100 + ++count);
    // The hook runs inside Command(), at its first key, so the references it captures are still
    // valid. By then the editor may already hold the record; storing that copy whole would bring
    // back the old waiting count, so the command has to combine its change with what is on disk.
    hooked_.HookAt(1, [&] {
      UserRec node = OnDisk(live_);
      node.waiting = waiting;
      NodeWrites(live_, node);
    });
    Command(live_, keys);
    EXPECT_EQ(OnDisk(live_).waiting, waiting);
  }
}

}  // namespace
