// SPDX-License-Identifier: Apache-2.0
// `kestrel2 undo` on a terminal asks before it takes a command back.
#include <gtest/gtest.h>

#include "build_paths.h"
#include "harness.h"
#include "kstgen.h"
#include "tmux_session.h"

namespace {

// Drives the undo prompt through a real tmux session. Setup damages one user record and lets the
// repair command fix it, so each test starts with one journaled command to refuse or take back,
// and then checks both the screen and the bytes of USER.LST.
class CliUndoTmuxTest : public kst_test::TmuxSession {
 protected:
  void SetUp() override {
    kst_test::TmuxSession::SetUp();
    // A skip or fatal failure in the base setup only returns from that function, so it has to be
    // checked here.
    if (IsSkipped()) return;
    MakeBbs(12);
    if (HasFatalFailure()) return;
    // A fault for a repair to mend, so the journal holds a command.
    auto users = kstgen::ReadRecords<UserRec>(bbs_ + "/DATA/USER.LST");
    users[4].waiting = static_cast<uint8_t>(users[4].waiting + 3);
    kst_test::WriteFile(bbs_ + "/DATA/USER.LST",
                        std::string_view(reinterpret_cast<const char*>(users.data()), users.size() * sizeof(UserRec)));
    // Read before the repair runs, so this holds the raised count that a successful undo must
    // bring back.
    mended_ = kst_test::ReadFile(bbs_ + "/DATA/USER.LST");
    ASSERT_EQ(std::system(("cd " + platform::ShellQuote(bbs_) + " && " KST_BUILD_DIR "/kestrel2 repair >/dev/null")
                              .c_str()),
              0);
  }

  void Answer(const std::string& key) {
    StartProgram(std::string(KST_BUILD_DIR) + "/kestrel2", "undo; echo STATUS=$?", "C.UTF-8", bbs_);
    // The key is sent only once the question is on screen.
    WaitForText("Take back command 1 (Command line: repair (1 problem found), ");
    Tmux("send-keys -t probe " + key + " Enter");
    // Declining must also exit with 0, since both answers wait here.
    WaitForText("STATUS=0");
  }

  std::string mended_;
};

TEST_F(CliUndoTmuxTest, NoKeepsTheCommand) {
  // Setup has already run the repair, so this is the repaired state.
  const std::string repaired = kst_test::ReadFile(bbs_ + "/DATA/USER.LST");
  Answer("n");
  EXPECT_NE(Capture().find("undo: nothing taken back"), std::string::npos) << Capture();
  EXPECT_EQ(kst_test::ReadFile(bbs_ + "/DATA/USER.LST"), repaired);
}

TEST_F(CliUndoTmuxTest, YesTakesItBack) {
  Answer("y");
  EXPECT_NE(Capture().find("undone: command 1"), std::string::npos) << Capture();
  EXPECT_EQ(kst_test::ReadFile(bbs_ + "/DATA/USER.LST"), mended_);
}

}  // namespace
