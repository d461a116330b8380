// SPDX-License-Identifier: Apache-2.0
// bench_common.h -- what the benchmarks share: a generated BBS of 65,000
// accounts in a fresh folder, CPU and wall timers, interleaved rounds that
// give each measured item's median and spread, a file layer whose syncs do
// nothing (to time a rebuild without its fsync), and the line that compares
// a ratio with its goal.
//
// The machine is shared, so figures are compared as ratios to a reference
// timed in the same run, never as absolute times.
#pragma once

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "kestrel2.h"
#include "kstgen.h"
#include "kstr_ldb.h"
#include "platform/platform.h"

namespace kst_bench {

inline constexpr int kAccounts = 65000;
inline constexpr int kRepeats = 5;

inline double WallSeconds(const std::function<void()>& body) {
  const auto start = std::chrono::steady_clock::now();
  body();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// CPU time of the calling thread (user and system), so helper threads and
// other processes on the machine do not count.
inline double ThreadCpuSeconds(const std::function<void()>& body) {
  timespec a{}, b{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &a);
  body();
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &b);
  return static_cast<double>(b.tv_sec - a.tv_sec) + static_cast<double>(b.tv_nsec - a.tv_nsec) * 1e-9;
}

// The best of kRepeats measurements by `timer`; `prepare` runs before each,
// outside the time.
inline double Best(const std::function<double(const std::function<void()>&)>& timer,
                   const std::function<void()>& body, const std::function<void()>& prepare = {}) {
  double best = 1e30;
  for (int i = 0; i < kRepeats; ++i) {
    if (prepare) prepare();
    best = std::min(best, timer(body));
  }
  return best;
}

// The median and the spread (lowest and highest) of a measured item's rounds.
struct Figure {
  double median = -1;
  double low = -1;
  double high = -1;
  bool measured() const { return median > 0; }
};

inline Figure FigureOf(std::vector<double> samples) {
  Figure f;
  if (samples.empty()) return f;
  std::sort(samples.begin(), samples.end());
  const std::size_t n = samples.size();
  f.median = n % 2 == 1 ? samples[n / 2] : (samples[n / 2 - 1] + samples[n / 2]) / 2;
  f.low = samples.front();
  f.high = samples.back();
  return f;
}

// One item measured in interleaved rounds: `prepare` (outside the time, the
// same restore of its files before every run), then `body` under `timer`.
struct Item {
  std::string what;
  std::function<void()> prepare;
  std::function<void()> body;
  std::function<double(const std::function<void()>&)> timer = WallSeconds;
  std::vector<double> samples{};
  Figure figure() const { return FigureOf(samples); }
};

// The rounds of interleaved measurements: KST_BENCH_ROUNDS, else `fallback`.
inline int Rounds(int fallback = 7) {
  const char* v = std::getenv("KST_BENCH_ROUNDS");
  const int n = v != nullptr ? std::atoi(v) : 0;
  return n > 0 ? n : fallback;
}

// Measures the items in `rounds` rounds; each round runs every item once,
// the order rotated by one each round, so a slow spell of the shared machine
// falls on all items alike rather than on the one that ran then.
inline void Interleave(const std::vector<Item*>& items, int rounds) {
  for (int r = 0; r < rounds; ++r) {
    for (std::size_t i = 0; i < items.size(); ++i) {
      Item& item = *items[(i + static_cast<std::size_t>(r)) % items.size()];
      if (item.prepare) item.prepare();
      item.samples.push_back(item.timer(item.body));
    }
  }
}

// "median ms (low-high)" of a figure, for the tables.
inline std::string Ms(const Figure& f) {
  if (!f.measured()) return "not measured";
  char text[96];
  std::snprintf(text, sizeof text, "%8.2f ms (%.2f-%.2f)", f.median * 1e3, f.low * 1e3, f.high * 1e3);
  return text;
}

// A generated BBS in a fresh folder under the temporary folder; empty, with
// the reason printed, when it cannot be made.
inline std::string MakeBbs(const std::string& tag, int users = kAccounts) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("kst-" + tag + "-" + std::to_string(::getpid()));
  kstgen::Options options;
  options.users = users;
  std::string error;
  if (!kstgen::GenerateBbs(dir.string(), options, &error)) {
    std::fprintf(stderr, "cannot generate the BBS: %s\n", error.c_str());
    return "";
  }
  return dir.string();
}

// Starts a run of the program's logic in `dir` (made by MakeBbs): the real
// platform, with `keys` and the headless `display` in place of the
// terminal, and the globals at their start values.
inline void BeginRun(const std::string& dir, platform::Keyboard& keys, platform::Display& display) {
  std::filesystem::current_path(dir);
  platform::InstallReal();
  platform::Platform& p = platform::Current();
  p.keyboard = &keys;
  p.display = &display;
  ResetGlobals();
}

// Ends a run of the program's logic in `dir` (made by MakeBbs): the log and
// every file closed, the globals and the real platform put back, and the
// folder removed.
inline void EndRun(const std::string& dir) {
  CloseLogFile();
  platform::files().CloseAll();
  ResetGlobals();
  platform::InstallReal();
  std::filesystem::current_path("/");
  std::filesystem::remove_all(dir);
}

// Renames every file and folder below `dir` to lower case, as a BBS copied
// from many DOS disks arrives.  False when a rename fails.
inline bool LowerCaseTree(const std::string& dir) {
  std::vector<std::filesystem::path> paths;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) paths.push_back(e.path());
  // Deepest first, so a folder is renamed after everything in it.
  std::sort(paths.begin(), paths.end(), [](const auto& a, const auto& b) {
    return a.string().size() > b.string().size();
  });
  for (const auto& p : paths) {
    std::string name = p.filename().string();
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (name == p.filename().string()) continue;
    std::error_code ec;
    std::filesystem::rename(p, p.parent_path() / name, ec);
    if (ec) {
      std::fprintf(stderr, "cannot rename %s: %s\n", p.c_str(), ec.message().c_str());
      return false;
    }
  }
  return true;
}

// Prints a ratio beside its goal (at most `goal`) and says plainly whether
// it was met.  Returns true when it was.
inline bool ReportGoal(const char* what, double ratio, double goal) {
  const bool met = ratio > 0 && ratio <= goal;
  std::printf("  %-58s %7.3f x   goal <= %.2f x   %s\n", what, ratio, goal,
              met ? "met" : "MISSED");
  return met;
}

// The files of `base` with every sync a no-op: the rebuild timed without its
// fsync.
class NoSyncFiles : public platform::Files {
 public:
  explicit NoSyncFiles(platform::Files& base) : base_(base) {}
  int Open(const std::string& path, int flags) override { return base_.Open(path, flags); }
  int LockExclusive(int fd) override { return base_.LockExclusive(fd); }
  int64_t Seek(int fd, int64_t offset, int whence) override { return base_.Seek(fd, offset, whence); }
  int64_t Read(int fd, void* buffer, std::size_t length) override { return base_.Read(fd, buffer, length); }
  int64_t Write(int fd, const void* buffer, std::size_t length) override {
    return base_.Write(fd, buffer, length);
  }
  int Close(int fd) override { return base_.Close(fd); }
  int64_t Length(int fd) override { return base_.Length(fd); }
  int Truncate(int fd, int64_t length) override { return base_.Truncate(fd, length); }
  int Sync(int) override { return 0; }
  int StartWriteback(int fd, int64_t offset, int64_t length) override {
    return base_.StartWriteback(fd, offset, length);
  }
  int CopyAttributes(const std::string& path, int fd) override { return base_.CopyAttributes(path, fd); }
  int StatOpen(int fd, platform::FileInfo* info) override { return base_.StatOpen(fd, info); }
  int Stat(const std::string& path, platform::FileInfo* info) override { return base_.Stat(path, info); }
  int Remove(const std::string& path) override { return base_.Remove(path); }
  int Rename(const std::string& from, const std::string& to) override { return base_.Rename(from, to); }
  int LinkTarget(const std::string& path, std::string* target) override {
    return base_.LinkTarget(path, target);
  }
  int MakeDir(const std::string& path) override { return base_.MakeDir(path); }
  int List(const std::string& dir, std::vector<std::string>* names) override { return base_.List(dir, names); }
  int SetTime(const std::string& path, std::time_t when) override { return base_.SetTime(path, when); }
  int OpenText(const std::string& path, platform::TextMode mode) override { return base_.OpenText(path, mode); }
  bool ReadLine(int stream, std::string* line, std::size_t max) override {
    return base_.ReadLine(stream, line, max);
  }
  int WriteText(int stream, std::string_view text) override { return base_.WriteText(stream, text); }
  int FlushText(int stream) override { return base_.FlushText(stream); }
  int CloseText(int stream) override { return base_.CloseText(stream); }
  int CloseAll() override { return base_.CloseAll(); }

 private:
  platform::Files& base_;
};

// The files of `base` with every sync made and its wall time added up, so a
// figure can be given with and without the syncs it had to wait for (and
// the writeback it started early, which is a sync's work begun sooner).
class TimedSyncFiles final : public NoSyncFiles {
 public:
  explicit TimedSyncFiles(platform::Files& base) : NoSyncFiles(base), base_(base) {}
  int Sync(int fd) override {
    ++syncs;
    int result = 0;
    seconds += WallSeconds([&] { result = base_.Sync(fd); });
    return result;
  }
  int StartWriteback(int fd, int64_t offset, int64_t length) override {
    int result = 0;
    seconds += WallSeconds([&] { result = base_.StartWriteback(fd, offset, length); });
    return result;
  }
  // Every call that changes a file is counted, so a pass that should change
  // nothing can be seen to.
  int64_t Write(int fd, const void* buffer, std::size_t length) override {
    ++changes;
    return base_.Write(fd, buffer, length);
  }
  int Truncate(int fd, int64_t length) override {
    ++changes;
    return base_.Truncate(fd, length);
  }
  int Remove(const std::string& path) override {
    ++changes;
    return base_.Remove(path);
  }
  int Rename(const std::string& from, const std::string& to) override {
    ++changes;
    return base_.Rename(from, to);
  }
  void Clear() {
    syncs = 0;
    changes = 0;
    seconds = 0;
  }
  int syncs = 0;
  int changes = 0;
  double seconds = 0;

 private:
  platform::Files& base_;
};

}  // namespace kst_bench
