// SPDX-License-Identifier: Apache-2.0
// The top-users listing: leaders and ties, deleted accounts, the SL filters,
// the 16-bit sums, the range refusal and the stop by key.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "checked_format.h"
#include "data_fixture.h"
#include "harness.h"
#include "kestrel2.h"
#include "kstr_mne.h"
#include "kstr_rw.h"
#include "kstr_top.h"
#include "kstr_wwv.h"
#include "screen_helpers.h"

namespace {

// Runs the top-users listing on a made-up USER.LST with scripted keys and compares whole screen
// rows with the expected text. A test builds its records with Account, stores them with
// UseAccounts, then calls Top, which types the filter and answers the pauses; tests of early ends
// and refusals queue their own keys and call TopUsers directly. Expected rows are built by Msg
// from the program's own string catalogue and passed through Shown, so the tests pin values and
// places, not wording. The filter keys are R with two bounds, and E, L and G with one.
class TopTest : public kst_test::BbsTest {
 protected:
  void SetUp() override {
    BbsTest::SetUp();
    StartProgram();
  }

  // Replaces USER.LST with record 0 and `accounts`, numbered from 1.
  void UseAccounts(const std::vector<UserRec>& accounts) {
    kst_test::UseAccounts(Path("DATA/USER.LST"), accounts);
  }

  // The record starts zeroed, so an account can lead only in the fields a test sets. The default
  // SL of 50 is counted by filters such as E50, G5 and R0 to 255.
  static UserRec Account(const std::string& handle, uint8_t sl = 50) {
    UserRec u{};
    SetText(u.name, handle);
    u.sl = sl;
    return u;
  }

  // Runs the listing with `filter` keys, then the two keys of its pauses.
  void Top(std::string_view filter) {
    keys_.Type(filter);
    // Keeps the pause keys apart from the filter keys: a key already waiting while the accounts
    // are scanned would stop the scan early.
    keys_.Later();
    keys_.Type("  ");
    ASSERT_FALSE(Run([&] { TopUsers(); }).has_value());
    EXPECT_EQ(keys_.pending(), 0u);
  }

  std::string Row(int row) { return kst_test::TextAt(display_, 1, row, 80); }

  static std::string Shown(const std::string& text) {
    std::string s = StripColor(text);
    // Row returns exactly 80 cells, so the text is padded to match. Comparing the full width also
    // shows that nothing is left behind the text. The colour codes go first because they take no
    // cell.
    s.resize(80, ' ');
    return s;
  }
  // Msg(n) alone picks this overload over the template with no arguments, so the text comes back
  // unformatted.
  static std::string Msg(int n) { return get_stringx(1, n); }
  template <typename... Args>
  static std::string Msg(int n, const Args&... args) {
    return kst::CheckedFormat(get_stringx(1, n), args...);
  }
};

TEST_F(TopTest, TheFirstHolderLeadsAndLaterEqualsAreCountedAsTies) {
  std::vector<UserRec> a(6, Account("NOBODY"));
  a[1] = Account("SECOND");
  a[1].logons = 10;
  a[2] = Account("THIRD");
  a[2].logons = 10;
  a[3] = Account("FOURTH");
  a[3].logons = 10;
  // Above 2147483647, so a count handled as signed 32 bits would show a wrong number.
  a[3].uk = 4000000000u;
  a[4] = Account("FIFTH", 10);
  a[4].logons = 10;
  a[4].gold = 12.5f;
  a[5] = Account("GONE");
  a[5].logons = 99;
  a[5].inact = kInactDeleted;
  UseAccounts(a);
  Top("G5\r");
  // SECOND, THIRD, FOURTH and FIFTH all have 10 logons. The first in file order is named, and the
  // tie count of 4 includes it. GONE's 99 is left out because the account is deleted.
  EXPECT_EQ(Row(3), Shown(Msg(495, std::string("SECOND"), 10u) + " " + Msg(494, 4u)));
  EXPECT_EQ(Row(6), Shown(Msg(498, std::string("FOURTH"), 4000000000ul) + " "));
  EXPECT_EQ(Row(13), Shown(Msg(505, std::string("FIFTH"), 12.5) + " "));
  // No counting account has posts: the default text stays.
  EXPECT_EQ(Row(5), Shown(Msg(471) + " "));
  // center gives a column counted from 1 while find counts from 0, hence the minus 1.
  EXPECT_EQ(Row(1).find(StripColor(Msg(509, GetText(syscfg.systemname)))),
            static_cast<std::size_t>(center(Msg(509, GetText(syscfg.systemname)), 80) - 1));
}

TEST_F(TopTest, ALaterHigherValueTakesTheLeadAndEmptiesTheTies) {
  std::vector<UserRec> a(3, Account("SAME"));
  for (UserRec& u : a) u.logons = 5;
  a[2] = Account("HIGHER");
  a[2].logons = 6;
  UseAccounts(a);
  Top("R0\r255\r");
  // The two accounts with 5 logons tie until the 6 arrives; only the blank is then left where a
  // tie text would follow.
  EXPECT_EQ(Row(3), Shown(Msg(495, std::string("HIGHER"), 6u) + " "));
}

TEST_F(TopTest, PostsAreSummedInSixteenBits) {
  std::vector<UserRec> a(2, Account("ONE"));
  a[0].msgpost = 65535;
  a[0].postnet = 2;  // wraps to 1
  a[1] = Account("TWO");
  a[1].msgpost = 3;
  UseAccounts(a);
  Top("E50\r");
  // ONE's 65535 + 2 comes to 1 in 16 bits, so TWO leads with 3. A wider sum would put ONE ahead
  // with 65537.
  EXPECT_EQ(Row(5), Shown(Msg(496, std::string("TWO"), 3u) + " "));
}

// Each category's leader holds a value only in that category's fields; the
// posts and e-mail leaders hold theirs in both parts, so that a decoy with
// more local posts or e-mail than either part alone still loses.
TEST_F(TopTest, EveryCategoryTakesItsOwnFieldsWithTheirNetParts) {
  std::vector<UserRec> a;
  // The new record is filled before it is copied into the list, so each call adds one account that
  // differs from zero only in what its lambda sets.
  const auto add = [&](const std::string& handle, auto set) {
    UserRec u = Account(handle);
    set(u);
    a.push_back(u);
  };
  add("LOGONS", [](UserRec& u) { u.logons = 11; });
  add("POSTS", [](UserRec& u) { u.msgpost = 3, u.postnet = 9; });
  // 10 beats 3 and 9 taken alone but loses to their sum of 12. The e-mail pair works the same way:
  // 15 against 5 + 13 = 18.
  add("POSTS DECOY", [](UserRec& u) { u.msgpost = 10; });
  add("UPLOAD KB", [](UserRec& u) { u.uk = 4000000013u; });
  add("UPLOADS", [](UserRec& u) { u.uploaded = 14; });
  add("DOWNLOAD KB", [](UserRec& u) { u.dk = 3000000015u; });
  add("DOWNLOADS", [](UserRec& u) { u.downloaded = 16; });
  add("GAMES", [](UserRec& u) { u.chainsrun = 17; });
  add("EMAIL", [](UserRec& u) { u.emailsent = 5, u.emailnet = 13; });
  add("EMAIL DECOY", [](UserRec& u) { u.emailsent = 15; });
  add("POINTS", [](UserRec& u) { u.ass_pts = 19; });
  add("BANK", [](UserRec& u) { u.banktime = 20; });
  add("GOLD", [](UserRec& u) { u.gold = 21.5f; });
  add("FILE POINTS", [](UserRec& u) { u.filepoints = 4000000022u; });
  UseAccounts(a);
  Top("R0\r255\r");
  struct Expected {
    int row;
    std::string text;
  };
  // Listed by message number, 495 to 506. E-mail comes eighth in that order but is shown on row 4.
  const Expected rows[] = {
      {3, Msg(495, std::string("LOGONS"), 11u)},
      {5, Msg(496, std::string("POSTS"), 12u)},
      {6, Msg(498, std::string("UPLOAD KB"), 4000000013ul)},
      {7, Msg(499, std::string("UPLOADS"), 14u)},
      {8, Msg(500, std::string("DOWNLOAD KB"), 3000000015ul)},
      {9, Msg(501, std::string("DOWNLOADS"), 16u)},
      {10, Msg(502, std::string("GAMES"), 17u)},
      {4, Msg(497, std::string("EMAIL"), 18u)},
      {11, Msg(503, std::string("POINTS"), 19u)},
      {12, Msg(504, std::string("BANK"), 20u)},
      {13, Msg(505, std::string("GOLD"), 21.5)},
      {14, Msg(506, std::string("FILE POINTS"), 4000000022ul)},
  };
  for (const Expected& e : rows) EXPECT_EQ(Row(e.row), Shown(e.text + " ")) << "row " << e.row;
}

// Each filter's bounds: a range counts both its ends, less and greater
// count neither.
TEST_F(TopTest, FiltersCountTheirBoundsAsTheySay) {
  // MID has the fewest logons, so it leads only when both neighbours are left out. LOW's 9 shows
  // that SL 49 was counted, and HIGH's 7 that 51 was counted and 49 was not.
  std::vector<UserRec> a = {Account("LOW", 49), Account("MID", 50), Account("HIGH", 51)};
  a[0].logons = 9;
  a[1].logons = 5;
  a[2].logons = 7;
  const struct {
    const char* keys;
    const char* leader;
    unsigned logons;
  } cases[] = {
      {"R50\r50\r", "MID", 5}, {"R49\r51\r", "LOW", 9}, {"R50\r51\r", "HIGH", 7},
      {"E50\r", "MID", 5},      {"L50\r", "LOW", 9},      {"G50\r", "HIGH", 7},
      {"L49\r", nullptr, 0},    {"G51\r", nullptr, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keys);
    UseAccounts(a);
    Top(c.keys);
    EXPECT_EQ(Row(3), Shown((c.leader ? Msg(495, std::string(c.leader), c.logons) : Msg(470)) + " "));
  }
}

struct FilterCase {
  // Becomes part of the test's name, so it must be unique and hold only letters, digits and
  // underscores.
  const char* name;
  const char* keys;
};
// Cases print as their names, so that test output is the same from build to build.
void PrintTo(const FilterCase& c, std::ostream* os) { *os << c.name; }

// TopTest already derives from the GoogleTest base class, so only the parameter interface is
// added; TestWithParam would bring in a second base.
class TopFilterTest : public TopTest, public ::testing::WithParamInterface<FilterCase> {};

// Filters that count no account leave every row at its default text.
TEST_P(TopFilterTest, FiltersThatCountNobodyShowTheDefaults) {
  // Each SL would be counted by a slightly wrong filter: 0 if L0 took its bound, 255 if G255 did,
  // and 55 if R60 to 50 swapped its ends.
  std::vector<UserRec> a = {Account("LOW", 0), Account("MID", 55), Account("TOP", 255)};
  for (UserRec& u : a) u.logons = 7;
  UseAccounts(a);
  Top(GetParam().keys);
  for (int n = 0; n < 12; ++n) {
    // Entry n is the row of default text 470 + n, so 477, the e-mail text, belongs to row 4.
    const int rows[] = {3, 5, 6, 7, 8, 9, 10, 4, 11, 12, 13, 14};
    EXPECT_EQ(Row(rows[n]), Shown(Msg(470 + n) + " ")) << GetParam().keys << " row " << rows[n];
  }
}

INSTANTIATE_TEST_SUITE_P(Top, TopFilterTest,
                         ::testing::Values(FilterCase{"RangeUpperBelowLower", "R60\r50\r"},
                                           FilterCase{"LessThanZero", "L0\r"},
                                           FilterCase{"GreaterThan255", "G255\r"}),
                         [](const ::testing::TestParamInfo<FilterCase>& info) { return std::string(info.param.name); });

TEST_F(TopTest, AnEmptyAnswerOrQuitEndsWithoutAScan) {
  UseAccounts({Account("A")});
  // R is left empty at its first bound, then at its second. No pause keys are queued, since none
  // of these answers may reach a pause.
  for (const char* keys : {"R\r", "R1\r\r", "E\r", "Q", "\x1B"}) {
    keys_.Type(keys);
    ASSERT_FALSE(Run([&] { TopUsers(); }).has_value()) << keys;
    EXPECT_EQ(keys_.pending(), 0u) << keys;
    EXPECT_NE(Row(1).find(StripColor(Msg(509, GetText(syscfg.systemname)))), 0u) << keys;
  }
}

TEST_F(TopTest, AValueOutsideZeroTo255IsRefused) {
  UseAccounts({Account("A")});
  // The x is no filter key and has to be passed over before E is taken. The refusal waits for one
  // key, not the two of a full listing.
  keys_.Type("xE300\r");
  keys_.Later();
  keys_.Type(" ");
  ASSERT_FALSE(Run([&] { TopUsers(); }).has_value());
  EXPECT_EQ(keys_.pending(), 0u);
  EXPECT_EQ(kst_test::TextAt(display_, 1, 24, 22), StripColor(Msg(485)).substr(0, 22));
}

TEST_F(TopTest, AKeyStopsTheScanAndTheResultCoversWhatWasScanned) {
  std::vector<UserRec> a(3, Account("FIRST"));
  a[0].logons = 1;
  a[1] = Account("LATER");
  a[1].logons = 50;
  UseAccounts(a);
  keys_.Type("G0\rs");  // the key waiting stops the scan after account 1
  keys_.Later();
  keys_.Type("  ");
  ASSERT_FALSE(Run([&] { TopUsers(); }).has_value());
  // Had account 2 been scanned, LATER would lead with 50.
  EXPECT_EQ(Row(3), Shown(Msg(495, std::string("FIRST"), 1u) + " "));
  const std::string log = kst_test::ReadFile(Path("KESTREL2.LOG"));
  EXPECT_NE(log.find(Msg(507, 1u)), std::string::npos);
}

TEST_F(TopTest, AFailedReadShowsItsMessageAndNoResult) {
  UseAccounts(std::vector<UserRec>(3, Account("ANY")));
  files_.FailFile(platform::FaultFiles::Op::kRead, "USER.LST", EIO);
  keys_.Type("G5\r");
  keys_.Later();
  // A failed read ends in a single pause, so one key is enough and none may be left over.
  keys_.Type(" ");
  ASSERT_FALSE(Run([&] { TopUsers(); }).has_value());
  EXPECT_EQ(keys_.pending(), 0u);
  EXPECT_NE(Row(24).find("Error reading"), std::string::npos) << Row(24);
}

}  // namespace
