// SPDX-License-Identifier: Apache-2.0
// The names index rebuild: order, ties, deleted accounts, STATUS.DAT, faults.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "kstr_ldb.h"
#include "kstr_llv.h"
#include "kstr_mne.h"
#include "kstr_rst.h"
#include "kstr_rw.h"
#include "kstr_wwv.h"
#include "names_fixture.h"
#include "platform/screen.h"

namespace kst_test {
namespace {

using Op = platform::FaultFiles::Op;

struct OrderCase {
  const char* title;
  std::vector<CraftedAccount> accounts;
  std::vector<IndexEntry> expected;
};
// Cases print as their names, so that test output is the same from build to build.
void PrintTo(const OrderCase& c, std::ostream* os) { *os << c.title; }

class ResetFilesOrder : public NamesTest, public ::testing::WithParamInterface<OrderCase> {};

TEST_P(ResetFilesOrder, ListsActiveAccountsInByteOrder) {
  const OrderCase& c = GetParam();
  WriteUserLst(c.accounts);
  EXPECT_NE(reset_files(), 0);
  EXPECT_EQ(ReadNamesLst(), c.expected);
  EXPECT_EQ(static_cast<std::size_t>(status.users), c.expected.size());
  EXPECT_EQ(UsersOnDisk(), c.expected.size());
}

const std::string kThirtyX(30, 'X');

INSTANTIATE_TEST_SUITE_P(
    Cases, ResetFilesOrder,
    ::testing::Values(
        OrderCase{"DeletedLeftOut",
                  {{"ZED"}, {"ADAM"}, {"MIKE", true}},
                  {{"ADAM", 2}, {"ZED", 1}}},
        OrderCase{"EqualNamesLaterAccountFirst",
                  {{"A1"}, {"A2"}, {"A3"}, {"SAM"}, {"B5"}, {"SAM", true}, {"C7"}, {"D8"}, {"SAM"}},
                  {{"A1", 1}, {"A2", 2}, {"A3", 3}, {"B5", 5}, {"C7", 7}, {"D8", 8},
                   {"SAM", 9}, {"SAM", 4}}},
        OrderCase{"ThreeEqualNamesInDecreasingNumbers",
                  {{"KIM"}, {"AL"}, {"KIM"}, {"KIM"}},
                  {{"AL", 2}, {"KIM", 4}, {"KIM", 3}, {"KIM", 1}}},
        // Plain byte order: blank before letters, a prefix before its
        // extensions, upper case before lower, bytes above 127 last.
        OrderCase{"BytesComparedUnsignedWithoutCaseFolding",
                  {{"adam"}, {"\xE9TIENNE"}, {"ZED"}, {"ABC"}, {"AB"}, {"A B"}},
                  {{"A B", 6}, {"AB", 5}, {"ABC", 4}, {"ZED", 3}, {"adam", 1}, {"\xE9TIENNE", 2}}},
        // Handles that agree in their first sixteen bytes and go on.
        OrderCase{"LongHandlesWithACommonStart",
                  {{"ABCDEFGHIJKLMNOPZ"}, {"ABCDEFGHIJKLMNOP"}, {"ABCDEFGHIJKLMNOPA"},
                   {"ABCDEFGHIJKLMNOPA"}, {"ABCDEFGHIJKLMNO"}, {"ABCDEFGHIJKLMNOP\xC0"},
                   {"ABCDEFGHIJKLMNOP"}},
                  {{"ABCDEFGHIJKLMNO", 5}, {"ABCDEFGHIJKLMNOP", 7}, {"ABCDEFGHIJKLMNOP", 2},
                   {"ABCDEFGHIJKLMNOPA", 4}, {"ABCDEFGHIJKLMNOPA", 3}, {"ABCDEFGHIJKLMNOPZ", 1},
                   {"ABCDEFGHIJKLMNOP\xC0", 6}}},
        OrderCase{"AllDeletedGiveAnEmptyIndex",
                  {{"ZED", true}, {"ADAM", true}},
                  {}},
        OrderCase{"NoAccountsGiveAnEmptyIndex", {}, {}},
        OrderCase{"UnterminatedNameKeepsThirtyCharacters",
                  {{std::string(31, 'X')}, {"Y"}},
                  {{kThirtyX, 1}, {"Y", 2}}}),
    [](const ::testing::TestParamInfo<OrderCase>& info) { return std::string(info.param.title); });

TEST_F(NamesTest, ResetFilesEntryIsZeroAfterTheName) {
  WriteUserLst({{std::string("BOB\0GARBAGE", 11)}});
  ASSERT_NE(reset_files(), 0);
  const std::string bytes = ReadFile(DataFile("NAMES.LST"));
  ASSERT_EQ(bytes.size(), sizeof(SmallRec));
  EXPECT_EQ(bytes.substr(0, 3), "BOB");
  EXPECT_EQ(bytes.substr(3, 28), std::string(28, '\0'));
  EXPECT_EQ(bytes.substr(31, 2), std::string("\x01\x00", 2));
}

// A handle filling its field, with the next field's bytes right behind it:
// the entry keeps thirty characters, then its terminator, then the number.
TEST_F(NamesTest, ResetFilesEntryOfAFullFieldStopsAtTheFieldsEnd) {
  WriteUserLst({{std::string(31, 'X')}});
  std::string user_lst = ReadFile(DataFile("USER.LST"));
  user_lst[kUserRecSize + sizeof(SmallRec::name)] = 'R';
  WriteFile(DataFile("USER.LST"), user_lst);
  ASSERT_NE(reset_files(), 0);
  EXPECT_EQ(ReadFile(DataFile("NAMES.LST")), std::string(30, 'X') + std::string("\0\x01\0", 3));
}

TEST_F(NamesTest, ResetFilesListsMoreAccountsThanOneDosTransferHeld) {
  // 3,000 accounts named in falling order, every tenth one deleted.
  constexpr int kAccounts = 3000;
  std::vector<CraftedAccount> accounts;
  for (int i = 1; i <= kAccounts; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "U%05d", kAccounts - i);
    accounts.push_back({name, i % 10 == 0});
  }
  WriteUserLst(accounts);
  ASSERT_NE(reset_files(), 0);
  const std::vector<IndexEntry> entries = ReadNamesLst();
  ASSERT_EQ(entries.size(), 2700u);
  EXPECT_EQ(UsersOnDisk(), 2700);
  EXPECT_EQ(entries.front(), (IndexEntry{"U00001", kAccounts - 1}));
  EXPECT_EQ(entries.back(), (IndexEntry{"U02999", 1}));
}

// Handles over every byte value but the terminator, few enough distinct
// starts that many agree far into the handle, some equal: the index is in
// byte order, equal handles with the later account first.
TEST_F(NamesTest, ResetFilesOrdersHandlesOverEveryByteValue) {
  std::vector<CraftedAccount> accounts;
  std::vector<IndexEntry> expected;
  unsigned seed = 12345;
  const auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) & 0x7FFF;
  };
  for (int i = 1; i <= 2000; ++i) {
    std::string name;
    const int length = 1 + static_cast<int>(next() % 30);
    for (int j = 0; j < length; ++j) {
      // Mostly a few bytes, so handles share long starts; now and then any.
      const unsigned pick = next();
      name += static_cast<char>(pick % 4 != 0 ? 'A' + pick % 3 : 1 + pick % 255);
    }
    if (i % 7 == 0) name = accounts[static_cast<std::size_t>(next()) % accounts.size()].name;
    accounts.push_back({name});
    expected.push_back({name, i});
  }
  std::sort(expected.begin(), expected.end(), [](const IndexEntry& a, const IndexEntry& b) {
    const int order = std::strcmp(a.name.c_str(), b.name.c_str());
    return order != 0 ? order < 0 : a.number > b.number;
  });
  WriteUserLst(accounts);
  ASSERT_NE(reset_files(), 0);
  EXPECT_EQ(ReadNamesLst(), expected);
}

// USER.LST is read in one pass: the opens and reads of a rebuild do not grow
// with the number of accounts, and the count's text is fetched once.
TEST_F(NamesTest, ResetFilesReadsUserLstInOnePass) {
  auto calls_for = [&](int accounts) {
    WriteUserLst(std::vector<CraftedAccount>(static_cast<std::size_t>(accounts), {"SAME"}));
    files_.Clear();
    EXPECT_NE(reset_files(), 0);
    return std::pair{files_.Calls(Op::kOpen), files_.Calls(Op::kRead)};
  };
  const auto few = calls_for(3);
  const auto many = calls_for(250);
  EXPECT_EQ(few, many);
}

TEST_F(NamesTest, ResetFilesShowsTheRunningCountThenBlanksIt) {
  WriteUserLst({{"A"}, {"B"}, {"C"}, {"D"}});
  // Fail the last step so the count of the last account stays on row 23.
  files_.FailFile(Op::kRename, "NAMES.LST", EIO);
  ASSERT_EQ(reset_files(), 0);
  const std::string count = kst::CheckedFormat(get_stringx(1, 361), 4);
  ASSERT_FALSE(count.empty());
  EXPECT_EQ(Row(23).substr(0, count.size()), count);
  EXPECT_EQ(platform::display().At(0, 22).attr, 0x0D);  // light magenta

  files_.Clear();
  ASSERT_NE(reset_files(), 0);
  for (int x = 0; x < 79; ++x) EXPECT_EQ(platform::display().At(x, 22).attr & 0x0F, 0) << x;
}

TEST_F(NamesTest, ResetFilesLogsItsFiguresInDebugMode) {
  WriteUserLst({{"A"}, {"B", true}, {"C"}, {"D", true}, {"E", true}});
  OkDebug = 1;
  ASSERT_NE(reset_files(), 0);
  EXPECT_TRUE(Logged("DEBUG: 2 names written, 3 deleted accounts left out"));
}

// Neither the rebuild nor start-up's look makes a missing index.
TEST_F(NamesTest, ResetFilesNeedsAnExistingNamesLst) {
  std::remove(DataFile("NAMES.LST").c_str());
  const uint16_t users = UsersOnDisk();
  EXPECT_EQ(reset_files(), 0);
  EXPECT_EQ(CheckNamesCount(), 0);
  EXPECT_FALSE(FileExist(DataPath("NAMES.LST")));
  EXPECT_EQ(UsersOnDisk(), users);
}

// Start-up's look: an index whose number of entries agrees with `users` is
// left alone, USER.LST unread (the entries here are out of order, so a
// rebuild would show); one that disagrees, or ends in a cut entry, is
// rebuilt and the log says why.
TEST_F(NamesTest, StartUpRebuildsAnIndexWhoseCountDisagreesWithStatus) {
  struct Case {
    const char* title;
    uint16_t users;
    std::size_t cut;  // bytes of a fourth entry after the three
    const char* logged;
  };
  const Case cases[] = {
      {"agrees", 3, 0, nullptr},
      {"one more in STATUS.DAT", 4, 0,
       "NAMES.LST holds 3 entries but STATUS.DAT counts 4 accounts; rebuilding NAMES.LST"},
      {"one fewer", 2, 0, "NAMES.LST holds 3 entries but STATUS.DAT counts 2 accounts; rebuilding NAMES.LST"},
      {"a cut entry", 3, 10,
       "NAMES.LST holds 3 entries and a cut one but STATUS.DAT counts 3 accounts; rebuilding NAMES.LST"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    WriteUserLst({{"ZED"}, {"ADAM"}, {"MIKE"}, {"GONE", true}});
    WriteNamesLst({{"MIKE", 3}, {"ZED", 1}, {"ADAM", 2}});
    if (c.cut > 0) {
      std::string bytes = ReadFile(DataFile("NAMES.LST"));
      WriteFile(DataFile("NAMES.LST"), bytes + bytes.substr(0, c.cut));
    }
    SetUsers(c.users);
    const std::string before = ReadFile(DataFile("NAMES.LST"));
    ClearLog();
    files_.Clear();
    EXPECT_EQ(CheckNamesCount(), 1);
    if (c.logged == nullptr) {
      EXPECT_EQ(ReadFile(DataFile("NAMES.LST")), before);
      EXPECT_EQ(files_.Calls(Op::kRead), 0);
      EXPECT_TRUE(LogLines().empty());
    } else {
      EXPECT_EQ(ReadNamesLst(), (std::vector<IndexEntry>{{"ADAM", 2}, {"MIKE", 3}, {"ZED", 1}}));
      EXPECT_EQ(UsersOnDisk(), 3);
      EXPECT_TRUE(Logged(c.logged));
    }
  }
}

// NAMES.LST kept elsewhere behind a link: the rebuild replaces that file and
// the link stays.
TEST_F(NamesTest, ResetFilesThroughALinkKeepsTheLink) {
  namespace fs = std::filesystem;
  WriteUserLst({{"ZED"}, {"ADAM"}});
  fs::create_directory(DataFile("KEPT"));
  fs::rename(DataFile("NAMES.LST"), DataFile("KEPT/NAMES.LST"));
  fs::create_symlink("KEPT/NAMES.LST", DataFile("NAMES.LST"));
  EXPECT_NE(reset_files(), 0);
  EXPECT_TRUE(fs::is_symlink(DataFile("NAMES.LST")));
  EXPECT_EQ(ReadNamesLst(), (std::vector<IndexEntry>{{"ADAM", 2}, {"ZED", 1}}));
  EXPECT_EQ(ReadFile(DataFile("KEPT/NAMES.LST")).size(), 2 * sizeof(SmallRec));
}

// An empty NAMES.LST counts 0 entries: STATUS.DAT gets 0 first, then the new
// count.  With the index write failing, only the first write is left.
TEST_F(NamesTest, ResetFilesMatchesUsersToTheOldIndexFirst) {
  WriteUserLst({{"A"}, {"B"}, {"C"}});
  WriteNamesLst({});
  SetUsers(5);
  files_.FailFile(Op::kRename, "NAMES.LST", EIO);
  EXPECT_EQ(reset_files(), 0);
  EXPECT_EQ(UsersOnDisk(), 0);

  files_.Clear();
  SetUsers(5);
  EXPECT_NE(reset_files(), 0);
  EXPECT_EQ(UsersOnDisk(), 3);
  EXPECT_EQ(ReadNamesLst().size(), 3u);
}

// STATUS.DAT that cannot be opened or read fails the rebuild before
// NAMES.LST is touched, whatever count the start-up copy holds; one that
// cannot be written fails it where it is written.
TEST_F(NamesTest, ResetFilesFailsWhenStatusDatCannotBeWritten) {
  WriteUserLst({{"A"}, {"B"}, {"C"}});
  WriteNamesLst({{"OLD", 1}});
  for (const uint16_t users : {2, 1}) {
    SCOPED_TRACE(users);
    files_.Clear();
    files_.FailFile(Op::kOpen, "STATUS.DAT", EACCES);
    SetUsers(users);
    EXPECT_EQ(reset_files(), 0);
    EXPECT_EQ(ReadNamesLst(), (std::vector<IndexEntry>{{"OLD", 1}}));
  }
  files_.Clear();
  files_.FailFile(Op::kWrite, "STATUS.DAT", EIO);
  SetUsers(1);
  EXPECT_EQ(reset_files(), 0);
  EXPECT_EQ(ReadNamesLst().size(), 3u);
  EXPECT_EQ(UsersOnDisk(), 1);
}

// A node moves STATUS.DAT's counters on while the editor runs: the rebuild
// stores its count into the record as it is now, and the counters survive.
TEST_F(NamesTest, ResetFilesKeepsTheCountersANodeMovedOn) {
  WriteUserLst({{"A"}, {"B"}, {"C"}});
  WriteNamesLst({{"OLD", 1}});
  status.users = 1;
  StatusRec node = status;
  node.callernum = 9001;
  node.callernum1 = 9001;
  node.callstoday = 7;
  node.activetoday = 33;
  node.users = 4;
  WriteFile(DataFile("STATUS.DAT"), kst_test::Bytes(node));
  ASSERT_NE(reset_files(), 0);
  node.users = 3;
  EXPECT_EQ(ReadFile(DataFile("STATUS.DAT")), kst_test::Bytes(node));
  EXPECT_EQ(+status.callernum, 9001);
}

struct WriteFault {
  const char* title;
  Op op;          // the call that fails on the temporary file
  int error;      // its errno; 0 for a short write
};
// Cases print as their names, so that test output is the same from build to build.
void PrintTo(const WriteFault& c, std::ostream* os) { *os << c.title; }

class ResetFilesWriteFault : public NamesTest, public ::testing::WithParamInterface<WriteFault> {};

// A full disk (or any failure) while the new index is written leaves the old
// NAMES.LST whole and STATUS.DAT matching it, removes the temporary file and
// fails the rebuild.
TEST_P(ResetFilesWriteFault, KeepsTheOldIndex) {
  const WriteFault& f = GetParam();
  WriteUserLst({{"NEW1"}, {"NEW2"}, {"NEW3"}, {"NEW4"}, {"NEW5"}});
  WriteNamesLst({{"OLD1", 1}, {"OLD2", 2}});
  const std::string before = ReadFile(DataFile("NAMES.LST"));
  if (f.error == 0) {
    files_.ShortWrite("NAMES.$$$", 40);
  } else {
    // A rename is known by the name it would replace.
    files_.FailFile(f.op, f.op == Op::kRename ? "NAMES.LST" : "NAMES.$$$", f.error);
  }
  EXPECT_EQ(reset_files(), 0);
  EXPECT_EQ(ReadFile(DataFile("NAMES.LST")), before);
  EXPECT_EQ(UsersOnDisk(), 2);
  EXPECT_EQ(static_cast<int>(status.users), 2);
  files_.Clear();
  EXPECT_FALSE(FileExist(DataPath("NAMES.$$$")));
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ResetFilesWriteFault,
    ::testing::Values(WriteFault{"DiskFullOnWrite", Op::kWrite, ENOSPC},
                      WriteFault{"ShortWrite", Op::kWrite, 0},
                      WriteFault{"QuotaOnWrite", Op::kWrite, EDQUOT},
                      WriteFault{"SyncFails", Op::kSync, EIO},
                      WriteFault{"TruncateFails", Op::kTruncate, EIO},
                      WriteFault{"RenameFails", Op::kRename, EACCES},
                      WriteFault{"TemporaryCannotBeMade", Op::kOpen, EROFS}),
    [](const ::testing::TestParamInfo<WriteFault>& info) { return std::string(info.param.title); });

// A temporary file another instance is writing is neither used nor removed.
TEST_F(NamesTest, ResetFilesLeavesATemporaryFileHeldElsewhere) {
  const std::string before = ReadFile(DataFile("NAMES.LST"));
  const int held = Open(DataPath("NAMES.$$$"), kModeCreate);
  ASSERT_GE(held, 0);
  EXPECT_EQ(reset_files(), 0);
  EXPECT_EQ(ReadFile(DataFile("NAMES.LST")), before);
  EXPECT_TRUE(FileExist(DataPath("NAMES.$$$")));
  platform::files().Close(held);
}

TEST_F(NamesTest, ResetFilesLogsAFullDisk) {
  files_.FailFile(Op::kWrite, "NAMES.$$$", ENOSPC);
  EXPECT_EQ(reset_files(), 0);
  EXPECT_TRUE(Logged("File error on " + DataPath("NAMES.$$$") + ": " + std::strerror(ENOSPC)));
}

TEST_F(NamesTest, ResetFilesKeepsTheModeOfNamesLst) {
  ASSERT_EQ(::chmod(DataFile("NAMES.LST").c_str(), 0604), 0);
  ASSERT_NE(reset_files(), 0);
  struct stat st;
  ASSERT_EQ(::stat(DataFile("NAMES.LST").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0604u);
}

// USER.LST that cannot be opened, measured or read gives no index at all,
// rather than an empty or a half one.
TEST_F(NamesTest, ResetFilesKeepsTheOldIndexWhenUserLstFails) {
  WriteNamesLst({{"OLD", 1}});
  const std::string before = ReadFile(DataFile("NAMES.LST"));
  for (Op op : {Op::kOpen, Op::kLength, Op::kRead}) {
    SCOPED_TRACE(static_cast<int>(op));
    files_.Clear();
    files_.FailFile(op, "USER.LST", op == Op::kOpen ? EACCES : EIO);
    EXPECT_EQ(reset_files(), 0);
    EXPECT_EQ(ReadFile(DataFile("NAMES.LST")), before);
    EXPECT_EQ(UsersOnDisk(), 1);
  }
}

// An old index whose length cannot be told is not taken for an empty one.
TEST_F(NamesTest, ResetFilesFailsWhenTheOldIndexCannotBeMeasured) {
  WriteNamesLst({{"OLD", 1}});
  const std::string before = ReadFile(DataFile("NAMES.LST"));
  const uint16_t users = UsersOnDisk();
  files_.FailFile(Op::kLength, "NAMES.LST", EIO);
  EXPECT_EQ(reset_files(), 0);
  EXPECT_EQ(ReadFile(DataFile("NAMES.LST")), before);
  EXPECT_EQ(UsersOnDisk(), users);
  EXPECT_TRUE(Logged("File error on " + DataPath("NAMES.LST") + ": " + std::strerror(EIO)));
}

}  // namespace
}  // namespace kst_test
