// SPDX-License-Identifier: Apache-2.0
// The duplicate comparison: its report against a straightforward pairwise
// comparison, the range and path dialogue, append, the stop by key and the
// viewer.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "checked_format.h"
#include "data_fixture.h"
#include "harness.h"
#include "kestrel2.h"
#include "kstr_ldb.h"
#include "kstr_mne.h"
#include "kstr_msc.h"
#include "kstr_rw.h"
#include "kstr_wwv.h"
#include "duplicate_report_oracle.h"
#include "screen_helpers.h"

namespace {

class CompareTest : public kst_test::BbsTest {
 protected:
  void SetUp() override {
    BbsTest::SetUp();
    StartProgram();
  }

  void UseAccounts(const std::vector<UserRec>& accounts) {
    kst_test::UseAccounts(Path("DATA/USER.LST"), accounts);
    accounts_ = accounts;
  }

  // Accounts whose fields come from small pools, empty texts among them, so
  // that many fields are equal; every fifth account is deleted.
  void UseManyEqualAccounts(int count) {
    const char* names[] = {"", "Ann Lee", "Bo Ek", "Ann Lee "};
    const char* streets[] = {"", "1 Main St", "2 Elm Rd"};
    const char* phones[] = {"", "555-1234", "555-9999", "555-1234 "};
    std::vector<UserRec> a;
    uint32_t seed = 12345;
    const auto pick = [&seed](int n) {
      seed = seed * 1103515245u + 12345u;
      return static_cast<int>((seed >> 16) % static_cast<uint32_t>(n));
    };
    for (int i = 0; i < count; ++i) {
      UserRec u{};
      SetText(u.name, "USER" + std::to_string(i + 1));
      SetText(u.realname, names[pick(4)]);
      SetText(u.street, streets[pick(3)]);
      SetText(u.phone, phones[pick(4)]);
      SetText(u.dataphone, phones[pick(4)]);
      if (i % 5 == 4) u.inact = kInactDeleted;
      a.push_back(u);
    }
    UseAccounts(a);
  }

  // The report a comparison of every pair from `start` to `finish` gives.
  std::string PairwiseReport(int start, int finish) const {
    const std::size_t count = static_cast<std::size_t>(finish - start + 1);
    return kst_test::PairwiseDuplicateReport(std::span(accounts_).subspan(start - 1, count), start);
  }

  // Runs the comparison: `dialogue` answers the prompts, N declines the viewer.
  void RunCompare(std::string_view dialogue, std::string_view after = "N") {
    keys_.Type(dialogue);
    keys_.Later();
    keys_.Type(after);
    ASSERT_FALSE(Run([&] { Compare(); }).has_value());
    EXPECT_EQ(keys_.pending(), 0u);
  }

  std::string ReportFile() const { return kst_test::ReadFile(Path("GFILES/KSTR2.DUP")); }

  std::vector<UserRec> accounts_;
};

TEST_F(CompareTest, TheReportIsThatOfEveryPairInOrder) {
  UseManyEqualAccounts(60);
  RunCompare("\r\r\r");
  EXPECT_EQ(ReportFile(), PairwiseReport(1, 60));
}

TEST_F(CompareTest, APartOfTheRangeComparesOnlyItsOwnPairs) {
  UseManyEqualAccounts(30);
  RunCompare("7\r\x1B" "19\r\r");
  EXPECT_EQ(ReportFile(), PairwiseReport(7, 19));
}

TEST_F(CompareTest, TwoEmptyStreetsAndASharedVoiceNumberGiveTwoLines) {
  UserRec a{}, b{};
  SetText(a.realname, "Ann");
  SetText(b.realname, "Bob");
  SetText(a.phone, "555-1111");
  SetText(b.phone, "555-1111");
  SetText(a.dataphone, "1");
  SetText(b.dataphone, "2");
  b.inact = kInactDeleted;
  UseAccounts({a, b});
  RunCompare("\r\r\r");
  const std::string report = ReportFile();
  const std::string street = kst::CheckedFormat(get_stringx(1, 407), std::string(get_stringx(1, 408)),
                                                std::string(), 1, " ", std::string(), 2, "* ");
  const std::string voice = kst::CheckedFormat(get_stringx(1, 407), std::string(get_stringx(1, 409)),
                                               std::string("555-1111"), 1, " ", std::string("555-1111"), 2, "* ");
  EXPECT_NE(report.find(street + voice), std::string::npos) << report;
  EXPECT_EQ(report, PairwiseReport(1, 2));
}

TEST_F(CompareTest, StartEqualToFinishComparesNothing) {
  UseManyEqualAccounts(5);
  RunCompare("3\r\x1B" "3\r\r");
  EXPECT_EQ(ReportFile(), PairwiseReport(3, 3));
  EXPECT_NE(ReportFile().find(kst::CheckedFormat(get_stringx(1, 417), 0u)), std::string::npos);
}

TEST_F(CompareTest, NumbersOutOfRangeFallBackAfterTheirMessages) {
  UseManyEqualAccounts(8);
  // Start 0 -> message 395 and a key, then 1; finish 99 -> message 397 and a
  // key, then the last account.
  RunCompare("0\r \x1B" "99\r \r");
  EXPECT_EQ(ReportFile(), PairwiseReport(1, 8));
  // A finish below the start is replaced by the last account.
  RunCompare("5\r\x1B" "3\r \rO");
  EXPECT_EQ(ReportFile(), PairwiseReport(5, 8));
}

TEST_F(CompareTest, QuitAtTheStartOrAtThePathWritesNothing) {
  UseManyEqualAccounts(4);
  keys_.Type("Q\r");
  ASSERT_FALSE(Run([&] { Compare(); }).has_value());
  keys_.Type("\r\r\x1BQUIT\r");
  ASSERT_FALSE(Run([&] { Compare(); }).has_value());
  EXPECT_EQ(keys_.pending(), 0u);
  EXPECT_FALSE(std::filesystem::exists(Path("GFILES/KSTR2.DUP")));
}

TEST_F(CompareTest, AppendAddsASecondReportHeaderIncluded) {
  UseManyEqualAccounts(6);
  RunCompare("\r\r\r");
  RunCompare("\r\r\rxA");
  EXPECT_EQ(ReportFile(), PairwiseReport(1, 6) + PairwiseReport(1, 6));
}

TEST_F(CompareTest, AKeyStopsAfterTheRowOfTheCurrentFirstAccount) {
  UseManyEqualAccounts(20);
  keys_.Type("\r\r\rs");  // waiting from the first row on
  keys_.Later();
  keys_.Type("N");
  ASSERT_FALSE(Run([&] { Compare(); }).has_value());
  EXPECT_EQ(keys_.pending(), 0u);
  // Exactly the matches of account 1's row: the pairwise report of the
  // range without the pairs that start later.
  std::string expected = PairwiseReport(1, 20);
  std::string lines;
  std::size_t at = 0;
  for (std::size_t end; (end = expected.find('\n', at)) != std::string::npos; at = end + 1) {
    const std::string line = expected.substr(at, end - at + 1);
    const bool pair = line.find(": ") == 11 && line.find("#") != std::string::npos;
    if (!pair || line.find("  #1 ") != std::string::npos || line.find("  #1* ") != std::string::npos) {
      lines += line;
    }
  }
  const std::string report = ReportFile();
  const std::size_t totals = report.find(get_stringx(1, 416));
  ASSERT_NE(totals, std::string::npos);
  EXPECT_EQ(report.substr(0, report.find(kst::CheckedFormat(get_stringx(1, 412), 0u).substr(0, 10))),
            lines.substr(0, lines.find(kst::CheckedFormat(get_stringx(1, 412), 0u).substr(0, 10))));
  EXPECT_NE(kst_test::ReadFile(Path("KESTREL2.LOG")).find(kst::CheckedFormat(get_stringx(1, 411), 1, 20)),
            std::string::npos);
}

TEST_F(CompareTest, TheViewerPagesTheReportAndReturnsToACleanScreen) {
  UseManyEqualAccounts(3);
  std::string old;
  for (int i = 1; i <= 30; ++i) old += "line " + std::to_string(i) + "\n";
  kst_test::WriteFile(Path("GFILES/KSTR2.DUP"), old);
  // The appended report makes 41 lines: one pause after 23, one at the end.
  keys_.Type("\r\r\rA");
  keys_.Later();
  keys_.Type("Y");
  keys_.Later();
  keys_.Type(" ");
  keys_.Later();
  keys_.Type(" ");
  ASSERT_FALSE(Run([&] { Compare(); }).has_value());
  EXPECT_EQ(keys_.pending(), 0u);
  EXPECT_EQ(kst_test::TextAt(display_, 1, 1, 80), std::string(80, ' '));
}

TEST_F(CompareTest, AccountsAboveNineThousandNineHundredNinetyNineCanBeNamed) {
  UseManyEqualAccounts(10002);
  RunCompare("10000\r\r\r");
  EXPECT_EQ(ReportFile(), PairwiseReport(10000, 10002));
}

TEST_F(CompareTest, CountersDoNotWrapAtSixteenBits) {
  // 363 accounts of one real name: 65,703 equal pairs.
  std::vector<UserRec> a;
  for (int i = 1; i <= 363; ++i) {
    UserRec u{};
    SetText(u.realname, "Same Name");
    SetText(u.street, std::to_string(i) + " Main St");
    SetText(u.phone, "555-" + std::to_string(1000 + i));
    SetText(u.dataphone, "556-" + std::to_string(1000 + i));
    a.push_back(u);
  }
  UseAccounts(a);
  RunCompare("\r\r\r");
  const std::string report = ReportFile();
  EXPECT_NE(report.find(kst::CheckedFormat(get_stringx(1, 412), 65703u)), std::string::npos);
  EXPECT_NE(report.find(kst::CheckedFormat(get_stringx(1, 417), 65703u)), std::string::npos);
}

TEST_F(CompareTest, TheUserFileIsReadWhileAnotherOpenerHoldsItsLock) {
  UseManyEqualAccounts(12);
  // A node holding USER.LST for exclusive use does not keep the comparison
  // out: it opens shared and takes no lock.
  const int node = platform::RealFiles().Open(Path("DATA/USER.LST"), platform::kOpenRead | platform::kOpenWrite);
  ASSERT_GE(node, 0);
  ASSERT_EQ(platform::RealFiles().LockExclusive(node), 0);
  RunCompare("\r\r\r");
  platform::RealFiles().Close(node);
  EXPECT_EQ(ReportFile(), PairwiseReport(1, 12));
}

TEST_F(CompareTest, AFailedReadEndsTheReportAfterItsHeaderAndShowsWhy) {
  UseManyEqualAccounts(6);
  files_.FailFile(platform::FaultFiles::Op::kRead, "USER.LST", EIO);
  RunCompare("\r\r\r", " ");
  const std::string report = ReportFile();
  EXPECT_EQ(report.find(get_stringx(1, 416)), std::string::npos) << report;
  EXPECT_NE(kst_test::TextAt(display_, 1, 24, 80).find("Error reading"), std::string::npos);
}

}  // namespace
