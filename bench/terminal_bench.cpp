// SPDX-License-Identifier: Apache-2.0
// The curses backend on a pseudo-terminal (80 x 25, TERM=xterm-256color),
// driving the editor's own start-up and command loop on 65,000 accounts:
//   - 500 next-account keys typed ahead, all waiting before the first is
//     read (one draw at the end, for the wait that follows);
//   - the same 500 keys, each followed by its draw.
// CPU time of the editor's thread; a helper thread drains the terminal's
// output.  Goal: the keys typed ahead cost at most half of the others.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "bench_common.h"
#include "kestrel2.h"
#include "kstr_ldb.h"
#include "kstr_rw.h"
#include "platform/screen.h"

namespace {

constexpr int kKeys = 500;
constexpr char kNextAccount = ']';

int g_master = -1;

// Waits until `count` bytes wait on the terminal's input; false after 2 s.
bool InputWaiting(int count) {
  for (int i = 0; i < 2000; ++i) {
    int waiting = 0;
    if (::ioctl(STDIN_FILENO, FIONREAD, &waiting) == 0 && waiting >= count) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

bool Type(int count) {
  const std::string keys(static_cast<std::size_t>(count), kNextAccount);
  return ::write(g_master, keys.data(), keys.size()) == static_cast<ssize_t>(keys.size()) &&
         InputWaiting(count);
}

}  // namespace

int main() {
  std::printf("generating a BBS of %d accounts...\n", kst_bench::kAccounts);
  std::fflush(stdout);
  const std::string dir = kst_bench::MakeBbs("term");
  if (dir.empty()) return 1;

  // The pseudo-terminal becomes standard input and output; the report goes
  // to the standard output saved here.
  g_master = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (g_master < 0 || ::grantpt(g_master) != 0 || ::unlockpt(g_master) != 0) {
    std::perror("posix_openpt");
    return 1;
  }
  const int slave = ::open(::ptsname(g_master), O_RDWR | O_NOCTTY);
  winsize size{};
  size.ws_row = 25;
  size.ws_col = 80;
  if (slave < 0 || ::ioctl(slave, TIOCSWINSZ, &size) != 0) {
    std::perror("pseudo-terminal");
    return 1;
  }
  const int report_fd = ::dup(STDOUT_FILENO);
  ::dup2(slave, STDIN_FILENO);
  ::dup2(slave, STDOUT_FILENO);
  ::setenv("TERM", "xterm-256color", 1);
  ::unsetenv("LINES");
  ::unsetenv("COLUMNS");
  std::atomic<bool> stop{false};
  std::thread drain([&] {
    char buffer[65536];
    pollfd p{g_master, POLLIN, 0};
    while (!stop) {
      if (::poll(&p, 1, 10) > 0 && ::read(g_master, buffer, sizeof buffer) < 0) break;
    }
  });

  std::filesystem::current_path(dir);
  platform::InstallReal();
  platform::Display display;
  platform::Current().display = &display;
  std::string error;
  double ahead = -1, drawn = -1;
  if (!platform::StartTerminal(&error)) {
    error = "cannot start the terminal: " + error;
  } else {
    try {
      char program[] = "kestrel2";
      char* argv[] = {program, nullptr};
      StartUp(1, argv);
      LoopFlags flags;
      // Keys typed ahead: all waiting, then read; one draw for the wait after.
      ahead = kst_bench::Best(
          kst_bench::ThreadCpuSeconds,
          [&] {
            for (int i = 0; i < kKeys; ++i) RunOnePass(flags);
            platform::display().Present();
            if (UserNumber != 1 + kKeys) error = "the keys typed ahead did not all move";
          },
          [&] {
            UserNumber = 1;
            if (!Type(kKeys)) error = "the keys typed ahead did not arrive";
          });
      // Each key after its draw, as when the SysOp waits for every screen.
      drawn = kst_bench::Best(
          kst_bench::ThreadCpuSeconds,
          [&] {
            for (int i = 0; i < kKeys; ++i) {
              platform::display().Present();
              if (!Type(1)) error = "a key did not arrive";
              RunOnePass(flags);
            }
            if (UserNumber != 1 + kKeys) error = "the keys drawn one by one did not all move";
          },
          [&] { UserNumber = 1; });
    } catch (const ProgramEnd& end) {
      error = "the program ended: " + end.reason;
    }
    CloseLogFile();
    platform::StopTerminal();
  }
  stop = true;
  drain.join();
  platform::files().CloseAll();
  std::filesystem::current_path("/");
  std::filesystem::remove_all(dir);

  ::dup2(report_fd, STDOUT_FILENO);
  if (!error.empty() || ahead <= 0 || drawn <= 0) {
    std::printf("terminal benchmark not measured: %s\ngoal MISSED\n", error.c_str());
    return 1;
  }
  std::printf("\n%-58s %10s\n", "measurement (best of 5), CPU of the editor's thread", "ms");
  std::printf("%-58s %10.2f\n", "500 next-account keys typed ahead (one draw)", ahead * 1e3);
  std::printf("%-58s %10.2f\n", "500 next-account keys, each after its draw", drawn * 1e3);
  const bool met = kst_bench::ReportGoal("typed ahead / each after its draw", ahead / drawn, 0.5);
  std::printf("%s\n", met ? "all goals met" : "SOME GOALS MISSED");
  return 0;
}
