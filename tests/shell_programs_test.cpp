// SPDX-License-Identifier: Apache-2.0
// Messages end to end through a real shell: small fake DMAIL.EXE and text
// editor scripts record the arguments they were given and the file they were
// handed, so the quoting of every path (KST.(!), folders with a space and a
// quote) and the separation of typed text from command lines are seen as
// the programs see them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>

#include "key_bytes.h"
#include "harness.h"
#include "kestrel2.h"
#include "kestrel2_shell.h"
#include "kstr_cfg.h"
#include "kstr_ldb.h"
#include "kstr_rw.h"
#include "kstr_wwv.h"
#include "records.h"

namespace {

using kst_test::kCtrlZ;


void WriteScript(const std::string& path, const std::string& text) {
  kst_test::WriteFile(path, text);
  ::chmod(path.c_str(), 0755);
}

class ShellProgramsTest : public kst_test::BbsTest {
 protected:
  kstgen::Options BbsOptions() const override {
    kstgen::Options o = BbsTest::BbsOptions();
    o.users = 20;
    return o;
  }

  void SetUp() override {
    BbsTest::SetUp();
    Start();
    platform::Current().processes = &platform::RealProcesses();
    out_ = out_dir_.path();
    const std::string out = platform::ShellQuote(out_);
    dmail_ = "#!/bin/sh\n"
             "printf '%s\\n' \"$@\" > " + out + "/dmail.args\n"
             "for a in \"$@\"; do case \"$a\" in /F*|/X*) cp \"${a#??}\" " + out + "/dmail.file;; esac; done\n";
    WriteScript(bin_.path() + "/DMAIL.EXE", dmail_);
    WriteScript(bin_.path() + "/fake-editor",
                "#!/bin/sh\n"
                "printf '%s\\n' \"$@\" > " + out + "/editor.args\n"
                "[ -f " + out + "/quit ] && exit 0\n"
                "printf 'Hello from the editor\\n' > \"$1\"\n");
    INI.TextEditor = bin_.path() + "/fake-editor";
    const char* path = std::getenv("PATH");
    old_path_ = path != nullptr ? path : "/usr/bin:/bin";
    ::setenv("PATH", (bin_.path() + ":" + old_path_).c_str(), 1);
    Prepare(17);
  }

  void Start() {
    char program[] = "kestrel2";
    char* argv[] = {program, nullptr};
    ASSERT_FALSE(Run([&] { StartUp(1, argv); }).has_value());
  }

  // Starts the editor afresh in a new BBS folder `dir`.
  void StartIn(const std::string& dir) {
    std::string error;
    ASSERT_TRUE(kstgen::GenerateBbs(dir, BbsOptions(), &error)) << error;
    files_.CloseAll();
    ResetGlobals();
    std::filesystem::current_path(dir);
    Start();
    INI.TextEditor = bin_.path() + "/fake-editor";
    Prepare(17);
  }

  void TearDown() override {
    ::setenv("PATH", old_path_.c_str(), 1);
    BbsTest::TearDown();
  }

  void Prepare(int n, uint16_t forwardsys = 0, uint16_t forwardusr = 0) {
    UserRec u{};
    ASSERT_TRUE(ReadUserRecord(n, &u));
    SetDeleted(u, false);
    u.forwardsys = forwardsys;
    u.forwardusr = forwardusr;
    u.net_num = 0;
    ASSERT_TRUE(WriteUserRecord(n, &u));
    UserNumber = n;
  }

  std::optional<ProgramEnd> Pass() { return Run([&] { RunOnePass(flags_); }); }
  std::string Out(const std::string& name) const { return kst_test::ReadFile(out_ + "/" + name); }
  bool OutExists(const std::string& name) const { return std::filesystem::exists(out_ + "/" + name); }

  kst_test::TempDir bin_;
  kst_test::TempDir out_dir_;
  std::string out_;
  std::string dmail_;
  std::string old_path_;
  LoopFlags flags_;
};

TEST_F(ShellProgramsTest, EmailFromAFolderWithASpaceAndAQuote) {
  // The editor runs in a folder whose name the shell would split and unquote;
  // DMAIL.EXE is in that folder, where DOS looked first.
  const std::string odd = Path("it's a \"bbs\" $HOME dir");
  StartIn(odd);
  WriteScript(odd + "/DMAIL.EXE", dmail_);
  ::setenv("PATH", old_path_.c_str(), 1);  // only the folder's DMAIL.EXE
  const std::string temp = odd + "/KST.(!)";

  keys_.Type(";E Y");
  ASSERT_FALSE(Pass().has_value());
  EXPECT_EQ(Out("editor.args"), temp + "\n");
  EXPECT_EQ(Out("dmail.args"), "/F" + temp + "\n/M1\n/U17\n");
  EXPECT_EQ(Out("dmail.file"), "Hello from the editor\n\n--- Sent with Kestrel2 v2.30\n");
  EXPECT_FALSE(std::filesystem::exists(temp));
}

TEST_F(ShellProgramsTest, ForwardedShortMessageTextNeverRunsAsACommand) {
  Prepare(4, 5, 12);
  const std::string line = "$(touch pwned1); touch pwned2 `touch pwned3` && echo \"it's\"";
  keys_.Type(";S");
  keys_.Type(line);
  keys_.Byte(kCtrlZ);
  keys_.Type("Y");
  ASSERT_FALSE(Pass().has_value());
  const std::string temp = std::filesystem::current_path().string() + "/KST.(!)";
  EXPECT_EQ(Out("dmail.args"), "/X" + temp + "\n/S5\n/U12\n/M2\n/N0\n");
  EXPECT_EQ(Out("dmail.file"), line + "\n");
  EXPECT_FALSE(std::filesystem::exists(temp));
  for (const char* name : {"pwned1", "pwned2", "pwned3"}) {
    EXPECT_FALSE(std::filesystem::exists(Path(name))) << name;
    EXPECT_FALSE(OutExists(name)) << name;
  }
}

TEST_F(ShellProgramsTest, StaleMessageFileNeverReachesTheUser) {
  const std::string temp = std::filesystem::current_path().string() + "/KST.(!)";
  kst_test::WriteFile(temp, "Another user's unsent text\n");
  kst_test::WriteFile(out_ + "/quit", "");  // the SysOp leaves the editor without saving
  keys_.Type(";E ");
  ASSERT_FALSE(Pass().has_value());
  EXPECT_TRUE(OutExists("editor.args"));
  EXPECT_FALSE(OutExists("dmail.args"));
  EXPECT_FALSE(std::filesystem::exists(temp));
}

TEST_F(ShellProgramsTest, CommandFailingStillCountsAsRunButAnInterpreterThatCannotStartDoesNot) {
  EXPECT_EQ(SystemExecute("%s", std::string("exit 3")), 1);

  // An interpreter that the system cannot start (not a program at all).
  const std::string bogus = bin_.path() + "/not-a-shell";
  WriteScript(bogus, "\x7f" "ELF garbage");
  const char* comspec = std::getenv("COMSPEC");
  const std::string old_comspec = comspec != nullptr ? comspec : "";
  ::setenv("COMSPEC", bogus.c_str(), 1);
  const int result = SystemExecute("%s", std::string("true"));
  if (old_comspec.empty()) {
    ::unsetenv("COMSPEC");
  } else {
    ::setenv("COMSPEC", old_comspec.c_str(), 1);
  }
  EXPECT_EQ(result, 0);
  const std::string log = kst_test::ReadFile(Path("KESTREL2.LOG"));
  EXPECT_NE(log.find("Could not run true: "), std::string::npos) << log;
}

}  // namespace
