// SPDX-License-Identifier: Apache-2.0
// The account search: the menu's ways out, a walk without a criterion, the
// text, number, flag, state, day and phone criteria with their refusals, the
// answers at a hit, the bell, and USER.LST let go while a hit waits.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "checked_format.h"
#include "data_fixture.h"
#include "harness.h"
#include "kestrel2.h"
#include "kstr_cfg.h"
#include "kstr_llv.h"
#include "kstr_mne.h"
#include "kstr_rw.h"
#include "kstr_ser.h"
#include "kstr_wwv.h"
#include "screen_helpers.h"

namespace {

// Forwards to the scripted keys and, before each key is read, lets the test
// look at the screen and act: the moment the program waits for the SysOp.
class HookedKeyboard final : public platform::Keyboard {
 public:
  HookedKeyboard(platform::Keyboard& base, std::function<void()> hook) : base_(base), hook_(std::move(hook)) {}
  int ReadByte() override {
    hook_();
    return base_.ReadByte();
  }
  bool KeyWaiting() override { return base_.KeyWaiting(); }

 private:
  platform::Keyboard& base_;
  std::function<void()> hook_;
};

class SearchTest : public kst_test::BbsTest {
 protected:
  static constexpr int kCaller = 7;

  void SetUp() override {
    BbsTest::SetUp();
    char program[] = "kestrel2";
    char* argv[] = {program, nullptr};
    ASSERT_FALSE(Run([&] { StartUp(1, argv); }).has_value());
    INI.FindSound = 0;
    INI.ExactPhone = 0;
    // Eight plain accounts; each test gives some of them what it looks for.
    accounts_.clear();
    for (int n = 1; n <= 8; ++n) {
      UserRec u{};
      SetText(u.name, "ACC" + std::to_string(n));
      SetText(u.realname, "Real Name");
      SetText(u.city, "Springfield");
      SetText(u.state, "OH");
      SetText(u.phone, "111-222-3333");
      SetText(u.dataphone, "999-888-7777");
      u.sl = 10;
      u.dsl = 10;
      u.age = 30;
      u.daten = static_cast<uint32_t>(platform::TestClock::kDefaultNow - 5 * 86400);
      accounts_.push_back(u);
    }
  }

  UserRec& Acc(int n) { return accounts_[static_cast<std::size_t>(n - 1)]; }

  void Store() { kst_test::UseAccounts(Path("DATA/USER.LST"), accounts_); }

  // Runs the search from account kCaller: `keys` are typed at once, each of
  // `later` once the program next waits.  Records the account number of
  // every hit the SysOp was asked about.
  int Search(std::string_view keys, const std::vector<std::string>& later = {}) {
    Store();
    keys_.Type(keys);
    for (const std::string& k : later) {
      keys_.Later();
      keys_.Type(k);
    }
    hits_.clear();
    HookedKeyboard hooked(keys_, [this] {
      if (on_wait_) on_wait_();
      NoteHit();
    });
    platform::Current().keyboard = &hooked;
    int result = -1;
    const auto end = Run([&] { result = SearchAccounts(kCaller); });
    platform::Current().keyboard = &keys_;
    EXPECT_FALSE(end.has_value());
    EXPECT_EQ(keys_.pending(), 0u);
    return result;
  }

  // A hit shows message 469 on row 24 while it waits for its key.
  void NoteHit() {
    const std::string row = Row(24);
    const std::size_t mark = row.find(" #");
    if (row.find("(Y)es") == std::string::npos || mark == std::string::npos) return;
    const int number = std::stoi(row.substr(mark + 2));
    if (hits_.empty() || hits_.back() != number) hits_.push_back(number);
    if (on_hit_) on_hit_(number);
  }

  std::string Row(int row) { return kst_test::TextAt(display_, 1, row, 80); }
  std::string Screen() {
    std::string all;
    for (int r = 1; r <= 25; ++r) all += Row(r) + "\n";
    return all;
  }
  std::string Log() { return kst_test::ReadFile(Path("KESTREL2.LOG")); }

  template <typename... Args>
  static std::string Shown(std::string_view format, const Args&... args) {
    return StripColor(kst::CheckedFormat(format, args...));
  }
  static std::string Msg(int n) { return get_stringx(1, n); }

  std::vector<UserRec> accounts_;
  std::vector<int> hits_;
  std::function<void(int)> on_hit_;
  std::function<void()> on_wait_;
};

// ---- The menu ----------------------------------------------------------------

class SearchMenuExitTest : public SearchTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(SearchMenuExitTest, ReturnsTheCallersAccountOpeningAndLoggingNothing) {
  Store();
  const std::string log_before = Log();
  // An open of the user file would fail and be logged.
  files_.FailFile(platform::FaultFiles::Op::kOpen, "USER.LST", ENOENT);
  EXPECT_EQ(Search(GetParam()), kCaller);
  EXPECT_EQ(Log(), log_before);
  EXPECT_EQ(Row(24).find("Working"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Keys, SearchMenuExitTest, ::testing::Values("Q", "\r", "\x1B"));

TEST_F(SearchTest, AKeyWithoutACriterionWalksEveryAccountAndFindsNone) {
  EXPECT_EQ(Search("B"), kCaller);
  EXPECT_TRUE(hits_.empty());
  EXPECT_NE(Row(24).find(Shown(Msg(245), 8u)), std::string::npos) << Row(24);
}

TEST_F(SearchTest, AKeyDuringTheWalkStopsItAfterTheAccountBeingTested) {
  // The second key is waiting from the first account on.
  EXPECT_EQ(Search("Bx"), kCaller);
  EXPECT_NE(Row(24).find(Shown(Msg(245), 1u)), std::string::npos) << Row(24);
}

// ---- Text criteria and the hit -------------------------------------------------

TEST_F(SearchTest, AHandleSearchFindsSmithAndShowsItInCapitalsWithThePasswordMasked) {
  SetText(Acc(3).name, "Smith");
  SetText(Acc(3).pw, "SWORDFSH");
  std::string screen;
  on_hit_ = [&](int) { screen = Screen(); };
  EXPECT_EQ(Search("HSMI\r", {"Y"}), 3);
  EXPECT_EQ(hits_, std::vector<int>{3});
  EXPECT_NE(screen.find("SMITH"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("Smith"), std::string::npos);
  EXPECT_EQ(screen.find("SWORDFSH"), std::string::npos);
  EXPECT_NE(Log().find(kst::CheckedFormat(Msg(435), std::string("SMI"))), std::string::npos);
  // The search only reads: the record keeps its handle as it was.
  UserRec u{};
  ASSERT_EQ(ReadUserRecord(3, &u), 1);
  EXPECT_EQ(GetText(u.name), "Smith");
}

TEST_F(SearchTest, AnotherKeyAtAHitGoesOnAndRunningOffTheEndReturnsTheCaller) {
  SetText(Acc(2).city, "Dayton");
  SetText(Acc(6).city, "DAYTONA");
  EXPECT_EQ(Search("CDAYT\r", {"N", "N"}), kCaller);
  EXPECT_EQ(hits_, (std::vector<int>{2, 6}));
}

TEST_F(SearchTest, QuitAtAHitEndsTheSearchWithTheCaller) {
  SetText(Acc(2).note, "watch him");
  SetText(Acc(5).note, "WATCH");
  EXPECT_EQ(Search("TWATCH\r", {"Q"}), kCaller);
  EXPECT_EQ(hits_, std::vector<int>{2});
}

// ---- Refusals ------------------------------------------------------------------

struct Refusal {
  const char* name;
  const char* keys;
  const char* text;  // row 24 once the refusal shows, colours stripped ...
  int message;       // ... or this catalogue message's
  int exact_phone = 0;
  // The two SL texts differ only in the colour of the blank after "SL":
  // the level's own (1) or the text's (2).
  int blank_colour = 0;
};
// Cases print as their names, so that test output is the same from build to build.
void PrintTo(const Refusal& c, std::ostream* os) { *os << c.name; }

class SearchRefusalTest : public SearchTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(SearchRefusalTest, ShowsItsTextWaitsForAKeyAndReturnsTheCaller) {
  const Refusal& r = GetParam();
  INI.ExactPhone = static_cast<uint8_t>(r.exact_phone);
  std::string shown;
  std::vector<uint8_t> colours;
  on_wait_ = [&] {
    if (keys_.KeyWaiting()) return;
    shown = Row(24);
    for (int x = 1; x <= 4; ++x) colours.push_back(kst_test::CellAt(display_, x, 24).attr);
  };
  EXPECT_EQ(Search(r.keys, {" "}), kCaller);
  EXPECT_TRUE(hits_.empty());
  const std::string expected = r.text != nullptr ? std::string(r.text) : StripColor(Msg(r.message));
  EXPECT_EQ(shown.substr(0, expected.size()), expected) << shown;
  if (r.blank_colour != 0) {
    ASSERT_EQ(colours.size(), 4u);
    EXPECT_EQ(colours[2], r.blank_colour == 1 ? colours[0] : colours[3]);
    EXPECT_NE(colours[0], colours[3]);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SearchRefusalTest,
    ::testing::Values(
        Refusal{"SlRangeUpperBelowLower", "SR50\r40\r", "SL input out of range!  Press any key!", 0, 0, 1},
        Refusal{"SlAbove255", "SE256\r", "SL input out of range!  Press any key!", 0, 0, 2},
        Refusal{"DslAbove255", "DL300\r", "DSL input out of range!  Press any key!", 0},
        Refusal{"Age101", "GG101\r", nullptr, 452},
        Refusal{"AgeRangeUpperBelowLower", "GR40\r30\r", nullptr, 452},
        Refusal{"ArLetterQ", "AQ", "The only valid AR's are A through P!                             Press any key!", 0},
        Refusal{"DarDigit", "R1", "The only valid DAR's are A through P!", 0},
        Refusal{"StateModeX", "EOH\rX", nullptr, 458},
        Refusal{"DayModeX", "L30\rX", nullptr, 458},
        Refusal{"ExactPhoneOfElevenCharacters", "P123-456-789\r", nullptr, 466, 1},
        Refusal{"ExactPhoneWithoutHyphens", "P123 456 7890\r", nullptr, 466, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// Ways out of a prompt that end the search silently.
class SearchSilentEndTest : public SearchTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(SearchSilentEndTest, ReturnsTheCallerWithoutWalking) {
  EXPECT_EQ(Search(GetParam()), kCaller);
  EXPECT_TRUE(hits_.empty());
  EXPECT_EQ(Row(24).find("Working"), std::string::npos) << Row(24);
}

INSTANTIATE_TEST_SUITE_P(Keys, SearchSilentEndTest,
                         ::testing::Values("H\r",          // an empty text
                                           "SQ",           // Q at the comparison menu
                                           "SR\r",         // an empty value
                                           "SR10\r\r",     // an empty upper bound
                                           "EO\r",         // a one-character state
                                           "EOH\rQ",       // Q at the state's choice
                                           "L\r",          // no days
                                           "L10\r\x1B",    // ESC at the days' choice
                                           "P\r"));        // no phone

// ---- What each criterion finds ---------------------------------------------------

struct Finds {
  const char* name;
  const char* keys;
  std::vector<int> hits;
};
// Cases print as their names, so that test output is the same from build to build.
void PrintTo(const Finds& c, std::ostream* os) { *os << c.name; }

class SearchFindsTest : public SearchTest, public ::testing::WithParamInterface<Finds> {
 protected:
  // Accounts that differ in what the criteria look at.
  void Vary() {
    const uint8_t sls[] = {10, 40, 50, 60, 50, 255, 0, 45};
    const uint8_t ages[] = {30, 17, 18, 19, 100, 0, 30, 18};
    for (int n = 1; n <= 8; ++n) {
      Acc(n).sl = sls[n - 1];
      Acc(n).dsl = static_cast<uint8_t>(255 - sls[n - 1]);
      Acc(n).age = ages[n - 1];
    }
    Acc(2).ar = 1u << 1;              // B
    Acc(4).ar = (1u << 1) | 1u;       // A and B
    Acc(5).ar = 1u << 2;              // C only
    Acc(6).dar = 1u << 15;            // P
    SetText(Acc(3).state, "oh");     // case counts
    SetText(Acc(7).state, "KY");
    Acc(5).inact = kInactDeleted;
    Acc(8).inact = kInactDeleted;
  }
};

TEST_P(SearchFindsTest, StopsExactlyAtTheAccountsThatMeetIt) {
  Vary();
  const Finds& f = GetParam();
  EXPECT_EQ(Search(f.keys, std::vector<std::string>(f.hits.size(), "N")), kCaller);
  EXPECT_EQ(hits_, f.hits);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SearchFindsTest,
    ::testing::Values(
        Finds{"SlRange", "SR40\r50\r", {2, 3, 5, 8}},
        Finds{"SlLess", "SL40\r", {1, 7}},
        Finds{"SlGreater", "SG254\r", {6}},
        Finds{"SlExact", "SE50\r", {3, 5}},
        // Keys other than R, L, G, E and Q at the comparison menu are read past.
        Finds{"SlExactAfterOtherKeys", "SX\r\x1B" "E50\r", {3, 5}},
        Finds{"DslExact", "DE0\r", {6}},
        Finds{"AgeRange", "GR17\r18\r", {2, 3, 8}},
        Finds{"AgeExactHundred", "GE100\r", {5}},
        Finds{"AgeLess", "GL1\r", {6}},
        Finds{"ArLetterB", "AB", {2, 4}},
        Finds{"DarLetterP", "RP", {6}},
        Finds{"InState", "EOH\rI", {1, 2, 4, 5, 6, 8}},
        Finds{"OutOfState", "EOH\rO", {3, 7}},
        Finds{"Deleted", "I", {5, 8}}),
    [](const auto& info) { return std::string(info.param.name); });

// A text search looks at a full field up to its last byte before the
// terminator slot, and not at the slot itself where a field runs to its end
// unterminated.
TEST_F(SearchTest, ATextSearchReachesAFullFieldsLastByteAndNoFurther) {
  SetText(Acc(2).city, std::string(29, 'X') + "Q");
  std::memcpy(Acc(3).city, (std::string(30, 'Y') + "Z").data(), sizeof Acc(3).city);
  SetText(Acc(4).realname, std::string(19, 'R') + "W");
  SetText(Acc(5).note, std::string(59, 'N') + "V");
  EXPECT_EQ(Search("CXQ\r", {"N"}), kCaller);
  EXPECT_EQ(hits_, std::vector<int>{2});
  EXPECT_EQ(Search("CYZ\r"), kCaller);
  EXPECT_EQ(hits_, std::vector<int>{});
  EXPECT_EQ(Search("CYYY\r", {"N"}), kCaller);
  EXPECT_EQ(hits_, std::vector<int>{3});
  EXPECT_EQ(Search("NRW\r", {"N"}), kCaller);
  EXPECT_EQ(hits_, std::vector<int>{4});
  EXPECT_EQ(Search("TNV\r", {"N"}), kCaller);
  EXPECT_EQ(hits_, std::vector<int>{5});
}

// Bytes left after a field's terminator (as a BBS may leave them) are not
// part of its text: a search neither finds them nor matches across the
// terminator.
TEST_F(SearchTest, ATextSearchLooksNoFurtherThanTheTerminator) {
  const char name[] = "Q\0SMITH\0";
  std::memcpy(Acc(2).name, name, sizeof name);
  SetText(Acc(4).name, "QSMITH");
  for (const char* keys : {"HSMI\r", "HQSM\r"}) {
    EXPECT_EQ(Search(keys, {"N"}), kCaller) << keys;
    EXPECT_EQ(hits_, std::vector<int>{4}) << keys;
  }
  EXPECT_EQ(Search("HQ\r", {"N", "N"}), kCaller);
  EXPECT_EQ(hits_, (std::vector<int>{2, 4}));
}

TEST_F(SearchTest, TheDaySearchNeverStopsAtADeletedAccount) {
  Acc(3).inact = kInactDeleted;
  Acc(6).daten = static_cast<uint32_t>(platform::TestClock::kDefaultNow - 40 * 86400);
  EXPECT_EQ(Search("L5\rN", std::vector<std::string>(6, "N")), kCaller);
  EXPECT_EQ(hits_, (std::vector<int>{1, 2, 4, 5, 7, 8}));
  EXPECT_EQ(Search("L40\rM", {"N"}), kCaller);
  EXPECT_EQ(hits_, std::vector<int>{6});
  EXPECT_NE(Log().find(kst::CheckedFormat(Msg(464), 40)), std::string::npos);
}

TEST_F(SearchTest, ACallInTheFutureCountsAsSomeFortyNineThousandDaysAgo) {
  // One day ahead: the unsigned difference is 2^32 - 86,400 seconds, 49,709
  // whole days.
  Acc(4).daten = static_cast<uint32_t>(platform::TestClock::kDefaultNow + 86400);
  EXPECT_EQ(Search("L999\rO", {"N"}), kCaller);
  EXPECT_EQ(hits_, std::vector<int>{4});
}

TEST_F(SearchTest, AnExactPhoneMatchesTheVoiceOrTheDataNumberWhole) {
  INI.ExactPhone = 1;
  SetText(Acc(2).phone, "555-456-1234");
  SetText(Acc(5).dataphone, "555-456-1234");
  SetText(Acc(6).phone, "555-456-1235");
  EXPECT_EQ(Search("P555-456-1234\r", {"N", "N"}), kCaller);
  EXPECT_EQ(hits_, (std::vector<int>{2, 5}));
  EXPECT_NE(Log().find(kst::CheckedFormat(Msg(468), std::string("555-456-1234"))), std::string::npos);
}

TEST_F(SearchTest, APartialPhoneLooksOnlyInsideTheTwoNumbers) {
  SetText(Acc(2).phone, "555-456-1234");
  SetText(Acc(5).dataphone, "456");
  // A data number that fills its field without a terminator, followed by a
  // street holding the text: the street is not part of the number.
  std::memcpy(Acc(7).dataphone, "1111111111111", sizeof Acc(7).dataphone);
  SetText(Acc(7).street, "456 Elm Street");
  EXPECT_EQ(Search("P456\r", {"N", "N"}), kCaller);
  EXPECT_EQ(hits_, (std::vector<int>{2, 5}));
}

// ---- The hit -------------------------------------------------------------------

TEST_F(SearchTest, TheBellSoundsAtEveryHitOnlyWhenFindSoundIsOn) {
  Acc(2).ar = Acc(6).ar = 1;
  INI.FindSound = 0;
  EXPECT_EQ(Search("AA", {"N", "N"}), kCaller);
  EXPECT_EQ(display_.bells(), 0);
  INI.FindSound = 1;
  EXPECT_EQ(Search("AA", {"N", "N"}), kCaller);
  EXPECT_EQ(display_.bells(), 2);
}

TEST_F(SearchTest, UserListIsLetGoWhileAHitWaitsForTheSysop) {
  Acc(3).ar = Acc(5).ar = 1;
  std::vector<int> opened;
  on_hit_ = [&](int number) {
    // Another node's exclusive open, with its retries, gets in at once.
    const int fd = Open(USERLST_path, kModeReadWrite);
    if (fd >= 0) {
      opened.push_back(number);
      platform::files().Close(fd);
    }
  };
  clock_.ClearPauses();
  EXPECT_EQ(Search("AA", {"N", "Y"}), 5);
  EXPECT_EQ(opened, (std::vector<int>{3, 5}));
  EXPECT_EQ(clock_.pauses().size(), 0u) << "an open had to retry";
}

TEST_F(SearchTest, AFailedReadShowsItsMessageUntilAKeyIsPressed) {
  Store();
  files_.FailFile(platform::FaultFiles::Op::kRead, "USER.LST", EIO);
  std::string shown;
  on_wait_ = [&] { shown = Row(24); };
  EXPECT_EQ(Search("I", {" "}), kCaller);
  EXPECT_NE(shown.find("Error reading"), std::string::npos) << shown;
}

}  // namespace
