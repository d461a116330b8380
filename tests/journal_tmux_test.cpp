// SPDX-License-Identifier: Apache-2.0
// The journal end to end: build/kestrel2 killed with SIGKILL in the middle
// of a deletion, started again (the recovery says what it took back, and
// the BBS checks clean), then a reset of all accounts undone with CTRL-U.
#include <gtest/gtest.h>

#include "build_paths.h"

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"
#include "kstgen.h"
#include "kstr_jnl_internal.h"
#include "records.h"
#include "tmux_session.h"

namespace {

class JournalTmuxTest : public kst_test::TmuxSession {
 protected:
  void SetUp() override {
    TmuxSession::SetUp();
    if (IsSkipped()) return;
    MakeBbs(30, 11);
  }

  void StartEditor() { StartProgram(std::string(KST_BUILD_DIR) + "/kestrel2", "", "C.UTF-8", bbs_); }

  // The live account with the most mail to it and an attachment, if any.
  int AccountWithMail() {
    const auto users = kstgen::ReadRecords<UserRec>(bbs_ + "/DATA/USER.LST");
    const auto mail = kstgen::ReadRecords<MailRec>(bbs_ + "/DATA/EMAIL.DAT");
    int best = 0, most = 0;
    for (int n = 2; n < static_cast<int>(users.size()); ++n) {
      if ((users[static_cast<std::size_t>(n)].inact & kInactDeleted) != 0) continue;
      int to = 0;
      for (const MailRec& m : mail) to += m.daten != 0 && m.tosys == 0 && m.touser == n;
      if (to > most) {
        best = n;
        most = to;
      }
    }
    return best;
  }

  // The editor's process id: the pane's process or one of its descendants.
  int EditorPid() {
    const int pane = std::atoi(Tmux("display-message -p -t probe '#{pane_pid}'").c_str());
    std::vector<int> todo{pane};
    while (!todo.empty()) {
      const int pid = todo.back();
      todo.pop_back();
      if (kst_test::ReadFile("/proc/" + std::to_string(pid) + "/comm") == "kestrel2\n") return pid;
      std::istringstream children(
          kst_test::ReadFile("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children"));
      for (int child; children >> child;) todo.push_back(child);
    }
    return -1;
  }

  // Whether the journal's newest command has its end mark.
  bool NewestEnded() {
    const journal_format::Parsed p = journal_format::Parse(kst_test::ReadFile(bbs_ + "/KESTREL2.JNL"));
    return !p.commands.empty() && p.commands.back().ended;
  }

};

TEST_F(JournalTmuxTest, AKilledDeletionIsTakenBackAtTheNextStartAndAResetIsUndone) {
  const int n = AccountWithMail();
  ASSERT_GT(n, 1);
  kst_test::WriteFile(bbs_ + "/DATA/" + std::to_string(n) + ".CHT", "chat");
  StartEditor();
  WaitForText("KESTREL:(0-9");
  Tmux("send-keys -t probe U");
  WaitForText("\u2592");
  Tmux("send-keys -t probe " + std::to_string(n) + " Enter");
  WaitForText("ACCOUNT NUMBER:" + std::to_string(n) + " ");
  Tmux("send-keys -t probe !");
  WaitForText("(Y/N)");
  Tmux("send-keys -t probe Y");
  // In the middle of the clean-up: its steps pause 200 ms each.
  WaitForText("clean-up!");
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const int pid = EditorPid();
  ASSERT_GT(pid, 0);
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  RestartServer();

  StartEditor();
  const std::string screen = WaitForText("Recovered:");
  EXPECT_NE(screen.find("Delete this account"), std::string::npos) << screen;
  EXPECT_NE(kst_test::ReadFile(bbs_ + "/KESTREL2.LOG").find("was not finished; it was taken back"),
            std::string::npos);
  const std::string check = std::string(KST_BUILD_DIR) + "/kstgen --check " + platform::ShellQuote(bbs_) +
                            " >/dev/null 2>&1";
  EXPECT_EQ(std::system(check.c_str()), 0);

  const std::string users = kst_test::ReadFile(bbs_ + "/DATA/USER.LST");
  Tmux("send-keys -t probe V");
  WaitForText("(Y/N)");
  Tmux("send-keys -t probe Y");
  for (int waited = 0; waited < kst_test::kWaitMs && !NewestEnded(); waited += 50) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(NewestEnded());
  ASSERT_NE(kst_test::ReadFile(bbs_ + "/DATA/USER.LST"), users);
  WaitForText("KESTREL:(0-9");
  Tmux("send-keys -t probe C-u");
  WaitForText("Reset accounts to defined values");
  Tmux("send-keys -t probe Y");
  WaitForText("Undone:");
  EXPECT_EQ(kst_test::ReadFile(bbs_ + "/DATA/USER.LST"), users);
  Tmux("send-keys -t probe x");
  WaitForText("KESTREL:(0-9");
  Tmux("send-keys -t probe Q");
  EXPECT_EQ(WaitForExit(), 0);
}

}  // namespace
