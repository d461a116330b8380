// SPDX-License-Identifier: Apache-2.0
// Host data access: CONFIG.DAT and STATUS.DAT, accounts of USER.LST and
// their terminators, the language names and their fatal paths, quick-scan
// blocks.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "data_fixture.h"
#include "kestrel2.h"
#include "kstr_ldb.h"
#include "kstr_wwv.h"
#include "kstr_rw.h"

namespace {

using kst_test::Bytes;
using kst_test::ReadFile;
using kst_test::WriteFile;
using Lines = std::vector<std::string>;
using Op = platform::FaultFiles::Op;

// Starts each test with the basic board files in place, the three record files removed and the log
// empty, so a test can compare the whole log with an exact list of lines.
class RwTest : public kst_test::DataTest {
 protected:
  void SetUp() override {
    DataTest::SetUp();
    WriteBbsBasics();
    // These tests build the account, language and quick-scan files they need.
    for (const char* name : {"USER.LST", "LANGUAGE.DAT", "USER.QSC"}) {
      // Removing a file that does not exist only returns false, so the loop works whether or not
      // the basics wrote it.
      std::filesystem::remove(Path(std::string("DATA/") + name));
    }
    // Cleared last, or a line logged during set-up would show up in every exact log comparison.
    ClearLog();
  }
};

// The two settings are checked first to show that set-up really loaded CONFIG.DAT. A missing file
// and a cut one then fail with different log lines.
TEST_F(RwTest, ConfigMissingOrShortIsLoggedAndFails) {
  EXPECT_EQ(GetText(syscfg.datadir), "DATA\\");
  EXPECT_EQ(+syscfg.qscn_len, 20);
  std::filesystem::remove(Path("CONFIG.DAT"));
  EXPECT_EQ(ReadConfigDat(), 0);
  EXPECT_EQ(LogLines(), (Lines{"Could not find CONFIG.DAT -- please run from main BBS directory!"}));
  ConfigRec shorter{};
  SetText(shorter.newuserpw, "SECRET");
  // The first 100 bytes of a valid record: the read has to compare the count it got with the full
  // size, since the bytes that did arrive look normal.
  WriteFile(Path("CONFIG.DAT"), Bytes(shorter).substr(0, 100));
  ClearLog();
  EXPECT_EQ(ReadConfigDat(), 0);
  EXPECT_EQ(LogLines(), (Lines{"Short read on CONFIG.DAT: 100 of " +
                               std::to_string(sizeof(ConfigRec)) + " bytes"}));
}

// Only `users` is the editor's: the rest of STATUS.DAT is taken as it is on
// disk when `users` is stored, never from the copy read at start-up.
TEST_F(RwTest, StoringUsersKeepsWhatTheNodesChanged) {
  EXPECT_EQ(+status.wwiv_version, kWwivVersion);
  StatusRec node = status;
  node.callernum = 4711;
  node.callstoday = 12;
  SetText(node.date1, "06/15/26");
  WriteFile(Path("DATA/STATUS.DAT"), Bytes(node));
  // A stale value in memory that must not reach the disk. WriteStatusDat carries over only
  // `users`, so the file keeps 4711, and afterwards the copy in memory holds 4711 too instead of
  // 1.
  status.callernum = 1;
  status.users = 77;
  EXPECT_EQ(WriteStatusDat(), 1);
  node.users = 77;
  EXPECT_EQ(ReadFile(Path("DATA/STATUS.DAT")), Bytes(node));
  EXPECT_EQ(Bytes(status), Bytes(node));
  // The same count again writes nothing.
  files_.Clear();
  EXPECT_EQ(WriteStatusUsers(77), 1);
  // The file would hold the same bytes after a needless write, so only the number of write calls
  // can tell the two apart.
  EXPECT_EQ(files_.Calls(platform::FaultFiles::Op::kWrite), 0);
}

// Storing the count needs the current record from disk first. With 100 of 151 bytes there, that
// read fails, so the cut file is neither completed nor overwritten and the global `status` stays
// as it was.
TEST_F(RwTest, ShortStatusIsAFailedReadAndIsNotWritten) {
  const std::string whole = ReadFile(Path("DATA/STATUS.DAT"));
  WriteFile(Path("DATA/STATUS.DAT"), whole.substr(0, 100));
  const StatusRec before = status;
  EXPECT_EQ(WriteStatusUsers(5), 0);
  EXPECT_EQ(ReadFile(Path("DATA/STATUS.DAT")), whole.substr(0, 100));
  EXPECT_EQ(Bytes(status), Bytes(before));
  EXPECT_EQ(ReadStatusDat(), 0);
  // One line comes from the attempted store and one from the plain read; both go through the same
  // length check.
  EXPECT_EQ(LogLines(), (Lines{"Short read on DATA\\STATUS.DAT: 100 of 151 bytes",
                               "Short read on DATA\\STATUS.DAT: 100 of 151 bytes"}));
}

TEST_F(RwTest, MissingStatusLogsItsPath) {
  std::filesystem::remove(Path("DATA/STATUS.DAT"));
  EXPECT_EQ(ReadStatusDat(), 0);
  EXPECT_EQ(WriteStatusDat(), 0);
  EXPECT_FALSE(std::filesystem::exists(Path("DATA/STATUS.DAT")));  // never created
  EXPECT_EQ(LogLines(), (Lines{"Missing data file DATA\\STATUS.DAT", "Missing data file DATA\\STATUS.DAT"}));
}

// A record's place is its number times the record size, with no header before it. WriteUsers(5)
// therefore leaves six records, 0 to 5.
TEST_F(RwTest, AccountsAreRecordsOfTheirNumber) {
  WriteUsers(5);
  UserRec u{};
  ASSERT_EQ(ReadUserRecord(3, &u), 1);
  EXPECT_EQ(GetText(u.name), "USER 3");
  ASSERT_EQ(ReadUserRecord(0, &u), 1);  // record 0 is there, though not an account
  EXPECT_EQ(GetText(u.name), "USER 0");
  SetText(u.name, "CHANGED");
  u.sl = 99;
  // The data came from record 0 but goes to slot 4: the number passed decides the place, not
  // anything in the record. The neighbours 3 and 5 are checked for a write that is misplaced or
  // too long.
  ASSERT_EQ(WriteUserRecord(4, &u), 1);
  EXPECT_EQ(GetText(ReadUserFile(4).name), "CHANGED");
  EXPECT_EQ(ReadUserFile(4).sl, 99);
  EXPECT_EQ(GetText(ReadUserFile(3).name), "USER 3");
  EXPECT_EQ(GetText(ReadUserFile(5).name), "USER 5");
}

// A node changes the account between the editor's read and its write: the
// merged write keeps the node's bytes and stores only what the editor changed.
TEST_F(RwTest, MergedWriteKeepsWhatANodeChangedMeanwhile) {
  WriteUsers(5);
  UserRec shown{};
  ASSERT_EQ(ReadUserRecord(3, &shown), 1);
  UserRec edited = shown;
  edited.sl = 77;

  // The node's change goes straight into the file, past the functions under test, and `shown` is
  // left as it was. Record 3 starts at byte 3072, and replacing exactly one record's length keeps
  // the others in place.
  UserRec node = ReadUserFile(3);
  node.waiting = 9;
  node.logons = 1234;
  std::string bytes = ReadFile(Path("DATA/USER.LST"));
  bytes.replace(3 * sizeof(UserRec), sizeof(UserRec), Bytes(node));
  WriteFile(Path("DATA/USER.LST"), bytes);

  ASSERT_EQ(WriteUserRecordMerged(3, &shown, &edited), 1);
  const UserRec stored = ReadUserFile(3);
  // The merge compares `shown` with `edited`: `sl` differs, so 77 is stored. `waiting` and
  // `logons` are equal in both, so the values on disk, 9 and 1234, stand.
  EXPECT_EQ(stored.sl, 77);
  EXPECT_EQ(stored.waiting, 9);
  EXPECT_EQ(stored.logons, 1234);
  EXPECT_EQ(GetText(ReadUserFile(2).name), "USER 2");
}

// In debug mode the merged write names the fields it kept from disk.
TEST_F(RwTest, MergedWriteLogsTheFieldsKeptFromDiskInDebugMode) {
  WriteUsers(5);
  UserRec shown{};
  ASSERT_EQ(ReadUserRecord(3, &shown), 1);
  UserRec edited = shown;
  edited.sl = 77;
  edited.waiting = 4;  // changed by both: the editor's value wins, and the log says so
  UserRec node = ReadUserFile(3);
  node.waiting = 9;
  node.logons = 1234;
  SetText(node.laston, "06/14/26");
  std::string bytes = ReadFile(Path("DATA/USER.LST"));
  bytes.replace(3 * sizeof(UserRec), sizeof(UserRec), Bytes(node));
  WriteFile(Path("DATA/USER.LST"), bytes);
  OkDebug = 1;
  ClearLog();
  ASSERT_EQ(WriteUserRecordMerged(3, &shown, &edited), 1);
  // `sl` appears in neither line, because only the command changed it. The line about a replaced
  // value is no debug line; the list of kept fields is.
  EXPECT_EQ(LogLines(), (Lines{"Account 3: the command's value replaced a node's in waiting",
                               "DEBUG: Account 3: kept from disk as a node changed them: laston, logons"}));
  EXPECT_EQ(ReadUserFile(3).waiting, 4);
  // Nothing changed on disk meanwhile: nothing to name.
  ClearLog();
  // A fresh before-image, equal to the disk. With the old `shown`, the earlier changes would again
  // count as a node's and be logged.
  UserRec again = ReadUserFile(3);
  UserRec changed = again;
  changed.sl = 20;
  ASSERT_EQ(WriteUserRecordMerged(3, &again, &changed), 1);
  EXPECT_TRUE(LogLines().empty());
}

TEST_F(RwTest, MergedWriteWithNothingChangedOpensNothing) {
  WriteUsers(3);
  UserRec shown{};
  ASSERT_EQ(ReadUserRecord(2, &shown), 1);
  const std::string before = ReadFile(Path("DATA/USER.LST"));
  // Equal before and after images must return success before the file is touched; an open would
  // turn the result into 0 and leave a log line.
  files_.FailNth(Op::kOpen, 1, EACCES);  // any open would fail
  EXPECT_EQ(WriteUserRecordMerged(2, &shown, &shown), 1);
  EXPECT_EQ(ReadFile(Path("DATA/USER.LST")), before);
  EXPECT_TRUE(LogLines().empty());
}

TEST_F(RwTest, MergedWriteOfARecordThatShrankAwayFails) {
  WriteUsers(3);
  UserRec shown{};
  ASSERT_EQ(ReadUserRecord(3, &shown), 1);
  UserRec edited = shown;
  edited.sl = 5;
  // Leaves 100 bytes of record 3, which starts at 3072. The merge needs the whole record from
  // disk, so it fails, and the unchanged size shows that it did not extend the file, as a plain
  // WriteUserRecord past the end does.
  std::filesystem::resize_file(Path("DATA/USER.LST"), 3 * sizeof(UserRec) + 100);
  EXPECT_EQ(WriteUserRecordMerged(3, &shown, &edited), 0);
  EXPECT_EQ(std::filesystem::file_size(Path("DATA/USER.LST")), 3 * sizeof(UserRec) + 100);
}

// A record past the end, or cut by the end, is not read: the caller's
// failure path applies, and nothing shows another account's data.
TEST_F(RwTest, RecordPastOrAcrossTheEndIsAFailedRead) {
  WriteUsers(2);
  // The file ends at byte 2648. Record 9 would start at 9216, so nothing is read; record 2 starts
  // at 2048 and has 600 bytes left; record 1 is whole and still readable.
  std::filesystem::resize_file(Path("DATA/USER.LST"), 2 * sizeof(UserRec) + 600);
  UserRec u{};
  EXPECT_EQ(ReadUserRecord(9, &u), 0);
  EXPECT_EQ(ReadUserRecord(2, &u), 0);
  EXPECT_EQ(ReadUserRecord(1, &u), 1);
  EXPECT_EQ(LogLines(), (Lines{"Short read on DATA\\USER.LST: 0 of 1024 bytes",
                               "Short read on DATA\\USER.LST: 600 of 1024 bytes"}));
}

TEST_F(RwTest, FixUserRecTerminatesItsFieldsOnly) {
  UserRec u;
  // With no zero anywhere in the record, each zero found after the read was put there by the read.
  std::memset(&u, 'X', sizeof u);
  WriteFile(Path("DATA/USER.LST"), std::string(kUserRecSize, '\0') + Bytes(u));
  // The file was written without WriteUsers, so the test sets the path that the record functions
  // open.
  USERLST_path = DataPath("USER.LST");
  UserRec back{};
  ASSERT_EQ(ReadUserRecord(1, &back), 1);
  EXPECT_EQ(GetText(back.name), std::string(30, 'X'));
  const char* forced[] = {&back.name[30],    &back.realname[20], &back.callsign[6],
                          &back.phone[12],   &back.pw[8],        &back.laston[8],
                          &back.note[60],    &back.macros[0][80], &back.macros[1][80],
                          &back.macros[2][80]};
  for (const char* last : forced) EXPECT_EQ(*last, '\0');
  // The read leaves these fields as stored, so code using them cannot count on a terminator having
  // been forced.
  const char* kept[] = {&back.dataphone[12], &back.street[30], &back.city[30], &back.state[2],
                        &back.countrie[3],   &back.zipcode[10], &back.firston[8]};
  for (const char* last : kept) EXPECT_EQ(*last, 'X');
  // Everything but the forced bytes is as stored.
  int differing = 0;
  const auto* a = reinterpret_cast<const unsigned char*>(&back);
  for (std::size_t i = 0; i < sizeof back; ++i) differing += a[i] != 'X';
  // One byte for each entry of `forced`. A field added to those the read terminates needs an entry
  // there and a higher count here.
  EXPECT_EQ(differing, 10);
}

TEST_F(RwTest, MissingOrFailingUserFileGivesZero) {
  UserRec u{};
  USERLST_path = DataPath("USER.LST");
  EXPECT_EQ(ReadUserRecord(1, &u), 0);
  // A write to a missing file fails as well: it does not create USER.LST.
  EXPECT_EQ(WriteUserRecord(1, &u), 0);
  EXPECT_EQ(LogLines(), (Lines{"Missing data file DATA\\USER.LST", "Missing data file DATA\\USER.LST"}));
  WriteUsers(3);
  ClearLog();
  files_.FailNth(Op::kRead, 1, EIO);
  EXPECT_EQ(ReadUserRecord(1, &u), 0);
  files_.FailNth(Op::kWrite, 1, ENOSPC);
  EXPECT_EQ(WriteUserRecord(1, &u), 0);
  // A short write sets no error code, so its log line gives the byte counts where the two failures
  // before it give the system's text.
  files_.ShortWrite("USER.LST", 100);
  EXPECT_EQ(WriteUserRecord(1, &u), 0);
  EXPECT_EQ(LogLines(), (Lines{std::string("File error on DATA\\USER.LST: ") + std::strerror(EIO),
                               std::string("File error on DATA\\USER.LST: ") + std::strerror(ENOSPC),
                               "Short write on DATA\\USER.LST: 100 of 1024 bytes"}));
}

// The open tells a missing file; an account transfer costs no look-up more.
TEST_F(RwTest, TransfersOpenWithoutAnExistenceTestAndLogMissingOnlyWhenNotFound) {
  WriteUsers(3);
  files_.Clear();
  UserRec u{};
  ASSERT_EQ(ReadUserRecord(2, &u), 1);
  ASSERT_EQ(WriteUserRecord(2, &u), 1);
  ASSERT_EQ(ReadStatusDat(), 1);
  // The only look-ups are Open's own, that the locked file is the file at
  // the path.
  EXPECT_EQ(files_.Calls(Op::kStat), 3);
  // One read, one write and one status read make three opens. A separate existence test before
  // each would bring the look-ups to six.
  EXPECT_EQ(files_.Calls(Op::kOpen), 3);
  // Another failure of the open is logged by the wrapper alone.
  files_.FailNth(Op::kOpen, 1, EMFILE);
  // Running out of file handles does not mean the file is missing, so the exact list also shows
  // that no "Missing data file" line follows.
  EXPECT_EQ(ReadUserRecord(2, &u), 0);
  EXPECT_EQ(LogLines(), (Lines{get_stringx(1, 369)}));
  // In debug mode the reason comes first, as the existence test gave it.
  ClearLog();
  OkDebug = 1;
  std::filesystem::remove(Path("DATA/USER.LST"));
  EXPECT_EQ(ReadUserRecord(2, &u), 0);
  EXPECT_EQ(LogLines(), (Lines{"File not found: DATA\\USER.LST", "Missing data file DATA\\USER.LST"}));
}

// Cut to 16 bits, 65536 becomes 0 and the write would land on record 0. Here it extends the file
// to 65537 records, and record 0 keeps its name.
TEST_F(RwTest, AccountNumbersAboveSixteenBitsDoNotWrap) {
  WriteUsers(1);
  UserRec u{};
  SetText(u.name, "FAR");
  ASSERT_EQ(WriteUserRecord(65536, &u), 1);
  EXPECT_EQ(std::filesystem::file_size(Path("DATA/USER.LST")), 65537u * kUserRecSize);
  UserRec back{};
  ASSERT_EQ(ReadUserRecord(0, &back), 1);
  EXPECT_EQ(GetText(back.name), "USER 0");
  ASSERT_EQ(ReadUserRecord(65536, &back), 1);
  EXPECT_EQ(GetText(back.name), "FAR");
}

// ---- Languages ----

class LanguageTest : public RwTest {
 protected:
  // Writes the records one after another, so a name's position in the list is the number that
  // ReadLanguages takes.
  void WriteLanguages(std::initializer_list<const char*> names) {
    std::string bytes;
    for (const char* name : names) {
      LanguageRec l{};
      SetText(l.name, name);
      bytes += Bytes(l);
    }
    WriteFile(Path("DATA/LANGUAGE.DAT"), bytes);
  }
};

// With fewer than two languages the number does not matter: even 3, beyond the only entry, gives
// "Default". A missing file is a normal case and logs nothing.
TEST_F(LanguageTest, NoFileOrOneLanguageGivesTheStandInName) {
  EXPECT_EQ(ReadLanguages(0), "Default");
  WriteLanguages({"English"});
  EXPECT_EQ(ReadLanguages(0), "Default");
  EXPECT_EQ(ReadLanguages(3), "Default");
  EXPECT_TRUE(LogLines().empty());
}

TEST_F(LanguageTest, SeveralLanguagesGiveTheirNames) {
  // The third name has 20 characters and comes back with its first 19. The space at the end is
  // kept, not trimmed.
  WriteLanguages({"English", "Deutsch", "A name of nineteen c"});
  EXPECT_EQ(ReadLanguages(0), "English");
  EXPECT_EQ(ReadLanguages(1), "Deutsch");
  EXPECT_EQ(ReadLanguages(2), "A name of nineteen ");
  // With several languages, a number out of range gives an empty name, not "Default".
  EXPECT_EQ(ReadLanguages(7), "");  // beyond the last entry
}

TEST_F(LanguageTest, DebugModeRecordsTheFileOnce) {
  WriteLanguages({"English", "Deutsch"});
  ReadLanguages(0);  // figures are recorded once a run, debug mode or not
  OkDebug = 1;
  ReadLanguages(1);
  EXPECT_TRUE(LogLines().empty());
  // Stands for a new run, which makes the figures due again. It also drops the loaded state, so
  // the strings, the log and the configuration are set up anew before the language file is read.
  ResetGlobals();
  ASSERT_EQ(set_strings_fn(1, platform::processes().CurrentDir(), "KESTREL2.DAT", 0), 0);
  ASSERT_TRUE(OpenLogFile());
  ASSERT_EQ(ReadConfigDat(), 1);
  OkDebug = 1;
  ReadLanguages(1);
  // The second read adds nothing to the log. The count in the last line is the file size divided
  // by the record size, 200 / 100 = 2.
  ReadLanguages(0);
  EXPECT_EQ(LogLines(), (Lines{"DEBUG: Language file DATA\\LANGUAGE.DAT",
                               "DEBUG: DATA\\LANGUAGE.DAT is 200 bytes",
                               "DEBUG: Size of each record is 100 bytes", "DEBUG: 2 languages"}));
}

// The file operation made to fail and the reason the program must then end with.
struct FatalCase {
  Op op;
  std::string reason;
};

TEST_F(LanguageTest, UnreadableFileEndsTheProgram) {
  WriteLanguages({"English", "Deutsch"});
  const FatalCase cases[] = {
      {Op::kOpen, "Cannot open language file DATA\\LANGUAGE.DAT"},
      {Op::kSeek, "Cannot seek language file DATA\\LANGUAGE.DAT"},
      {Op::kRead, "Cannot read language file DATA\\LANGUAGE.DAT"},
  };
  for (const FatalCase& c : cases) {
    files_.Clear();
    files_.FailFile(c.op, "LANGUAGE.DAT", EBADF);
    // Queued before the call, because the error screen waits for a key before the program ends.
    keys_.Type(" ");  // the error screen's key
    // Run hands back how the program ended. An empty result would mean that ReadLanguages returned
    // normally despite the failure.
    const auto end = Run([] { ReadLanguages(1); });
    ASSERT_TRUE(end.has_value()) << c.reason;
    EXPECT_EQ(end->status, 10);
    EXPECT_EQ(end->reason, c.reason);
    files_.Clear();
  }
  const int opened = files_.Calls(Op::kOpen);
  EXPECT_EQ(opened, files_.Calls(Op::kClose));
}

// ---- Quick-scan blocks ----

TEST_F(RwTest, QuickScanBlockIsReadOnlyWhenWhole) {
  std::string qsc(20 * 3 + 10, '\0');
  // The letters repeat every 26 bytes and the blocks every 20, so the blocks start differently
  // ('a', 'u', 'o') and reading the wrong one shows.
  for (std::size_t i = 0; i < qsc.size(); ++i) qsc[i] = static_cast<char>('a' + i % 26);
  WriteFile(Path("DATA/USER.QSC"), qsc);
  char block[20];
  // read_qscn gets only a pointer and fills the configured length, so the buffer must be at least
  // `qscn_len` bytes.
  ASSERT_EQ(+syscfg.qscn_len, sizeof block);
  read_qscn(2, block);
  EXPECT_EQ(std::string(block, 20), qsc.substr(40, 20));
  std::memset(block, '#', sizeof block);
  read_qscn(3, block);  // only 10 of its 20 bytes are there
  // The 10 bytes that exist must not reach the caller either: the block is filled whole or left
  // alone, and a cut block is not logged.
  EXPECT_EQ(std::string(block, 20), std::string(20, '#'));
  EXPECT_TRUE(LogLines().empty());
}

TEST_F(RwTest, QuickScanWriteExtendsTheFile) {
  WriteFile(Path("DATA/USER.QSC"), std::string(20, 'q'));
  const std::string block(20, 'w');
  // Block 5000 starts at 5000 * 20 = 100000, far past the end, so the file grows to 100020 bytes
  // while block 0 stays as it was.
  write_qscn(5000, block.data());
  const std::string qsc = ReadFile(Path("DATA/USER.QSC"));
  ASSERT_EQ(qsc.size(), 100020u);
  EXPECT_EQ(qsc.substr(100000), block);
  EXPECT_EQ(qsc.substr(0, 20), std::string(20, 'q'));
  char back[20];
  read_qscn(5000, back);
  EXPECT_EQ(std::string(back, 20), block);
}

TEST_F(RwTest, QuickScanFailuresAreLoggedAsQscAndLeaveTheBlock) {
  char block[20];
  std::memset(block, '#', sizeof block);
  read_qscn(1, block);  // no USER.QSC: the open names its path
  write_qscn(1, block);
  WriteFile(Path("DATA/USER.QSC"), std::string(100, 'q'));
  // The two faults are for different operations, so they can be set together: the read meets the
  // first and the write the second. The file now opens, so the lines name "QSC" instead of the
  // path.
  files_.FailFile(Op::kRead, "USER.QSC", EACCES);
  files_.FailFile(Op::kWrite, "USER.QSC", ENOMEM);
  read_qscn(1, block);
  write_qscn(1, block);
  EXPECT_EQ(std::string(block, 20), std::string(20, '#'));
  EXPECT_EQ(LogLines(), (Lines{"File not found: DATA\\USER.QSC", "File not found: DATA\\USER.QSC",
                               "Access denied: QSC", "Out of memory for QSC"}));
}

}  // namespace
