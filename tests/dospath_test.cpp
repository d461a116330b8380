// SPDX-License-Identifier: Apache-2.0
// DOS paths on the Linux file system: case-blind components, drive letters
// through KST_DRIVE_<letter>, the current drive and the DOS root, and Linux
// paths built from the current folder.
#include <gtest/gtest.h>

#include <filesystem>

#include "data_fixture.h"
#include "kstr_llv.h"
#include "kstr_mne.h"
#include "kstr_rw.h"
#include "platform/dospath.h"

namespace {

using kst_test::ReadFile;
using kst_test::WriteFile;
using platform::MapDosPath;

class DosPathTest : public kst_test::BbsTest {
 protected:
  void SetUp() override {
    BbsTest::SetUp();
    cwd_ = platform::processes().CurrentDir();
    parent_ = std::filesystem::path(cwd_).parent_path().string();
    leaf_ = std::filesystem::path(cwd_).filename().string();
    std::filesystem::create_directories(Path("Store/Sub"));
    WriteFile(Path("Store/user.lst"), "users");
  }
  void SetDrive(char letter, const std::string& folder) {
    processes_.env()[std::string("KST_DRIVE_") + letter] = folder;
  }
  bool Exists(const std::string& dos) { return std::filesystem::exists(MapDosPath(dos)); }

  std::string cwd_, parent_, leaf_;
};

TEST_F(DosPathTest, ComponentsAreMatchedCaseBlind) {
  EXPECT_EQ(MapDosPath("STORE\\USER.LST"), "Store/user.lst");
  EXPECT_EQ(MapDosPath("store\\sub\\"), "Store/Sub/");
  EXPECT_EQ(MapDosPath("Store/user.lst"), "Store/user.lst");
  EXPECT_EQ(ReadFile(MapDosPath("STORE\\USER.LST")), "users");
}

TEST_F(DosPathTest, ExactSpellingWinsOverACaseVariant) {
  WriteFile(Path("Store/USER.LST"), "upper");
  EXPECT_EQ(MapDosPath("STORE\\USER.LST"), "Store/USER.LST");
  EXPECT_EQ(MapDosPath("STORE\\user.lst"), "Store/user.lst");
  EXPECT_EQ(MapDosPath("STORE\\User.Lst"), "Store/USER.LST");  // the first in name order
}

TEST_F(DosPathTest, NewFileKeepsTheSpellingGivenInAMatchedFolder) {
  EXPECT_EQ(MapDosPath("STORE\\NEW.DAT"), "Store/NEW.DAT");
  EXPECT_EQ(MapDosPath("STORE\\NOPE\\NEW.DAT"), "Store/NOPE/NEW.DAT");
  const int fd = Open("STORE\\NEW.DAT", kModeCreate);
  ASSERT_GE(fd, 0);
  platform::files().Close(fd);
  EXPECT_TRUE(std::filesystem::exists(Path("Store/NEW.DAT")));
}

// The temporary file of a replacement is this program's own and always
// spelt alike: it is made as spelt, in the folder found case-blind, and a
// variant in another case is not taken for it.
TEST_F(DosPathTest, TemporaryFileKeepsTheSpellingGiven) {
  WriteFile(Path("Store/user.$$$"), "stale");
  EXPECT_EQ(MapDosPath("STORE\\USER.$$$"), "Store/USER.$$$");
  EXPECT_EQ(MapDosPath("STORE\\user.$$$"), "Store/user.$$$");
  ASSERT_EQ(ReplaceWholeFile("STORE\\USER.LST", "new", 3), 1);
  EXPECT_EQ(ReadFile(Path("Store/user.lst")), "new");
  EXPECT_FALSE(std::filesystem::exists(Path("Store/USER.LST")));
  EXPECT_FALSE(std::filesystem::exists(Path("Store/USER.$$$")));
  EXPECT_EQ(ReadFile(Path("Store/user.$$$")), "stale");
}

// Names found case-blind are remembered; what a node does to the folder
// meanwhile must still be seen.
TEST_F(DosPathTest, RememberedNameRecreatedInAnotherCaseIsFoundAgain) {
  EXPECT_EQ(MapDosPath("STORE\\USER.LST"), "Store/user.lst");
  EXPECT_EQ(MapDosPath("STORE\\USER.LST"), "Store/user.lst");
  std::filesystem::remove(Path("Store/user.lst"));
  WriteFile(Path("Store/User.Lst"), "again");
  EXPECT_EQ(MapDosPath("STORE\\USER.LST"), "Store/User.Lst");
  EXPECT_EQ(ReadFile(MapDosPath("STORE\\USER.LST")), "again");
  // Gone altogether: the spelling given, as for a new file.
  std::filesystem::remove(Path("Store/User.Lst"));
  EXPECT_EQ(MapDosPath("STORE\\USER.LST"), "Store/USER.LST");
  EXPECT_EQ(FileExist("STORE\\USER.LST"), 0);
}

TEST_F(DosPathTest, NameNotFoundIsLookedUpAgainOnceANodeCreatesIt) {
  EXPECT_EQ(MapDosPath("STORE\\SMW.DAT"), "Store/SMW.DAT");
  WriteFile(Path("Store/smw.dat"), "smw");
  EXPECT_EQ(MapDosPath("STORE\\SMW.DAT"), "Store/smw.dat");
  // A folder renamed in another case is found again too.
  std::filesystem::rename(Path("Store"), Path("sToRe"));
  EXPECT_EQ(MapDosPath("STORE\\SMW.DAT"), "sToRe/smw.dat");
}

// One read of a folder answers the look-ups of its other names, but never
// with a name that has gone since.
TEST_F(DosPathTest, NameFromAnEarlierReadOfItsFolderIsCheckedBeforeUse) {
  WriteFile(Path("Store/smw.dat"), "smw");
  WriteFile(Path("Store/email.dat"), "mail");
  EXPECT_EQ(MapDosPath("STORE\\USER.LST"), "Store/user.lst");
  EXPECT_EQ(MapDosPath("STORE\\EMAIL.DAT"), "Store/email.dat");
  std::filesystem::rename(Path("Store/smw.dat"), Path("Store/Smw.Dat"));
  EXPECT_EQ(MapDosPath("STORE\\SMW.DAT"), "Store/Smw.Dat");
  std::filesystem::remove(Path("Store/Smw.Dat"));
  EXPECT_EQ(MapDosPath("STORE\\SMW.DAT"), "Store/SMW.DAT");
}

TEST_F(DosPathTest, NewFileAfterARememberedFolderKeepsTheSpellingGiven) {
  EXPECT_EQ(MapDosPath("STORE\\USER.LST"), "Store/user.lst");
  const int fd = Open("STORE\\Fresh.Dat", kModeCreate);
  ASSERT_GE(fd, 0);
  platform::files().Close(fd);
  EXPECT_TRUE(std::filesystem::exists(Path("Store/Fresh.Dat")));
  EXPECT_EQ(MapDosPath("STORE\\FRESH.DAT"), "Store/Fresh.Dat");
}

TEST_F(DosPathTest, NameRememberedInOneFolderNeverAnswersForAnother) {
  // Other holds the remembered spelling too, but a variant comes first there.
  std::filesystem::create_directories(Path("Other/Store"));
  WriteFile(Path("Other/User.Lst"), "first");
  WriteFile(Path("Other/user.lst"), "second");
  EXPECT_EQ(MapDosPath("STORE\\USER.LST"), "Store/user.lst");
  EXPECT_EQ(MapDosPath("OTHER\\USER.LST"), "Other/User.Lst");
  EXPECT_EQ(MapDosPath("STORE\\SUB\\USER.LST"), "Store/Sub/USER.LST");
  // The same relative path in another current folder is another file.
  WriteFile(Path("Other/Store/User.Lst"), "other");
  WriteFile(Path("Other/Store/user.lst"), "wrong");
  ASSERT_EQ(platform::processes().ChangeDir(Path("Other")), 0);
  EXPECT_EQ(MapDosPath("STORE\\USER.LST"), "Store/User.Lst");
  ASSERT_EQ(platform::processes().ChangeDir(cwd_), 0);
  EXPECT_EQ(ReadFile(MapDosPath("STORE\\USER.LST")), "users");
}

TEST_F(DosPathTest, LinuxPathFromTheCurrentFolderStaysALinuxPath) {
  WriteFile(Path("Store/SMW.DAT"), "smw");
  EXPECT_EQ(MapDosPath(cwd_ + "\\STORE\\SMW.DAT"), cwd_ + "/Store/SMW.DAT");
  EXPECT_EQ(MapDosPath(cwd_ + "\\store\\smw.dat"), cwd_ + "/Store/SMW.DAT");
}

TEST_F(DosPathTest, DriveLetterMapsToItsFolder) {
  SetDrive('C', parent_);
  EXPECT_EQ(MapDosPath("C:\\" + leaf_ + "\\STORE\\"), parent_ + "/" + leaf_ + "/Store/");
  EXPECT_EQ(MapDosPath("c:\\" + leaf_ + "\\store\\user.lst"), parent_ + "/" + leaf_ + "/Store/user.lst");
  SetDrive('D', cwd_ + "/");  // a trailing slash on the folder is fine
  EXPECT_EQ(MapDosPath("D:\\STORE\\USER.LST"), cwd_ + "/Store/user.lst");
  EXPECT_EQ(MapDosPath("D:\\"), cwd_ + "/");
}

TEST_F(DosPathTest, UnmappedDriveDoesNotExistAndCannotBeCreated) {
  EXPECT_FALSE(Exists("E:\\STORE\\USER.LST"));
  EXPECT_FALSE(Exists("E:\\"));
  SetDrive('E', "");
  EXPECT_FALSE(Exists("E:\\STORE\\USER.LST"));
  EXPECT_EQ(FileExist("E:\\STORE\\USER.LST"), 0);
  EXPECT_EQ(Open("E:\\NEW.DAT", kModeCreate), -1);
}

TEST_F(DosPathTest, DosRootIsTakenOnTheCurrentDrive) {
  EXPECT_FALSE(Exists("\\" + leaf_ + "\\STORE\\USER.LST"));  // no current drive
  SetDrive('C', parent_);
  EXPECT_EQ(MapDosPath("\\" + leaf_ + "\\STORE\\USER.LST"), parent_ + "/" + leaf_ + "/Store/user.lst");
  // The closest drive that holds the current folder is the current drive.
  SetDrive('G', cwd_);
  EXPECT_EQ(MapDosPath("\\STORE\\USER.LST"), cwd_ + "/Store/user.lst");
}

TEST_F(DosPathTest, DriveWithoutRootIsTheCurrentFolderOnTheCurrentDrive) {
  SetDrive('C', parent_);
  SetDrive('F', cwd_ + "/Store");
  EXPECT_EQ(MapDosPath("C:STORE\\USER.LST"), "Store/user.lst");  // C: holds the current folder
  EXPECT_EQ(MapDosPath("F:USER.LST"), cwd_ + "/Store/user.lst");
}

TEST_F(DosPathTest, ConfigDirectoriesFindTheirFolders) {
  // The generated BBS has its data in DATA; CONFIG.DAT may spell it otherwise.
  ConfigRec config{};
  SetText(config.datadir, "data\\");
  WriteFile(Path("CONFIG.DAT"), kst_test::Bytes(config));
  ASSERT_EQ(ReadConfigDat(), 1);
  EXPECT_EQ(ReadStatusDat(), 1);
  EXPECT_EQ(+status.wwiv_version, kWwivVersion);
  SetDrive('C', parent_);
  SetText(syscfg.datadir, "C:\\" + leaf_ + "\\Data\\");
  status = StatusRec{};
  EXPECT_EQ(ReadStatusDat(), 1);
  EXPECT_EQ(+status.wwiv_version, kWwivVersion);
}

TEST(PlainFileName, RefusesAnythingThatLeavesItsFolder) {
  for (const char* bad : {"", ".", "..", "a/b", "a\\b", "C:X", "..\\X", "X..Y"}) {
    EXPECT_FALSE(platform::IsPlainFileName(bad)) << bad;
  }
  for (const char* good : {"FILE.ZIP", "a", "1.CHT", "read me.txt"}) {
    EXPECT_TRUE(platform::IsPlainFileName(good)) << good;
  }
}

}  // namespace
