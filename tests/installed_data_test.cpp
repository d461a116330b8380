// SPDX-License-Identifier: Apache-2.0
// The installed data files: a BBS folder without the catalogue, the manual,
// the computer types or a pick list uses the installation's copy and logs
// it; kstgen takes its data from beside itself and refuses where there is
// none.
#include <gtest/gtest.h>

#include "build_paths.h"

#include <cstdlib>
#include <filesystem>
#include <string>

#include "harness.h"
#include "kestrel2.h"
#include "kstr_cfg.h"
#include "kstr_mne.h"
#include "kstr_wwv.h"

namespace {

namespace fs = std::filesystem;

constexpr char kStagedData[] = KST_BUILD_DIR "/share/kestrel2";

// Copies the build's data folder to `to`, laid out as installed.
void CopyData(const fs::path& to) {
  fs::create_directories(to);
  fs::copy(kStagedData, to, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
}

bool LogHas(const std::string& log, const std::string& line) {
  return log.find(line + "\n") != std::string::npos;
}

class InstalledDataTest : public kst_test::BbsTest {
 protected:
  void SetUp() override {
    BbsTest::SetUp();
    installed_ = install_.path() + "/share/kestrel2";
    CopyData(installed_);
    processes_.SetInstalledDataDir(installed_);
  }

  std::string Log() const { return kst_test::ReadFile(Path("KESTREL2.LOG")); }
  std::string UsingLine(const std::string& name) const {
    return name + " is not in this folder: using the installed " + installed_ + "/" + name;
  }

  kst_test::TempDir install_;
  std::string installed_;
};

TEST_F(InstalledDataTest, AFolderWithoutTheCatalogueStartsOnTheInstalledOneAndLogsIt) {
  fs::remove(Path("KESTREL2.DAT"));
  StartProgram();
  const std::string log = Log();
  EXPECT_TRUE(LogHas(log, UsingLine("KESTREL2.DAT"))) << log;
  // Within this run's lines, after its header.
  EXPECT_GT(log.find(UsingLine("KESTREL2.DAT")), log.find("\n\n")) << log;
  // The texts come from it: the start-time format is a catalogue text.
  EXPECT_STRNE(get_stringx(1, 2), "");
}

TEST_F(InstalledDataTest, WithoutAnyCatalogueTheEditorStillEndsAtOnce) {
  fs::remove(Path("KESTREL2.DAT"));
  processes_.SetInstalledDataDir("");
  char program[] = "kestrel2";
  char* argv[] = {program, nullptr};
  const auto end = Run([&] { StartUp(1, argv); });
  ASSERT_TRUE(end.has_value());
  EXPECT_EQ(end->status, exit_number::kNoCatalogue);
}

// A folder's catalogue of another version (one left by an older install) or
// cut short gives way to a fitting installed one, named on row 24 and in the
// log; where the installed one does not fit either, start-up refuses.
TEST_F(InstalledDataTest, AStaleCatalogueInTheFolderGivesWayToTheInstalledOne) {
  const std::string shipped = kst_test::ReadFile(Path("KESTREL2.DAT"));
  ASSERT_EQ(shipped.size() % 161, 0u);
  const std::string texts = shipped.substr(0, shipped.size() - 161);
  const std::string old_stamp = std::string("KESTREL2.DAT 595 texts, version 0") + std::string(128, '\0');
  struct Case {
    const char* name;
    std::string bytes;
    std::string note;
  };
  const Case cases[] = {
      {"older", texts + old_stamp, "KESTREL2.DAT here is version 0, the installed one 1: the installed one is used."},
      {"cut short", texts, "KESTREL2.DAT here is cut short or stale: the installed one is used."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(Path("KESTREL2.LOG"));
    kst_test::WriteFile(Path("KESTREL2.DAT"), c.bytes);
    StartProgram();
    const std::string log = Log();
    EXPECT_TRUE(LogHas(log, c.note)) << log;
    EXPECT_TRUE(LogHas(log, UsingLine("KESTREL2.DAT"))) << log;
    EXPECT_NE(display_.RowText(23).find(c.note), std::string::npos) << display_.RowText(23);
    files_.CloseAll();
    ResetGlobals();
  }
  // The installed one no better: refused as without an installation.
  kst_test::WriteFile(installed_ + "/KESTREL2.DAT", texts + old_stamp);
  kst_test::WriteFile(Path("KESTREL2.DAT"), texts + old_stamp);
  char program[] = "kestrel2";
  char* argv[] = {program, nullptr};
  const auto end = Run([&] { StartUp(1, argv); });
  ASSERT_TRUE(end.has_value());
  EXPECT_EQ(end->status, exit_number::kCatalogueUnfit);
}

TEST_F(InstalledDataTest, TheFolderOwnFilesWinAndNothingIsLogged) {
  StartProgram();
  for (const char* name : {"KSTDOC.CLR", "KST.CT", "SL.LST", "RESTRICT.LST"}) {
    EXPECT_EQ(ProgramFile(name), name);
  }
  EXPECT_EQ(Log().find("using the installed"), std::string::npos) << Log();
}

TEST_F(InstalledDataTest, AMissingDataFileIsTakenFromTheInstallationAndLoggedOnce) {
  StartProgram();
  for (const char* name : {"KSTDOC.CLR", "KST.CT", "SL.LST", "DAR.LST"}) {
    fs::remove(Path(name));
    EXPECT_EQ(ProgramFile(name), installed_ + "/" + name);
    EXPECT_EQ(ProgramFile(name), installed_ + "/" + name);
    const std::string log = Log();
    const std::size_t first = log.find(UsingLine(name));
    ASSERT_NE(first, std::string::npos) << name;
    EXPECT_EQ(log.find(UsingLine(name), first + 1), std::string::npos) << name << " logged twice";
  }
  // Missing everywhere: the name itself, so the caller reports it missing.
  fs::remove(installed_ + "/AR.LST");
  fs::remove(Path("AR.LST"));
  EXPECT_EQ(ProgramFile("AR.LST"), "AR.LST");
}

TEST_F(InstalledDataTest, TheComputerTypesComeFromTheInstalledList) {
  fs::remove(Path("KST.CT"));
  kst_test::WriteFile(installed_ + "/KST.CT", "Installed One\nInstalled Two\n");
  StartProgram();
  INI.ExpandedComputers = 1;
  SetCompTypes();
  EXPECT_EQ(MaxCtypes, 1);
  EXPECT_STREQ(ctypes[0], "Installed One");
  EXPECT_STREQ(ctypes[1], "Installed Two");
}

// kstgen, run as a program from a folder of its own.
class KstgenPlacementTest : public ::testing::Test {
 protected:
  int RunKstgen(const fs::path& kstgen, const fs::path& bbs) {
    const std::string command = platform::ShellQuote(kstgen.string()) + " " +
                                platform::ShellQuote(bbs.string()) + " --users 3 >" +
                                platform::ShellQuote(output_.string()) + " 2>&1";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  kst_test::TempDir root_;
  fs::path output_ = fs::path(root_.path()) / "output.txt";
};

TEST_F(KstgenPlacementTest, AMovedKstgenRefusesAndWritesNothing) {
  const fs::path bin = fs::path(root_.path()) / "bin";
  fs::create_directories(bin);
  fs::copy_file(KST_BUILD_DIR "/kstgen", bin / "kstgen");
  const fs::path bbs = fs::path(root_.path()) / "bbs";
  EXPECT_EQ(RunKstgen(bin / "kstgen", bbs), 1);
  const std::string said = kst_test::ReadFile(output_.string());
  EXPECT_NE(said.find("not beside this program"), std::string::npos) << said;
  EXPECT_NE(said.find((fs::path(root_.path()) / "share" / "kestrel2").string()), std::string::npos) << said;
  EXPECT_FALSE(fs::exists(bbs));
}

TEST_F(KstgenPlacementTest, AnInstalledKstgenTakesShareKestrel2) {
  const fs::path prefix = fs::path(root_.path()) / "usr";
  fs::create_directories(prefix / "bin");
  fs::copy_file(KST_BUILD_DIR "/kstgen", prefix / "bin" / "kstgen");
  CopyData(prefix / "share" / "kestrel2");
  kst_test::WriteFile((prefix / "share" / "kestrel2" / "KSTDOC.CLR").string(), "the installed manual\n");
  const fs::path bbs = fs::path(root_.path()) / "bbs";
  ASSERT_EQ(RunKstgen(prefix / "bin" / "kstgen", bbs), 0) << kst_test::ReadFile(output_.string());
  EXPECT_EQ(kst_test::ReadFile((bbs / "KSTDOC.CLR").string()), "the installed manual\n");
  EXPECT_EQ(kst_test::ReadFile((bbs / "KESTREL2.DAT").string()),
            kst_test::ReadFile(std::string(kStagedData) + "/KESTREL2.DAT"));
}

TEST_F(KstgenPlacementTest, TheGeneratorLibraryRefusesADataFolderWithoutTheCatalogue) {
  const fs::path data = fs::path(root_.path()) / "data";
  CopyData(data);
  fs::remove(data / "KESTREL2.DAT");
  const fs::path bbs = fs::path(root_.path()) / "bbs";
  std::string error;
  EXPECT_FALSE(kstgen::GenerateBbs(bbs.string(), kstgen::Options{}, data.string(), &error));
  EXPECT_NE(error.find("KESTREL2.DAT"), std::string::npos) << error;
  EXPECT_FALSE(fs::exists(bbs));
}

}  // namespace
