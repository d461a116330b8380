// SPDX-License-Identifier: Apache-2.0
// The real binary end to end, on a pseudo-terminal of 80 x 25, at 65,535
// accounts with lower-case file names:
//   - start-up: the CPU the program has used when the main screen's prompt
//     has reached the terminal, less the CPU of the mandated waits (the
//     banners' 48 steps of 25 ms and the 3 s after them, slept alone by a
//     child), against a bare curses program that starts, draws a screen and
//     waits for a key: goal within 2x.  Shown beside it: what a bare curses
//     program spends showing the same banners in the same waits;
//   - the listing of all accounts into one new file, from the keys typed to
//     the whole file in place on disk, against the same listing run
//     in-process (headless screen, scripted keys) in the same rounds: goal
//     within 1.3x;
//   - one rewriting pass (conferencing all on), from the keys typed to the
//     last account it changes on disk, against the same pass run
//     in-process and journaled as the main loop runs it: goal within 1.3x;
//   - 500 keys of ordinary use at the main screen (moving between accounts,
//     opening and closing the jump entry), each typed once the answer to
//     the one before is on the terminal: the CPU they cost the program,
//     against the same keys run in-process (headless screen) and against a
//     bare curses program that answers each key by drawing a new screen:
//     goal within 1x of the bare curses program.
// Rounds are interleaved, each pass after the same restore of USER.LST;
// medians and spreads are reported.
#include <fcntl.h>
#include <ncurses.h>
#include <sys/ioctl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_common.h"
#include "kestrel2.h"
#include "kestrel2_commands.h"
#include "kstr_jnl.h"
#include "kstr_ldb.h"
#include "kstr_rw.h"
#include "platform/doubles.h"
#include "platform/dospath.h"
#include "platform/platform.h"
#include "platform/screen.h"
#include "records.h"

namespace {

constexpr int kUsers = 65535;
constexpr char kMainPrompt[] = "KESTREL";
constexpr char kBareReady[] = "BARE CURSES READY";
constexpr int kTimeoutMs = 20000;
constexpr int kKeys = 500;
// Ten keys of ordinary use: next, previous, ten on and back, and the jump
// entry opened and left empty.  Four accounts on per ten keys.
constexpr char kKeyCycle[] = "]]][]}{U\r]";
constexpr int kKeyCycleLength = sizeof kKeyCycle - 1;
static_assert(kKeys % kKeyCycleLength == 0);

std::string OrdinaryKeys() {
  std::string keys;
  for (int i = 0; i < kKeys / kKeyCycleLength; ++i) keys += kKeyCycle;
  return keys;
}

// Curses started as the editor's terminal starts it.
void StartCurses() {
  initscr();
  raw();
  noecho();
  nonl();
  keypad(stdscr, TRUE);
  if (has_colors()) start_color();
}

// A bare curses program: starts as the editor's terminal does, draws a
// screen of 25 rows and waits for a key.
int BareCurses() {
  StartCurses();
  for (int row = 0; row < 24; ++row) mvprintw(row, 0, "%-79s", "Row of a screen drawn by a bare curses program");
  mvprintw(24, 0, "%s", kBareReady);
  refresh();
  getch();
  endwin();
  return 0;
}

// The same, but answering each key by drawing every row anew (two texts
// taken in turn, so each key changes the whole screen).
int BareCursesKeys() {
  StartCurses();
  for (int row = 0; row < 24; ++row) mvprintw(row, 0, "%-79s", "Row of a screen drawn by a bare curses program");
  mvprintw(24, 0, "%s", kBareReady);
  refresh();
  for (int key = 0; key < kKeys; ++key) {
    getch();
    const char* text =
        key % 2 == 0 ? "Another row, drawn when a key has come" : "Row of a screen drawn by a bare curses program";
    for (int row = 0; row < 24; ++row) mvprintw(row, 0, "%-73s %5d", text, key);
    refresh();
  }
  getch();
  endwin();
  return 0;
}

// The mandated waits of start-up alone, as the editor's clock makes them:
// sixteen colours of 25 ms for each of three banners, then 3 s.  With
// `banners`, a bare curses program shows the three banners in them first
// (the start-up screen at its least), else it only waits; either way it
// then says how much CPU the waits and what they show took.
constexpr int kBanners = 3;
constexpr int kBannerColours = 16;
constexpr int kBannerStepMs = 25;
constexpr int kBannerWaitMs = 3000;
constexpr char kWaitsDone[] = "WAITS CPU NS ";

long long ProcessCpuNs() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

int MandatedWaits(bool banners) {
  if (banners) {
    StartCurses();
    for (int c = 1; c < kBannerColours; ++c) init_pair(static_cast<short>(c), static_cast<short>(c % 8), COLOR_BLACK);
    curs_set(0);
    refresh();
  }
  const long long before = ProcessCpuNs();
  for (int banner = 0; banner < kBanners; ++banner) {
    for (int colour = 0; colour < kBannerColours; ++colour) {
      if (banners) {
        attrset(COLOR_PAIR(colour) | (colour >= 8 ? A_BOLD : A_NORMAL));
        mvprintw(11 + banner, 33, "%s", "Kestrel2 v2.30");
        refresh();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(kBannerStepMs));
    }
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(kBannerWaitMs));
  const long long spent = ProcessCpuNs() - before;
  if (banners) {
    mvprintw(24, 0, "%s%lld.", kWaitsDone, spent);
    refresh();
    getch();
    endwin();
  } else {
    std::printf("%s%lld.\n", kWaitsDone, spent);
    std::fflush(stdout);
    std::getchar();
  }
  return 0;
}

std::string SelfDir() {
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string(".") : self.parent_path().string();
}

// A child on a pseudo-terminal of 80 x 25, its output drained and kept.
class Child {
 public:
  bool Start(const std::string& dir, const std::vector<std::string>& argv) {
    winsize size{};
    size.ws_row = 25;
    size.ws_col = 80;
    pid_ = forkpty(&master_, nullptr, nullptr, &size);
    if (pid_ < 0) return false;
    if (pid_ > 0) slave_ = ::open(::ptsname(master_), O_RDWR | O_NOCTTY);
    if (pid_ == 0) {
      if (::chdir(dir.c_str()) != 0) _exit(126);
      setenv("TERM", "xterm", 1);
      unsetenv("NO_COLOR");
      std::vector<char*> args;
      for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      execv(args[0], args.data());
      _exit(127);
    }
    return true;
  }

  // Drains the output until `text` has appeared since the last call (or the
  // child ended, or the time ran out).
  bool WaitFor(const std::string& text) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTimeoutMs);
    for (;;) {
      if (seen_.find(text, from_) != std::string::npos) {
        from_ = seen_.size();
        return true;
      }
      if (std::chrono::steady_clock::now() > until || !Drain(50)) return false;
    }
  }

  // Reads what is waiting, waiting at most `ms` for something.  False when
  // the child has gone.
  bool Drain(int ms) {
    pollfd p{master_, POLLIN, 0};
    if (::poll(&p, 1, ms) < 0) return false;
    if ((p.revents & POLLIN) == 0) return (p.revents & (POLLHUP | POLLERR)) == 0;
    char buffer[65536];
    const ssize_t got = ::read(master_, buffer, sizeof buffer);
    if (got <= 0) return false;
    seen_.append(buffer, static_cast<std::size_t>(got));
    total_ += static_cast<std::size_t>(got);
    if (seen_.size() > (1u << 20)) {
      seen_.erase(0, seen_.size() - 4096);
      from_ = 0;
    }
    return true;
  }

  // Types `key` and waits until the child has answered it: the key read,
  // the child woken and asleep again in its wait for input, and its answer
  // read from the terminal to the last byte (the terminal hands output on a
  // little later than it is written: it is read until it has been quiet).
  bool TypeAndWait(char key) {
    const unsigned long long runs = Runs();
    Type(std::string(1, key));
    const std::size_t before = total_;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTimeoutMs);
    while (std::chrono::steady_clock::now() < until) {
      if (!Drain(1)) return false;
      if (total_ == before || Runs() == runs || !Idle()) continue;
      DrainQuiet();
      if (Idle()) return true;
    }
    return false;
  }

  // Waits until the child waits for input with all its output read.
  bool WaitIdle() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTimeoutMs);
    while (std::chrono::steady_clock::now() < until) {
      if (!Drain(1)) return false;
      if (!Idle()) continue;
      DrainQuiet();
      if (Idle()) return true;
    }
    return false;
  }

  const std::string& seen() const { return seen_; }

  void Type(const std::string& keys) {
    if (::write(master_, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size())) {
      std::fprintf(stderr, "cannot type to the child\n");
    }
  }

  // The CPU the child has used so far (from the scheduler's own count).
  double CpuSeconds() const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/schedstat");
    unsigned long long ns = 0;
    in >> ns;
    return static_cast<double>(ns) * 1e-9;
  }

  // Reads until nothing more has come for a few milliseconds.
  void DrainQuiet() {
    const std::size_t limit = total_ + (1u << 24);
    for (std::size_t seen = total_ - 1; seen != total_ && total_ < limit;) {
      seen = total_;
      if (!Drain(3)) return;
    }
  }

  // The times the scheduler has run the child.
  unsigned long long Runs() const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/schedstat");
    unsigned long long cpu = 0, waited = 0, runs = 0;
    in >> cpu >> waited >> runs;
    return runs;
  }

  // True when the child has read all its input and sleeps waiting for more.
  bool Idle() const {
    int unread = 0;
    return ::ioctl(slave_, FIONREAD, &unread) == 0 && unread == 0 && WaitingForInput();
  }

  // True when the child sleeps in a read or a wait for input.
  bool WaitingForInput() const {
    std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
    std::string field;
    // pid, (name), state: the name holds no blank here.
    if (!(stat >> field >> field >> field) || field != "S") return false;
    std::ifstream syscall("/proc/" + std::to_string(pid_) + "/syscall");
    long number = -1;
    syscall >> number;
    // read, poll, select, pselect6, ppoll
    return number == 0 || number == 7 || number == 23 || number == 270 || number == 271;
  }

  void End() {
    if (slave_ >= 0) ::close(slave_);
    slave_ = -1;
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      for (int i = 0; i < 100 && Drain(20);) ++i;
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
    if (master_ >= 0) ::close(master_);
    pid_ = -1;
    master_ = -1;
  }

  ~Child() { End(); }

 private:
  pid_t pid_ = -1;
  int master_ = -1;
  int slave_ = -1;  // the child's side, to see its unread input
  std::size_t total_ = 0;  // bytes the child has sent
  std::string seen_;
  std::size_t from_ = 0;
};

bool Exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--bare-curses") == 0) return BareCurses();
  if (argc > 1 && std::strcmp(argv[1], "--bare-keys") == 0) return BareCursesKeys();
  if (argc > 1 && std::strcmp(argv[1], "--waits") == 0) return MandatedWaits(false);
  if (argc > 1 && std::strcmp(argv[1], "--bare-banners") == 0) return MandatedWaits(true);
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string editor = SelfDir() + "/../kestrel2";
  if (!Exists(editor)) {
    std::printf("no editor binary at %s: goals not measured: goal MISSED\n", editor.c_str());
    return 0;
  }
  std::printf("generating a BBS of %d accounts, file names in lower case...\n", kUsers);
  const std::string dir = kst_bench::MakeBbs("e2e", kUsers);
  if (dir.empty() || !kst_bench::LowerCaseTree(dir)) return 1;
  const int rounds = kst_bench::Rounds(5);

  // The program's logic in this process, on the same BBS, for the listing.
  platform::ScriptedKeyboard keys;
  platform::Display display;
  kst_bench::BeginRun(dir, keys, display);
  bool ok = true;
  kst_bench::Item start{"start-up CPU", {}, {}};
  kst_bench::Item bare{"bare curses start CPU", {}, {}};
  kst_bench::Item listing{"listing end to end", {}, {}};
  kst_bench::Item listing_in{"listing in-process", {}, {}};
  kst_bench::Item pass{"pass end to end", {}, {}};
  kst_bench::Item pass_in{"pass in-process", {}, {}};
  kst_bench::Item waits{"the mandated waits alone, CPU", {}, {}};
  kst_bench::Item bare_banners{"bare curses banners in the mandated waits, CPU", {}, {}};
  kst_bench::Item keys_e2e{"500 keys end to end", {}, {}};
  kst_bench::Item keys_in{"500 keys in-process", {}, {}};
  kst_bench::Item keys_bare{"500 keys bare curses", {}, {}};
  try {
    char program[] = "kestrel2";
    char* start_argv[] = {program, nullptr};
    StartUp(1, start_argv);
    const std::string listing_path = platform::MapDosPath(GetText(syscfg.gfilesdir) + "USERLST.KST");
    const auto remove_listing = [&] {
      std::error_code ec;
      std::filesystem::remove(listing_path, ec);
    };
    // The CPU figures are taken by the scheduler's count, not by a timer.
    start.timer = [&](const std::function<void()>&) {
      Child c;
      if (!c.Start(dir, {editor}) || !c.WaitFor(kMainPrompt)) {
        ok = false;
        return -1.0;
      }
      return c.CpuSeconds();
    };
    bare.timer = [&](const std::function<void()>&) {
      Child c;
      if (!c.Start(dir, {self, "--bare-curses"}) || !c.WaitFor(kBareReady)) {
        ok = false;
        return -1.0;
      }
      return c.CpuSeconds();
    };
    // The CPU a child reports for the mandated waits (and what it shows in
    // them), from the line it ends with.
    const auto waits_cpu = [&](const char* mode) {
      Child c;
      if (!c.Start(dir, {self, mode}) || !c.WaitFor(kWaitsDone)) {
        ok = false;
        return -1.0;
      }
      const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTimeoutMs);
      for (;;) {
        const std::string& out = c.seen();
        const std::size_t at = out.rfind(kWaitsDone);
        if (at != std::string::npos && out.find('.', at) != std::string::npos) {
          return std::atof(out.c_str() + at + sizeof kWaitsDone - 1) * 1e-9;
        }
        if (std::chrono::steady_clock::now() > until || !c.Drain(50)) {
          ok = false;
          return -1.0;
        }
      }
    };
    waits.timer = [&](const std::function<void()>&) { return waits_cpu("--waits"); };
    bare_banners.timer = [&](const std::function<void()>&) { return waits_cpu("--bare-banners"); };
    // Starts the editor, types `typed` at its main screen and drains its
    // output until `done`: the wall time from the first key.
    const auto typed_until = [&](const char* typed, const std::function<bool()>& done) {
      Child c;
      if (!c.Start(dir, {editor}) || !c.WaitFor(kMainPrompt)) {
        ok = false;
        return -1.0;
      }
      const auto t0 = std::chrono::steady_clock::now();
      c.Type(typed);
      while (!done()) {
        if (!c.Drain(0) || std::chrono::steady_clock::now() - t0 > std::chrono::milliseconds(kTimeoutMs)) {
          ok = false;
          return -1.0;
        }
      }
      return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    };
    listing.timer = [&](const std::function<void()>&) {
      remove_listing();
      // Whole on disk: the report is put in place by a rename once written.
      return typed_until("|AO\r", [&] { return Exists(listing_path); });
    };
    listing_in.prepare = [&] {
      remove_listing();
      keys.Type("O\r");
    };
    listing_in.body = [] { PrintInfo(0); };
    // The pass starts from the same USER.LST every time.
    const std::string user_lst = platform::MapDosPath(USERLST_path);
    const std::string saved = user_lst + ".bench";
    std::filesystem::copy_file(user_lst, saved, std::filesystem::copy_options::overwrite_existing);
    const auto restore = [&] {
      std::error_code ec;
      std::filesystem::copy_file(saved, user_lst, std::filesystem::copy_options::overwrite_existing, ec);
      if (ec) std::fprintf(stderr, "cannot restore USER.LST: %s\n", ec.message().c_str());
    };
    // The pass has ended when the last account it changes has its bit on
    // disk (it writes its blocks in order).
    int last = 0;
    for (int n = TotalNumberUsers; n >= 1 && last == 0; --n) {
      UserRec u{};
      if (ReadUserRecord(n, &u) == 1 && u.inact == 0 && (u.sysstatus & kSysstatusConference) == 0) last = n;
    }
    const auto last_done = [&] {
      UserRec u{};
      const int fd = ::open(user_lst.c_str(), O_RDONLY);
      const bool read = fd >= 0 && ::pread(fd, &u, sizeof u, static_cast<off_t>(last) * 1024) == sizeof u;
      if (fd >= 0) ::close(fd);
      return read && (u.sysstatus & kSysstatusConference) != 0;
    };
    pass.prepare = restore;
    pass.timer = [&](const std::function<void()>&) {
      if (last == 0) {
        ok = false;
        return -1.0;
      }
      return typed_until("`N", last_done);
    };
    LoopFlags flags;
    pass_in.prepare = [&] {
      restore();
      keys.Type("N");
    };
    pass_in.body = [&] {
      JournalBegin("`", "conferencing all on", 1);
      ChangeConferencing(flags, 247);
      JournalEnd();
    };
    // The keys: the CPU of the child from its first key to the answer to
    // its last, each key typed once the one before has been answered.
    const std::string ordinary = OrdinaryKeys();
    const auto keys_cpu = [&](const std::vector<std::string>& argv, const char* ready) {
      Child c;
      if (!c.Start(dir, argv) || !c.WaitFor(ready)) {
        ok = false;
        return -1.0;
      }
      // The first screen is whole once the child waits for its first key.
      if (!c.WaitIdle()) {
        ok = false;
        return -1.0;
      }
      const double before = c.CpuSeconds();
      for (std::size_t i = 0; i < ordinary.size(); ++i) {
        if (!c.TypeAndWait(ordinary[i])) {
          std::fprintf(stderr, "key %zu (%c) was not answered\n", i + 1, ordinary[i]);
          ok = false;
          return -1.0;
        }
      }
      return c.CpuSeconds() - before;
    };
    keys_e2e.timer = [&](const std::function<void()>&) { return keys_cpu({editor}, kMainPrompt); };
    keys_bare.timer = [&](const std::function<void()>&) { return keys_cpu({self, "--bare-keys"}, kBareReady); };
    keys_in.timer = kst_bench::ThreadCpuSeconds;
    keys_in.prepare = [&] {
      UserNumber = 1;
      keys.Clear();
      keys.Type(ordinary);
    };
    keys_in.body = [&] {
      while (keys.pending() > 0) RunOnePass(flags);
    };
    kst_bench::Interleave({&start, &bare, &waits, &bare_banners, &listing, &listing_in, &pass, &pass_in, &keys_e2e,
                           &keys_in, &keys_bare},
                          rounds);
    restore();
    remove_listing();
  } catch (const ProgramEnd& end) {
    std::fprintf(stderr, "the program ended: %s\n", end.reason.c_str());
    ok = false;
  } catch (const platform::KeysExhausted&) {
    std::fprintf(stderr, "the listing asked for a key not scripted\n");
    ok = false;
  }
  kst_bench::EndRun(dir);

  std::printf("\nMedian (lowest-highest) of %d interleaved rounds, %d accounts, lower-case names:\n", rounds, kUsers);
  const auto row = [](const char* what, const kst_bench::Figure& f) {
    std::printf("  %-56s %s\n", what, kst_bench::Ms(f).c_str());
  };
  row("start-up CPU to the main screen (real binary, pty)", start.figure());
  row("bare curses start CPU (pty)", bare.figure());
  row("the mandated waits alone (48 x 25 ms and 3 s asleep), CPU", waits.figure());
  row("a bare curses program's banners in those waits, CPU", bare_banners.figure());
  row("listing of all accounts end to end (keys to file)", listing.figure());
  row("the same listing in-process", listing_in.figure());
  row("conferencing all on end to end (keys to last record on disk)", pass.figure());
  row("the same pass in-process, journaled", pass_in.figure());
  row("500 keys of ordinary use end to end, CPU (each answered)", keys_e2e.figure());
  row("the same keys in-process (headless screen), CPU", keys_in.figure());
  row("500 keys answered by a bare curses program, CPU", keys_bare.figure());
  if (!ok) std::printf("  a run failed: its figures are not measured: goal MISSED\n");
  // The waits are sleeps, but each costs the CPU of going to sleep and
  // waking; that cost, measured alone, is what is left out.
  std::printf("  %-58s %7.3f x   (the waits' own CPU counted)\n", "start-up CPU / bare curses start",
              start.figure().median / bare.figure().median);
  std::printf("  %-58s %7.3f x   (against a bare start with the same banners and waits)\n",
              "start-up CPU / (bare curses start + its banners)",
              start.figure().median / (bare.figure().median + bare_banners.figure().median));
  const double less_waits = start.figure().median - waits.figure().median;
  kst_bench::ReportGoal("start-up CPU less the mandated waits / bare curses start",
                        waits.figure().measured() ? less_waits / bare.figure().median : -1.0, 2.0);
  kst_bench::ReportGoal("listing end to end / in-process", listing.figure().median / listing_in.figure().median,
                        1.3);
  kst_bench::ReportGoal("one pass end to end / in-process", pass.figure().median / pass_in.figure().median, 1.3);
  std::printf("  %-58s %7.3f x   (the terminal's share of the keys)\n", "500 keys end to end / in-process",
              keys_e2e.figure().median / keys_in.figure().median);
  kst_bench::ReportGoal("500 keys end to end / bare curses", keys_e2e.figure().median / keys_bare.figure().median,
                        1.0);
  return 0;
}
