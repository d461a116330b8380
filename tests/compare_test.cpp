// SPDX-License-Identifier: Apache-2.0
// The duplicate comparison: its report against a straightforward pairwise
// comparison, the range and path dialogue, append, the stop by key and the
// viewer.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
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

  // Record 0 of the file is no account, so account n lies at accounts_[n - 1].
  void UseAccounts(const std::vector<UserRec>& accounts) {
    kst_test::UseAccounts(Path("DATA/USER.LST"), accounts);
    accounts_ = accounts;
  }

  // Accounts whose fields come from small pools, empty texts among them, so
  // that many fields are equal; every fifth account is deleted.
  void UseManyEqualAccounts(int count) {
    const char* names[] = {"", "Ann Lee", "Bo Ek", "Ann Lee "};
    const char* streets[] = {"", "1 Main St", "2 Elm Rd"};
    // The entry with a trailing blank must count as different from its twin: the texts are
    // compared whole, without trimming.
    const char* phones[] = {"", "555-1234", "555-9999", "555-1234 "};
    std::vector<UserRec> a;
    // A fixed seed gives the same accounts on each run, so a failure can be repeated.
    uint32_t seed = 12345;
    const auto pick = [&seed](int n) {
      seed = seed * 1103515245u + 12345u;
      // The high half is used because the low bits of such a generator repeat after very few
      // steps.
      return static_cast<int>((seed >> 16) % static_cast<uint32_t>(n));
    };
    for (int i = 0; i < count; ++i) {
      UserRec u{};
      SetText(u.name, "USER" + std::to_string(i + 1));
      SetText(u.realname, names[pick(4)]);
      SetText(u.street, streets[pick(3)]);
      SetText(u.phone, phones[pick(4)]);
      SetText(u.dataphone, phones[pick(4)]);
      // i counts from 0, so i = 4 marks account 5, then 10, 15 and so on. Deleted accounts still
      // take part and only get a mark in the report.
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
    // A key already waiting stops the comparison, as the test with the early "s" shows, so the
    // viewer's answer is held back until after the dialogue.
    keys_.Later();
    keys_.Type(after);
    // A fatal assertion here leaves only this helper; the calling test goes on to its own checks.
    ASSERT_FALSE(Run([&] { Compare(); }).has_value());
    EXPECT_EQ(keys_.pending(), 0u);
  }

  std::string ReportFile() const { return kst_test::ReadFile(Path("GFILES/KSTR2.DUP")); }

  std::vector<UserRec> accounts_;
};

TEST_F(CompareTest, TheReportIsThatOfEveryPairInOrder) {
  UseManyEqualAccounts(60);
  // The three Enters accept the first account, the last account and the offered path,
  // GFILES/KSTR2.DUP.
  RunCompare("\r\r\r");
  EXPECT_EQ(ReportFile(), PairwiseReport(1, 60));
}

TEST_F(CompareTest, APartOfTheRangeComparesOnlyItsOwnPairs) {
  UseManyEqualAccounts(30);
  // The literal is split because \x1B19 would be read as one long hex escape. Accounts 7 to 19 are
  // 13 accounts, hence 78 pairs, and both ends of the range belong to it.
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
  // The names and data numbers differ, so only street and voice match. Searching for the two lines
  // joined proves that they are adjacent and in this order; the "* " comes from the second account
  // being deleted.
  const std::string street = kst::CheckedFormat(get_stringx(1, 407), std::string(get_stringx(1, 408)),
                                                std::string(), 1, " ", std::string(), 2, "* ");
  const std::string voice = kst::CheckedFormat(get_stringx(1, 407), std::string(get_stringx(1, 409)),
                                               std::string("555-1111"), 1, " ", std::string("555-1111"), 2, "* ");
  EXPECT_NE(report.find(street + voice), std::string::npos) << report;
  EXPECT_EQ(report, PairwiseReport(1, 2));
}

// Texts are compared up to a full field's last byte before the terminator
// slot: two streets that differ only in the slot of unterminated fields are
// equal; two that differ in the last byte before it are not.
TEST_F(CompareTest, AFullFieldIsComparedToItsLastByteAndNoFurther) {
  std::vector<UserRec> a(6);
  for (std::size_t i = 0; i < a.size(); ++i) {
    const std::string n = std::to_string(i + 1);
    SetText(a[i].realname, "Name " + n);
    SetText(a[i].street, "Street " + n);
    SetText(a[i].phone, "555-000" + n);
    SetText(a[i].dataphone, "555-100" + n);
  }
  std::memcpy(a[0].street, (std::string(30, 'S') + "A").data(), sizeof a[0].street);
  std::memcpy(a[1].street, (std::string(30, 'S') + "B").data(), sizeof a[1].street);
  SetText(a[2].street, std::string(29, 'T') + "C");
  SetText(a[3].street, std::string(29, 'T') + "D");
  std::memcpy(a[4].dataphone, "555-123-4567x", sizeof a[4].dataphone);
  std::memcpy(a[5].dataphone, "555-123-4567y", sizeof a[5].dataphone);
  UseAccounts(a);
  RunCompare("\r\r\r");
  const std::string report = ReportFile();
  const auto line = [](int label, const std::string& a_value, int a_number, const std::string& b_value,
                       int b_number) {
    return kst::CheckedFormat(get_stringx(1, 407), std::string(get_stringx(1, label)), a_value, a_number, " ",
                              b_value, b_number, " ");
  };
  EXPECT_NE(report.find(line(408, std::string(30, 'S'), 1, std::string(30, 'S'), 2)), std::string::npos)
      << report;
  EXPECT_NE(report.find(line(410, "555-123-4567", 5, "555-123-4567", 6)), std::string::npos) << report;
  EXPECT_EQ(report.find(std::string(29, 'T') + " "), std::string::npos) << report;
  EXPECT_EQ(report.find(std::string(29, 'T') + "C"), std::string::npos) << report;
}

// Values beyond ASCII (the BBS's code page) are padded and cut as the
// formatter counts them, in every line of a value matched many times.
TEST_F(CompareTest, ValuesBeyondAsciiGiveTheLinesOfEveryPair) {
  std::vector<UserRec> a(5);
  for (std::size_t i = 0; i < a.size(); ++i) {
    SetText(a[i].realname, "J\x81rgen M\x94ller");
    SetText(a[i].street, i % 2 == 0 ? "\xC3\xA9t\xC3\xA9 Street" : "Main Street");
    SetText(a[i].phone, "555-0000");
    SetText(a[i].dataphone, "\x80" + std::to_string(i % 2));
  }
  a[2].inact = kInactDeleted;
  UseAccounts(a);
  RunCompare("\r\r\r");
  EXPECT_EQ(ReportFile(), PairwiseReport(1, 5));
}

TEST_F(CompareTest, StartEqualToFinishComparesNothing) {
  UseManyEqualAccounts(5);
  // With 3 as both ends there is no second account to pair, yet the header and the zero totals are
  // still written.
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
  // QUIT is typed at the path after ESC. No viewer question follows in either run, so no key is
  // scripted for one.
  keys_.Type("\r\r\x1BQUIT\r");
  ASSERT_FALSE(Run([&] { Compare(); }).has_value());
  EXPECT_EQ(keys_.pending(), 0u);
  EXPECT_FALSE(std::filesystem::exists(Path("GFILES/KSTR2.DUP")));
}

TEST_F(CompareTest, AppendAddsASecondReportHeaderIncluded) {
  UseManyEqualAccounts(6);
  RunCompare("\r\r\r");
  // The file now exists, so one more question follows the path. The x is no answer to it and is
  // passed over; A appends, where O in the range test replaces the old report.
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
    // A match line is recognised by ": " at column 11 together with a "#"; header and totals lines
    // fail this and are kept.
    const bool pair = line.find(": ") == 11 && line.find("#") != std::string::npos;
    // The blank or star after the number is part of the search, so that #10 to #19 are not taken
    // for #1.
    if (!pair || line.find("  #1 ") != std::string::npos || line.find("  #1* ") != std::string::npos) {
      lines += line;
    }
  }
  const std::string report = ReportFile();
  const std::size_t totals = report.find(get_stringx(1, 416));
  ASSERT_NE(totals, std::string::npos);
  // Both texts are cut at the first ten characters of message 412, because the totals of a stopped
  // run differ from those of the full range.
  EXPECT_EQ(report.substr(0, report.find(kst::CheckedFormat(get_stringx(1, 412), 0u).substr(0, 10))),
            lines.substr(0, lines.find(kst::CheckedFormat(get_stringx(1, 412), 0u).substr(0, 10))));
  EXPECT_NE(kst_test::ReadFile(Path("KESTREL2.LOG")).find(kst::CheckedFormat(get_stringx(1, 411), 1, 20)),
            std::string::npos);
}

TEST_F(CompareTest, TheViewerPagesTheReportAndReturnsToACleanScreen) {
  // The 30 old lines and the appended report make 41: 23 are shown before the first space, the
  // other 18 before the second.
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
  // Only 10000 to 10002 are compared, three pairs, so the large file costs little while the start
  // still needs five digits.
  RunCompare("10000\r\r\r");
  EXPECT_EQ(ReportFile(), PairwiseReport(10000, 10002));
}

TEST_F(CompareTest, CountersDoNotWrapAtSixteenBits) {
  // 363 accounts of one real name: 65,703 equal pairs.
  std::vector<UserRec> a;
  // 363 * 362 / 2 = 65,703, and 362 accounts would give only 65,341, below the 16-bit limit. A
  // wrapped counter would show 167. The other fields are unique per account, so the grand total
  // equals the name count.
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
  // Without a lock really held the test would prove nothing, so both the open and the lock are
  // asserted first.
  ASSERT_EQ(platform::RealFiles().LockExclusive(node), 0);
  RunCompare("\r\r\r");
  platform::RealFiles().Close(node);
  EXPECT_EQ(ReportFile(), PairwiseReport(1, 12));
}

TEST_F(CompareTest, AFailedReadWritesNoReportAndShowsWhy) {
  UseManyEqualAccounts(6);
  kst_test::WriteFile(Path("GFILES/KSTR2.DUP"), "the old report\n");
  files_.FailFile(platform::FaultFiles::Op::kRead, "USER.LST", EIO);
  RunCompare("\r\r\rO", " ");
  EXPECT_EQ(ReportFile(), "the old report\n");
  EXPECT_FALSE(std::filesystem::exists(Path("GFILES/KSTR2.DUP.$$$")));
  EXPECT_NE(kst_test::TextAt(display_, 1, 24, 80).find("Error reading"), std::string::npos);
}

// The report never replaces a file of the BBS or the editor, however it is
// named: another spelling, a symbolic or a hard link are the same file.
TEST_F(CompareTest, AReportOverAFileOfTheBbsIsRefused) {
  UseManyEqualAccounts(4);
  std::filesystem::create_symlink(Path("DATA/SMW.DAT"), Path("GFILES/LINK.DUP"));
  std::filesystem::create_hard_link(Path("DATA/USER.LST"), Path("GFILES/HARD.DUP"));
  // The installed manual the editor falls back on is its own file too.
  std::filesystem::create_directory(Path("SHARE"));
  kst_test::WriteFile(Path("SHARE/KSTDOC.CLR"), "the manual");
  processes_.SetInstalledDataDir(Path("SHARE"));
  const struct {
    const char* typed;
    const char* file;  // the file that must stay as it is
  } cases[] = {
      {"DATA\\SMW.DAT", "DATA/SMW.DAT"},
      {"DATA\\..\\DATA\\SMW.DAT", "DATA/SMW.DAT"},
      {"GFILES\\LINK.DUP", "DATA/SMW.DAT"},
      {"GFILES\\HARD.DUP", "DATA/USER.LST"},
      {"CONFIG.DAT", "CONFIG.DAT"},
      {"KST.INI", "KST.INI"},
      {"KESTREL2.DAT", "KESTREL2.DAT"},
      {"MSGS\\EMAIL.DAT", "MSGS/EMAIL.DAT"},
      {"DATA\\EMAIL.DAT", "DATA/EMAIL.DAT"},
      {"SHARE\\KSTDOC.CLR", "SHARE/KSTDOC.CLR"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    const std::string before = kst_test::ReadFile(Path(c.file));
    RunCompare(std::string("\r\r\x1B") + c.typed + "\rO", " ");
    EXPECT_TRUE(kst_test::ReadFile(Path(c.file)) == before);
    const std::string row = kst_test::TextAt(display_, 1, 24, 80);
    EXPECT_NE(row.find(c.typed), std::string::npos) << row;
    EXPECT_NE(row.find("file of the BBS or the editor"), std::string::npos) << row;
  }
  EXPECT_TRUE(std::filesystem::is_symlink(Path("GFILES/LINK.DUP")));
}

// A report that cannot be written whole (a full disk) leaves the old one,
// says so on row 24 with the file and the reason, and is not offered.
TEST_F(CompareTest, AFailedReportWriteIsShownAndTheReportNotOffered) {
  UseManyEqualAccounts(6);
  using Op = platform::FaultFiles::Op;
  for (const Op op : {Op::kWriteText, Op::kFlushText, Op::kCloseText}) {
    SCOPED_TRACE(static_cast<int>(op));
    kst_test::WriteFile(Path("GFILES/KSTR2.DUP"), "the old report\n");
    files_.Clear();
    files_.FailFile(op, "KSTR2.DUP", ENOSPC);
    files_.FailFile(op, "KSTR2.DUP.$$$", ENOSPC);
    // The key after the question is the failure's: no viewer question.
    RunCompare("\r\r\rO", " ");
    files_.Clear();
    EXPECT_EQ(ReportFile(), "the old report\n");
    const std::string row = kst_test::TextAt(display_, 1, 24, 80);
    EXPECT_NE(row.find("KSTR2.DUP: " + std::string(std::strerror(ENOSPC))), std::string::npos) << row;
    EXPECT_FALSE(std::filesystem::exists(Path("GFILES/KSTR2.DUP.$$$")));
  }
}

// Reports are readable by their owner alone, a replaced one included.
TEST_F(CompareTest, TheReportIsReadableByItsOwnerOnly) {
  UseManyEqualAccounts(4);
  RunCompare("\r\r\r");
  struct stat st {};
  ASSERT_EQ(::stat(Path("GFILES/KSTR2.DUP").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ::chmod(Path("GFILES/KSTR2.DUP").c_str(), 0644);
  RunCompare("\r\r\rA");
  ASSERT_EQ(::stat(Path("GFILES/KSTR2.DUP").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(ReportFile(), PairwiseReport(1, 4) + PairwiseReport(1, 4));
}

}  // namespace
