// SPDX-License-Identifier: Apache-2.0
// The editor itself, end to end: build/kestrel2 in a generated BBS, on the
// real terminal inside a private tmux server.
#include <gtest/gtest.h>

#include "build_paths.h"

#include <signal.h>

#include <cstdlib>
#include <chrono>
#include <cstdio>
#include <sstream>
#include <thread>
#include <string>
#include <vector>

#include "harness.h"
#include "kstgen.h"
#include "records.h"
#include "tmux_session.h"

namespace {

class EditorTmuxTest : public kst_test::TmuxSession {
 protected:
  void SetUp() override {
    TmuxSession::SetUp();
    if (IsSkipped()) return;
    MakeBbs(30, 11);
    if (HasFatalFailure()) return;
    users_ = kstgen::ReadRecords<UserRec>(bbs_ + "/DATA/USER.LST");
    ASSERT_GT(users_.size(), 3u);
  }

  void StartEditor() { StartProgram(std::string(KST_BUILD_DIR) + "/kestrel2", "", "C.UTF-8", bbs_); }

  // The first line of the pane: the account number and its registration.
  std::string AccountLine(const std::string& screen) { return screen.substr(0, screen.find('\n')); }

  std::string Handle(int account) const { return GetText(users_[static_cast<std::size_t>(account)].name); }

  // Starts the editor so that the shell around it writes its exit status
  // to a file; ExitStatus() waits for it.
  void StartEditorKeepingItsStatus() {
    status_file_ = bbs_dir_.path() + "/status";
    std::remove(status_file_.c_str());
    StartProgram(std::string(KST_BUILD_DIR) + "/kestrel2",
                 "2>" + platform::ShellQuote(ErrorFile()) + "; echo $? >" + platform::ShellQuote(status_file_),
                 "C.UTF-8", bbs_);
  }
  // What the editor said on standard error, in the last run started so.
  std::string ErrorFile() const { return bbs_dir_.path() + "/stderr"; }
  int ExitStatus() {
    for (int waited = 0; waited < kst_test::kWaitMs; waited += 50) {
      const std::string text = kst_test::ReadFile(status_file_);
      if (!text.empty() && text.back() == '\n') return std::atoi(text.c_str());
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ADD_FAILURE() << "the editor did not end";
    return -1;
  }

  // The editor's process id: the pane's process or one of its descendants.
  int EditorPid() { return ProcessIn("probe"); }

  std::vector<std::string> LogLines() {
    std::vector<std::string> lines;
    std::istringstream in(kst_test::ReadFile(bbs_ + "/KESTREL2.LOG"));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  std::vector<UserRec> users_;  // record 0 included
  std::string status_file_;
};

TEST_F(EditorTmuxTest, SysopMovesJumpsReadsKeyCodesAndQuits) {
  StartEditor();
  std::string screen = WaitForText("KESTREL:(0-9");
  screen = Settled();
  EXPECT_NE(AccountLine(screen).find("ACCOUNT NUMBER:1 "), std::string::npos) << screen;
  EXPECT_NE(screen.find(Handle(1)), std::string::npos) << screen;

  Tmux("send-keys -t probe ']'");
  screen = WaitFor([](const std::string& s) { return s.find("ACCOUNT NUMBER:2 ") != std::string::npos; });
  EXPECT_NE(screen.find(Handle(2)), std::string::npos) << screen;

  // Jump by a part of a handle that only one live account has.
  int target = 0;
  for (int n = static_cast<int>(users_.size()) - 1; n > 2 && target == 0; --n) {
    const std::string h = Handle(n);
    if (IsDeleted(users_[static_cast<std::size_t>(n)]) || h.size() < 4) continue;
    bool unique = true;
    for (std::size_t m = 1; m < users_.size(); ++m) {
      if (static_cast<int>(m) != n && !IsDeleted(users_[m]) &&
          GetText(users_[m].name).find(h.substr(1)) != std::string::npos) {
        unique = false;
      }
    }
    if (unique) target = n;
  }
  ASSERT_GT(target, 2);
  Tmux("send-keys -t probe U");
  WaitForText("\u2592");  // the entry field's shade
  Tmux("send-keys -t probe -l " + platform::ShellQuote(Handle(target).substr(1)));
  Tmux("send-keys -t probe Enter");
  WaitForText("(Y/N)");
  Tmux("send-keys -t probe y");
  const std::string wanted = "ACCOUNT NUMBER:" + std::to_string(target) + " ";
  screen = WaitFor([&](const std::string& s) { return s.find(wanted) != std::string::npos; });
  EXPECT_NE(screen.find(Handle(target)), std::string::npos) << screen;

  // TAB, then F1: its code and its scan code.
  Tmux("send-keys -t probe Tab");
  Settled();
  Tmux("send-keys -t probe F1");
  screen = WaitFor([](const std::string& s) {
    return s.find("187") != std::string::npos && s.find("59") != std::string::npos;
  });
  std::vector<std::string> rows;
  std::istringstream in(screen);
  for (std::string row; std::getline(in, row);) rows.push_back(row);
  ASSERT_GE(rows.size(), 24u);
  EXPECT_NE(rows[23].find("187"), std::string::npos) << screen;
  EXPECT_NE(rows[23].find("59"), std::string::npos) << screen;
  Tmux("send-keys -t probe Escape");
  Tmux("send-keys -t probe Escape");
  WaitForText("KESTREL:(0-9");

  Tmux("send-keys -t probe Q");
  EXPECT_EQ(WaitForExit(), 0);
  const std::string log = kst_test::ReadFile(bbs_ + "/KESTREL2.LOG");
  std::vector<std::string> lines;
  std::istringstream log_in(log);
  for (std::string line; std::getline(log_in, line);) lines.push_back(line);
  ASSERT_GE(lines.size(), 3u);
  // The run ends with the exit routine's three lines: version and time,
  // reason, and the exit number 0.
  EXPECT_NE(lines[lines.size() - 3].find("Kestrel2 v2.30"), std::string::npos) << log;
  EXPECT_NE(lines.back().find('0'), std::string::npos) << log;
}

// Keys typed ahead are taken without a draw each; every one still runs, and
// the screen at the end is the one a single step draws.
TEST_F(EditorTmuxTest, KeysTypedAheadAreAllHandledAndTheLastScreenIsExact) {
  StartEditor();
  WaitForText("KESTREL:(0-9");
  Settled();
  constexpr int kAhead = 20;
  std::string keys;
  for (int i = 0; i < kAhead; ++i) keys += ']';
  Tmux("send-keys -t probe -l " + platform::ShellQuote(keys));
  const std::string wanted = "ACCOUNT NUMBER:" + std::to_string(1 + kAhead) + " ";
  WaitFor([&](const std::string& s) { return s.find(wanted) != std::string::npos; });
  const std::string ahead = Settled(/*escapes=*/true);
  EXPECT_NE(ahead.find(Handle(1 + kAhead)), std::string::npos) << ahead;

  Tmux("send-keys -t probe '['");
  WaitForText("ACCOUNT NUMBER:" + std::to_string(kAhead) + " ");
  Settled();
  Tmux("send-keys -t probe ']'");
  WaitForText(wanted);
  EXPECT_EQ(Settled(/*escapes=*/true), ahead);
  Tmux("send-keys -t probe Q");
  EXPECT_EQ(WaitForExit(), 0);
}

// Signals end the run through the exit routine with their own numbers.  A
// hang-up (the ssh connection or the window went away) and SIGTERM (a
// supervisor, a shutdown) wait for no key on the error screen; SIGINT sent
// from outside and SIGQUIT wait for one.  The end lines are logged, the
// terminal is given back and standard error says why.
TEST_F(EditorTmuxTest, SignalsEndThroughTheExitRoutineWithTheirNumbers) {
  struct Case {
    int signo;
    int number;
    bool key_wait;
    const char* said;  // how standard error begins
  };
  const Case cases[] = {
      {SIGHUP, 22, false, "kestrel2: The terminal "},
      {SIGTERM, 24, false, "kestrel2: Ended by a termination signal (SIGTERM).\n"},
      {SIGINT, 25, true, "kestrel2: Ended by an interrupt signal (SIGINT).\n"},
      {SIGQUIT, 26, true, "kestrel2: Ended by a quit signal (SIGQUIT).\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    if (started_) Tmux("kill-session -t probe");
    StartEditorKeepingItsStatus();
    MainScreenShown();
    const int pid = EditorPid();
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::kill(pid, c.signo), 0);
    if (c.key_wait) {
      WaitForText("Press any key");
      Tmux("send-keys -t probe x");
    }
    EXPECT_EQ(ExitStatus(), c.number);
    EXPECT_EQ(Tmux("display-message -p -t probe '#{alternate_on}'"), "0\n");
    const std::vector<std::string> lines = LogLines();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_NE(lines[lines.size() - 3].find("Kestrel2 v2.30"), std::string::npos);
    EXPECT_NE(lines.back().find(std::to_string(c.number)), std::string::npos) << lines.back();
    const std::string said = kst_test::ReadFile(ErrorFile());
    EXPECT_EQ(said.rfind(c.said, 0), 0u) << said;
  }
}

// An escape sequence the terminal's description does not know (End as
// PuTTY sends it under TERM=xterm) neither quits the editor nor leaves its
// bytes to run as commands; on the help screen it closes the help and
// nothing more.
TEST_F(EditorTmuxTest, AnUndecodedSequenceRunsNothingOfItsBytes) {
  StartProgram(std::string(KST_BUILD_DIR) + "/kestrel2", "", "C.UTF-8", bbs_, "xterm");
  std::string screen = MainScreenShown();
  EXPECT_NE(AccountLine(screen).find("ACCOUNT NUMBER:1 "), std::string::npos) << screen;
  Tmux("send-keys -t probe '?'");
  Settled();
  Tmux("send-keys -t probe -H 1b 5b 34 7e");  // ESC [ 4 ~
  screen = MainScreenShown();
  EXPECT_NE(AccountLine(screen).find("ACCOUNT NUMBER:1 "), std::string::npos) << screen;
  Tmux("send-keys -t probe -H 1b 5b 39 39 7e");  // ESC [ 9 9 ~: no key at all
  Tmux("send-keys -t probe ']'");
  screen = WaitFor([](const std::string& s) { return s.find("ACCOUNT NUMBER:2 ") != std::string::npos; });
  Tmux("send-keys -t probe Q");
  EXPECT_EQ(WaitForExit(), 0);
}

}  // namespace
