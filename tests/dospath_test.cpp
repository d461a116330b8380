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
    std::filesystem::create_directories(Path("Data/Sub"));
    WriteFile(Path("Data/user.lst"), "users");
  }
  void SetDrive(char letter, const std::string& folder) {
    processes_.env()[std::string("KST_DRIVE_") + letter] = folder;
  }
  bool Exists(const std::string& dos) { return std::filesystem::exists(MapDosPath(dos)); }

  std::string cwd_, parent_, leaf_;
};

TEST_F(DosPathTest, ComponentsAreMatchedCaseBlind) {
  EXPECT_EQ(MapDosPath("DATA\\USER.LST"), "Data/user.lst");
  EXPECT_EQ(MapDosPath("data\\sub\\"), "Data/Sub/");
  EXPECT_EQ(MapDosPath("Data/user.lst"), "Data/user.lst");
  EXPECT_EQ(ReadFile(MapDosPath("DATA\\USER.LST")), "users");
}

TEST_F(DosPathTest, ExactSpellingWinsOverACaseVariant) {
  WriteFile(Path("Data/USER.LST"), "upper");
  EXPECT_EQ(MapDosPath("DATA\\USER.LST"), "Data/USER.LST");
  EXPECT_EQ(MapDosPath("DATA\\user.lst"), "Data/user.lst");
  EXPECT_EQ(MapDosPath("DATA\\User.Lst"), "Data/USER.LST");  // the first in name order
}

TEST_F(DosPathTest, NewFileKeepsTheSpellingGivenInAMatchedFolder) {
  EXPECT_EQ(MapDosPath("DATA\\NEW.DAT"), "Data/NEW.DAT");
  EXPECT_EQ(MapDosPath("DATA\\NOPE\\NEW.DAT"), "Data/NOPE/NEW.DAT");
  const int fd = Open("DATA\\NEW.DAT", kModeCreate);
  ASSERT_GE(fd, 0);
  platform::files().Close(fd);
  EXPECT_TRUE(std::filesystem::exists(Path("Data/NEW.DAT")));
}

TEST_F(DosPathTest, LinuxPathFromTheCurrentFolderStaysALinuxPath) {
  WriteFile(Path("Data/SMW.DAT"), "smw");
  EXPECT_EQ(MapDosPath(cwd_ + "\\DATA\\SMW.DAT"), cwd_ + "/Data/SMW.DAT");
  EXPECT_EQ(MapDosPath(cwd_ + "\\data\\smw.dat"), cwd_ + "/Data/SMW.DAT");
}

TEST_F(DosPathTest, DriveLetterMapsToItsFolder) {
  SetDrive('C', parent_);
  EXPECT_EQ(MapDosPath("C:\\" + leaf_ + "\\DATA\\"), parent_ + "/" + leaf_ + "/Data/");
  EXPECT_EQ(MapDosPath("c:\\" + leaf_ + "\\data\\user.lst"), parent_ + "/" + leaf_ + "/Data/user.lst");
  SetDrive('D', cwd_ + "/");  // a trailing slash on the folder is fine
  EXPECT_EQ(MapDosPath("D:\\DATA\\USER.LST"), cwd_ + "/Data/user.lst");
  EXPECT_EQ(MapDosPath("D:\\"), cwd_ + "/");
}

TEST_F(DosPathTest, UnmappedDriveDoesNotExistAndCannotBeCreated) {
  EXPECT_FALSE(Exists("E:\\DATA\\USER.LST"));
  EXPECT_FALSE(Exists("E:\\"));
  SetDrive('E', "");
  EXPECT_FALSE(Exists("E:\\DATA\\USER.LST"));
  EXPECT_EQ(FileExist("E:\\DATA\\USER.LST"), 0);
  EXPECT_EQ(Open("E:\\NEW.DAT", kModeCreate), -1);
}

TEST_F(DosPathTest, DosRootIsTakenOnTheCurrentDrive) {
  EXPECT_FALSE(Exists("\\" + leaf_ + "\\DATA\\USER.LST"));  // no current drive
  SetDrive('C', parent_);
  EXPECT_EQ(MapDosPath("\\" + leaf_ + "\\DATA\\USER.LST"), parent_ + "/" + leaf_ + "/Data/user.lst");
  // The closest drive that holds the current folder is the current drive.
  SetDrive('G', cwd_);
  EXPECT_EQ(MapDosPath("\\DATA\\USER.LST"), cwd_ + "/Data/user.lst");
}

TEST_F(DosPathTest, DriveWithoutRootIsTheCurrentFolderOnTheCurrentDrive) {
  SetDrive('C', parent_);
  SetDrive('F', cwd_ + "/Data");
  EXPECT_EQ(MapDosPath("C:DATA\\USER.LST"), "Data/user.lst");  // C: holds the current folder
  EXPECT_EQ(MapDosPath("F:USER.LST"), cwd_ + "/Data/user.lst");
}

TEST_F(DosPathTest, ConfigDirectoriesFindTheirFolders) {
  ConfigRec config{};
  SetText(config.datadir, "data\\");
  WriteFile(Path("CONFIG.DAT"), kst_test::Bytes(config));
  WriteFile(Path("Data/STATUS.DAT"), std::string(sizeof(StatusRec), '\0'));
  ASSERT_EQ(ReadConfigDat(), 1);
  EXPECT_EQ(ReadStatusDat(), 1);
  SetDrive('C', parent_);
  SetText(syscfg.datadir, "C:\\" + leaf_ + "\\DATA\\");
  EXPECT_EQ(ReadStatusDat(), 1);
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
