// SPDX-License-Identifier: Apache-2.0
// tmux_session.h -- a private tmux server for tests of the real terminal.
//
// Each test gets its own server (tmux -L with a socket of its own, so no
// one's tmux is touched) and one 80 x 25 window; the pane is read back with
// capture-pane.  Tests skip when tmux is not installed.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"
#include "platform/platform.h"

namespace kst_test {

using std::chrono::milliseconds;

inline constexpr int kWaitMs = 15000;

class TmuxSession : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
    NewSocket();
    config_ = dir_.path() + "/tmux.conf";
    kst_test::WriteFile(config_,
                        "set -g status off\n"
                        "set -g default-terminal tmux-256color\n"
                        "set -g remain-on-exit on\n"
                        "set -s escape-time 0\n");
  }

  void TearDown() override {
    if (started_) Tmux("kill-server");
  }

  // Ends this test's server and moves to a socket of a new name, so the next
  // session never reaches the old server while it is still going away (a
  // new-session sent to a dying server dies with it).
  void RestartServer() {
    if (started_) Tmux("kill-server");
    NewSocket();
    started_ = true;  // whatever starts next on the new socket is ended too
  }

  // Writes a generated BBS of `users` accounts from `seed` into bbs_, a
  // folder of this test's own, for the programs under test to run in.
  void MakeBbs(int users, uint32_t seed = kstgen::Options{}.seed) {
    bbs_ = bbs_dir_.path() + "/bbs";
    kstgen::Options options;
    options.users = users;
    options.seed = seed;
    std::string error;
    ASSERT_TRUE(kstgen::GenerateBbs(bbs_, options, &error)) << error;
  }

  void NewSocket() {
    static int counter = 0;
    socket_ = "kst-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
  }

  // Runs tmux on the private server; returns what it printed.
  std::string Tmux(const std::string& args) {
    const std::string command = "tmux -L " + socket_ + " -f " + platform::ShellQuote(config_) + " " + args + " 2>&1";
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
      char buffer[4096];
      std::size_t n;
      while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
      ::pclose(p);
    }
    return out;
  }

  // Runs `program` (a path) with `args` in an 80 x 25 window, in folder
  // `dir` (the current folder when empty), under `term` (tmux-256color unless given) and LANG.
  // The window has rows_ rows, and env_ (NAME=value words) is added to the
  // program's environment.
  void StartProgram(const std::string& program, const std::string& args, const std::string& lang = "C.UTF-8",
                    const std::string& dir = "", const std::string& term = "tmux-256color") {
    std::string command = "env -u LC_ALL -u LC_CTYPE TERM=" + term + " LANG=" + lang + " COMSPEC=/bin/sh " +
                          env_ + " " + platform::ShellQuote(program) + " " + args;
    if (!dir.empty()) command = "cd " + platform::ShellQuote(dir) + " && " + command;
    Tmux("new-session -d -s probe -x 80 -y " + std::to_string(rows_) + " " + platform::ShellQuote(command));
    started_ = true;
  }

  std::string Capture(bool escapes = false) {
    return Tmux(std::string("capture-pane -p -t probe") + (escapes ? " -e" : ""));
  }

  // Waits until the captured pane satisfies `done`; returns the last capture.
  std::string WaitFor(const std::function<bool(const std::string&)>& done, bool escapes = false) {
    std::string screen;
    for (int waited = 0; waited < kWaitMs; waited += 50) {
      screen = Capture(escapes);
      if (done(screen)) return screen;
      std::this_thread::sleep_for(milliseconds(50));
    }
    ADD_FAILURE() << "the pane never showed what was expected; it shows:\n" << screen;
    return screen;
  }

  std::string WaitForText(const std::string& text) {
    return WaitFor([&](const std::string& s) { return s.find(text) != std::string::npos; });
  }

  // The pane once it has stopped changing (tmux may be caught half-way
  // through drawing a screen).
  std::string Settled(bool escapes = false) {
    std::string last = Capture(escapes);
    for (int waited = 0; waited < kWaitMs; waited += 100) {
      std::this_thread::sleep_for(milliseconds(100));
      std::string now = Capture(escapes);
      if (now == last) return now;
      last = std::move(now);
    }
    ADD_FAILURE() << "the pane never settled";
    return last;
  }

  // The main screen, whole.
  std::string MainScreenShown(bool escapes = false) {
    WaitForText("KESTREL:(0-9");
    return Settled(escapes);
  }

  // The process of `session`'s pane (or one of its descendants) whose name
  // is `comm`, so a test signals only the program it started; -1 when none.
  int ProcessIn(const std::string& session, const std::string& comm = "kestrel2") {
    std::vector<int> todo{std::atoi(Tmux("display-message -p -t " + session + " '#{pane_pid}'").c_str())};
    while (!todo.empty()) {
      const int pid = todo.back();
      todo.pop_back();
      if (pid <= 0) continue;
      if (kst_test::ReadFile("/proc/" + std::to_string(pid) + "/comm") == comm + "\n") return pid;
      std::istringstream children(
          kst_test::ReadFile("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children"));
      for (int child; children >> child;) todo.push_back(child);
    }
    return -1;
  }

  // Waits for the program to end; returns its exit status.
  int WaitForExit() {
    std::string state;
    for (int waited = 0; waited < kWaitMs; waited += 50) {
      state = Tmux("display-message -p -t probe '#{pane_dead} #{pane_dead_status}'");
      if (state.rfind("1 ", 0) == 0) return std::atoi(state.c_str() + 2);
      std::this_thread::sleep_for(milliseconds(50));
    }
    ADD_FAILURE() << "the program did not end: " << state;
    return -1;
  }

  int rows_ = 25;
  std::string env_;
  kst_test::TempDir dir_;
  kst_test::TempDir bbs_dir_;
  std::string bbs_;
  std::string socket_;
  std::string config_;
  bool started_ = false;
};

}  // namespace kst_test
