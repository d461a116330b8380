// SPDX-License-Identifier: Apache-2.0
// CTRL-D on the real terminal: the SysOp drops to the interpreter, changes
// folder, types exit, and finds the account screen exactly as it was, the
// editor still in its own folder with PROMPT as it was before.
#include <gtest/gtest.h>

#include "build_paths.h"
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "harness.h"
#include "kstgen.h"
#include "tmux_session.h"

namespace {

class ShellTmuxTest : public kst_test::TmuxSession {
 protected:
  kst_test::TempDir bbs_dir_;
  kst_test::TempDir bin_;
  kst_test::TempDir out_;
};

TEST_F(ShellTmuxTest, CtrlDReturnsToTheSameScreenInTheEditorsFolder) {
  const std::string bbs = std::filesystem::canonical(bbs_dir_.path()).string() + "/bbs";
  kstgen::Options options;
  options.users = 12;
  options.seed = 3;
  std::string error;
  ASSERT_TRUE(kstgen::GenerateBbs(bbs, options, &error)) << error;

  // A text editor (named in lower case) that records where it runs and the
  // PROMPT it is given, then leaves without saving.
  const std::string editor = bin_.path() + "/ed";
  ASSERT_LE(editor.size(), 28u);  // a KST.INI value line keeps 29 characters
  kst_test::WriteFile(editor, "#!/bin/sh\n"
                              "pwd > " + platform::ShellQuote(out_.path() + "/pwd") + "\n"
                              "printf '%s\\n' \"${PROMPT-(unset)}\" > " +
                                  platform::ShellQuote(out_.path() + "/prompt") + "\n");
  ::chmod(editor.c_str(), 0755);
  std::string ini = kst_test::ReadFile(bbs + "/KST.INI");
  const std::string from = ";TEXT_EDITOR\nQ.EXE\n";
  ASSERT_NE(ini.find(from), std::string::npos);
  ini.replace(ini.find(from), from.size(), ";TEXT_EDITOR\n" + editor + "\n");
  kst_test::WriteFile(bbs + "/KST.INI", ini);

  StartProgram("/usr/bin/env", "PROMPT='as before$G' " + platform::ShellQuote(std::string(KST_BUILD_DIR) + "/kestrel2"),
               "C.UTF-8", bbs);
  const std::string before = MainScreenShown();

  Tmux("send-keys -t probe C-d");
  Tmux("send-keys -t probe -l 'cd / && echo \"in the shell $((40+2)): $PROMPT\"'");
  Tmux("send-keys -t probe Enter");
  const std::string shell = WaitForText("in the shell 42");
  EXPECT_NE(shell.find("in the shell 42: $_[Kestrel2] Type EXIT to return to program:$_$P$G"), std::string::npos)
      << shell;
  Tmux("send-keys -t probe -l exit");
  Tmux("send-keys -t probe Enter");
  const std::string after = MainScreenShown();
  EXPECT_EQ(after, before);

  // The editor's folder and environment, as a program it starts sees them.
  Tmux("send-keys -t probe F6");
  WaitForText("(S)hort message");
  Tmux("send-keys -t probe E");
  WaitForText("start the text editor");
  Tmux("send-keys -t probe Space");
  // The shell makes the file before printf fills it.
  for (int waited = 0; waited < kst_test::kWaitMs && kst_test::ReadFile(out_.path() + "/prompt").empty();
       waited += 50) {
    std::this_thread::sleep_for(kst_test::milliseconds(50));
  }
  EXPECT_EQ(MainScreenShown(), before);
  EXPECT_EQ(kst_test::ReadFile(out_.path() + "/pwd"), bbs + "\n");
  EXPECT_EQ(kst_test::ReadFile(out_.path() + "/prompt"), "as before$G\n");

  Tmux("send-keys -t probe Q");
  EXPECT_EQ(WaitForExit(), 0);
}

}  // namespace
