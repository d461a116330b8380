// SPDX-License-Identifier: Apache-2.0
// The message catalogue: both file variants, counts, numbers out of range,
// a catalogue replaced while running, full and empty records, and catalogue
// texts used as formats.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "checked_format.h"
#include "data_fixture.h"
#include "kstr_ldb.h"
#include "kstr_wwv.h"

namespace {

using kst_test::CatalogueBytes;
using kst_test::ReadFile;
using kst_test::WriteFile;

class CatalogueReaderTest : public kst_test::BbsTest {
 protected:
  std::string cwd() { return platform::processes().CurrentDir(); }
  // Writes CAT.DAT and sets it up as slot 1.
  void Install(const std::string& bytes) {
    WriteFile(Path("CAT.DAT"), bytes);
    ASSERT_EQ(set_strings_fn(1, cwd(), "CAT.DAT", 0), 0);
  }
};

TEST_F(CatalogueReaderTest, WithoutHeaderRecordsAre161BytesFromTheStart) {
  Install(CatalogueBytes({{1, "first"}, {2, "second %s"}, {595, "last"}}, 595));
  EXPECT_EQ(fileinfo[1].str_l, 161);
  EXPECT_EQ(fileinfo[1].str_o, 0);
  EXPECT_EQ(fileinfo[1].str_num, 595);
  EXPECT_STREQ(get_stringx(1, 1), "first");
  EXPECT_STREQ(get_stringx(1, 2), "second %s");
  EXPECT_STREQ(get_stringx(1, 595), "last");
  EXPECT_STREQ(get_stringx(1, 596), "");
  EXPECT_STREQ(get_stringx(1, 3), "");
}

TEST_F(CatalogueReaderTest, HeaderGivesRecordLengthAndAPartialRecordIsNotCounted) {
  std::string bytes = CatalogueBytes({{1, "one"}, {10, "ten"}}, 10, 80);
  bytes += std::string(40, 'p');  // 3 + 80 x 10 + 40 bytes
  Install(bytes);
  EXPECT_EQ(fileinfo[1].str_l, 80);
  EXPECT_EQ(fileinfo[1].str_o, 3);
  EXPECT_EQ(fileinfo[1].str_num, 10);
  EXPECT_STREQ(get_stringx(1, 1), "one");
  EXPECT_STREQ(get_stringx(1, 10), "ten");
  EXPECT_STREQ(get_stringx(1, 11), "");
}

TEST_F(CatalogueReaderTest, WrongSlotsAndNumbersGiveEmptyTexts) {
  Install(CatalogueBytes({{1, "one"}}, 5));
  EXPECT_STREQ(get_stringx(1, 1), "one");
  EXPECT_STREQ(get_stringx(1, 0), "");
  EXPECT_STREQ(get_stringx(1, -3), "");
  EXPECT_STREQ(get_stringx(2, 5), "");
  EXPECT_STREQ(get_stringx(-1, 1), "");
  EXPECT_STREQ(get_stringx(0, 1), "");  // slot 0 is never set up
  EXPECT_EQ(set_strings_fn(2, cwd(), "CAT.DAT", 0), -1);
}

TEST_F(CatalogueReaderTest, SetUpOfAMissingFileLeavesTheSlotEmpty) {
  Install(CatalogueBytes({{1, "one"}}, 5));
  EXPECT_EQ(set_strings_fn(1, cwd(), "MISSING.DAT", 1), -1);
  EXPECT_TRUE(fileinfo[1].fn.empty());
  EXPECT_EQ(fileinfo[1].allowwrite, 0);
  EXPECT_STREQ(get_stringx(1, 1), "");
}

TEST_F(CatalogueReaderTest, FolderIsJoinedWithABackslashOnlyWhenItLacksOne) {
  Install(CatalogueBytes({{1, "one"}}, 1));
  EXPECT_EQ(fileinfo[1].fn, cwd() + "\\CAT.DAT");
  ASSERT_EQ(set_strings_fn(1, cwd() + "\\", "CAT.DAT", 0), 0);
  EXPECT_EQ(fileinfo[1].fn, cwd() + "\\CAT.DAT");
  ASSERT_EQ(set_strings_fn(1, "", "CAT.DAT", 0), 0);  // the current folder
  EXPECT_EQ(fileinfo[1].fn, "CAT.DAT");
  EXPECT_STREQ(get_stringx(1, 1), "one");
}

TEST_F(CatalogueReaderTest, FileIsNeverHeldOpen) {
  Install(CatalogueBytes({{1, "one"}}, 3));
  EXPECT_EQ(fileinfo[1].str_f, -1);
  get_stringx(1, 1);
  EXPECT_EQ(fileinfo[1].str_f, -1);
  EXPECT_EQ(files_.Calls(platform::FaultFiles::Op::kOpen),
            files_.Calls(platform::FaultFiles::Op::kClose));
}

// A run of texts fetched at once is what fetching each gives, also where
// the run reaches outside the catalogue, with one open that is closed again.
TEST_F(CatalogueReaderTest, ARunOfTextsIsWhatEachFetchGives) {
  std::string full(79, 'F');  // a record with no terminator of its own
  Install(CatalogueBytes({{1, "one"}, {2, "two %s"}, {4, full}, {6, "six"}}, 6, 79));
  for (const auto& [first, count] : std::vector<std::pair<int, int>>{{1, 6}, {-1, 4}, {3, 2}, {5, 4}, {7, 2}}) {
    const int opens = files_.Calls(platform::FaultFiles::Op::kOpen);
    const std::vector<std::string> run = get_stringsx(1, first, count);
    EXPECT_LE(files_.Calls(platform::FaultFiles::Op::kOpen), opens + 1);
    ASSERT_EQ(run.size(), static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) EXPECT_EQ(run[static_cast<std::size_t>(i)], get_stringx(1, first + i)) << first + i;
  }
  EXPECT_EQ(fileinfo[1].str_f, -1);
  EXPECT_EQ(get_stringsx(2, 1, 2), (std::vector<std::string>{"", ""}));
}

TEST_F(CatalogueReaderTest, DeletedWhileRunningGivesEmptyTextsUntilPutBack) {
  const std::string bytes = CatalogueBytes({{1, "one"}, {2, "two"}}, 2);
  Install(bytes);
  std::filesystem::remove(Path("CAT.DAT"));
  EXPECT_STREQ(get_stringx(1, 1), "");
  EXPECT_STREQ(get_stringx(1, 2), "");
  WriteFile(Path("CAT.DAT"), bytes);
  EXPECT_STREQ(get_stringx(1, 2), "two");
}

TEST_F(CatalogueReaderTest, GrowingCatalogueIsSeenAfterTheNextOpen) {
  Install(CatalogueBytes({{1, "one"}}, 1));
  WriteFile(Path("CAT.DAT"), CatalogueBytes({{1, "one"}, {2, "two"}}, 2));
  // The count is that of the last open: text 2 is out of range until a fetch
  // has opened the grown file.
  EXPECT_STREQ(get_stringx(1, 2), "");
  EXPECT_STREQ(get_stringx(1, 1), "one");
  EXPECT_STREQ(get_stringx(1, 2), "two");
}

TEST_F(CatalogueReaderTest, TruncatedCatalogueGivesWhatIsLeftNeverAnOldText) {
  Install(CatalogueBytes({{1, "one"}, {3, "three"}}, 3));
  EXPECT_STREQ(get_stringx(1, 1), "one");
  // Text 3 is still counted from the last open; 2 bytes of it are left.
  std::filesystem::resize_file(Path("CAT.DAT"), 161 * 2 + 2);
  EXPECT_STREQ(get_stringx(1, 3), "th");
  // The last open counted 2 texts, so text 3 is now out of range; text 2
  // survives, and when it too is cut away nothing of "one" shows through.
  EXPECT_STREQ(get_stringx(1, 3), "");
  EXPECT_STREQ(get_stringx(1, 1), "one");
  std::filesystem::resize_file(Path("CAT.DAT"), 161);
  EXPECT_STREQ(get_stringx(1, 2), "");
}

TEST_F(CatalogueReaderTest, RecordFilledToTheBrimYieldsItsWholeLength) {
  Install(CatalogueBytes({{1, std::string(161, 'Y')}}, 1));
  EXPECT_EQ(std::string(get_stringx(1, 1)), std::string(161, 'Y'));
  Install(CatalogueBytes({{1, std::string(255, 'X')}}, 1, 255));
  EXPECT_EQ(std::string(get_stringx(1, 1)), std::string(255, 'X'));
  // A shorter catalogue set up after a longer one still ends at its record.
  Install(CatalogueBytes({{1, std::string(80, 'Z')}}, 1, 80));
  EXPECT_EQ(std::string(get_stringx(1, 1)), std::string(80, 'Z'));
}

TEST_F(CatalogueReaderTest, ZeroRecordLengthGivesOnlyEmptyTexts) {
  Install(std::string("\xFF\xFF\x00", 3) + std::string(500, 'a'));
  EXPECT_EQ(fileinfo[1].str_l, 0);
  EXPECT_EQ(fileinfo[1].str_num, 0);
  EXPECT_STREQ(get_stringx(1, 1), "");
  EXPECT_STREQ(get_stringx(1, 2), "");
}

TEST_F(CatalogueReaderTest, TinyFilesAreTheVariantWithoutHeader) {
  Install(std::string("\xFF", 1));
  EXPECT_EQ(fileinfo[1].str_l, 161);
  EXPECT_EQ(fileinfo[1].str_num, 0);
  EXPECT_STREQ(get_stringx(1, 1), "");
}

TEST_F(CatalogueReaderTest, HostileTextsAreShownUnformatted) {
  Install(CatalogueBytes({{1, "%s%s%s%n"}, {2, "%d"}, {3, "%s has %d calls"},
                          {4, std::string(160, '%')}},
                         4));
  EXPECT_EQ(kst::CheckedFormat(get_stringx(1, 1), "x"), "%s%s%s%n");
  EXPECT_EQ(kst::CheckedFormat(get_stringx(1, 2), "text"), "%d");
  EXPECT_EQ(kst::CheckedFormat(get_stringx(1, 3), "ALICE", 3), "ALICE has 3 calls");
  EXPECT_EQ(kst::CheckedFormat(get_stringx(1, 3), 3, "ALICE"), "%s has %d calls");
  EXPECT_EQ(kst::CheckedFormat(get_stringx(1, 4)), std::string(80, '%'));
}

}  // namespace
