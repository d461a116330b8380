// SPDX-License-Identifier: Apache-2.0
// The names index and look-ups on a generated BBS of 65,000 accounts, each
// beside one plain read of USER.LST from start to end: the rebuild
// (reset_files) with and without its fsync, the fsync of a file of the
// index's size alone, the account count (CheckUser) and the exact look-up of
// the last handle of NAMES.LST (FindUser).  Goal: the rebuild without its
// fsync within 2x of the plain read.  The kernel's part of the replacement
// (create, write, rename, the old file freed) is measured alone beside it,
// and so is the running count, drawn as the rebuild draws it (once a block,
// when the clock has moved), to show their shares.  Before any timing the rebuilt index is
// checked against the one the generator wrote.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bench_common.h"
#include "kstgen.h"
#include "kstr_chk.h"
#include "kstr_llv.h"
#include "kstr_mne.h"
#include "kstr_rst.h"
#include "kstr_rw.h"
#include "kstr_wwv.h"
#include "platform/dospath.h"
#include "platform/platform.h"
#include "platform/screen.h"
#include "records.h"

namespace {

using kst_bench::kAccounts;
constexpr std::size_t kPlainChunk = 64 * 1024;

std::string ReadWhole(const std::string& dos_path) {
  const std::string path = platform::MapDosPath(dos_path);
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return "";
  std::string bytes;
  char buffer[65536];
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, f)) > 0;) bytes.append(buffer, got);
  std::fclose(f);
  return bytes;
}

// The handle of the last entry of NAMES.LST.
std::string LastName() {
  const std::string path = DataPath("NAMES.LST");
  const int fd = Open(path, kModeRead);
  SmallRec last{};
  const int64_t length = platform::files().Length(fd);
  if (length >= static_cast<int64_t>(sizeof last)) {
    Lseek(path, fd, length - static_cast<int64_t>(sizeof last), 0);
    Read(path, fd, &last, sizeof last);
  }
  platform::files().Close(fd);
  return GetText(last.name);
}

void BM_PlainReadUserLst(benchmark::State& state) {
  std::vector<char> buffer(kPlainChunk);
  for (auto _ : state) {
    platform::Files& files = platform::files();
    const int fd = files.Open(USERLST_path, platform::kOpenRead);
    int64_t total = 0;
    for (int64_t got; (got = files.Read(fd, buffer.data(), buffer.size())) > 0;) total += got;
    files.Close(fd);
    benchmark::DoNotOptimize(total);
  }
}

void BM_ResetFiles(benchmark::State& state) {
  for (auto _ : state) {
    if (reset_files() == 0) state.SkipWithError("reset_files failed");
  }
}

void BM_ResetFilesNoFsync(benchmark::State& state) {
  platform::Files* real = platform::Current().files;
  kst_bench::NoSyncFiles no_sync(*real);
  platform::Current().files = &no_sync;
  for (auto _ : state) {
    if (reset_files() == 0) state.SkipWithError("reset_files failed");
  }
  platform::Current().files = real;
}

// What the rebuild's fsync costs alone: a file of NAMES.LST's size written
// beside it, synced and removed.
void BM_FsyncAlone(benchmark::State& state) {
  const std::string path = DataPath("FSYNC.$$$");
  const std::vector<char> bytes(static_cast<std::size_t>(status.users) * sizeof(SmallRec), 'N');
  platform::Files& files = platform::files();
  for (auto _ : state) {
    const int fd = Open(path, kModeCreate);
    if (fd < 0 || Write(path, fd, bytes.data(), bytes.size()) != 1 || files.Sync(fd) != 0) {
      state.SkipWithError("cannot write and sync a file beside NAMES.LST");
    }
    if (fd >= 0) files.Close(fd);
    files.Remove(path);
  }
}

// What the kernel's part of the rebuild's replacement costs alone, without
// a sync: a file of NAMES.LST's size held open and locked, a temporary file
// beside it made, written and renamed over it, and the old file let go (the
// rename frees it).  The files are the real ones, through the path mapping.
void BM_ReplaceAlone(benchmark::State& state) {
  const std::string path = DataPath("REPLACE.DAT");
  const std::string temp = DataPath("REPLACE.$$$");
  const std::vector<char> bytes(static_cast<std::size_t>(status.users) * sizeof(SmallRec), 'R');
  platform::Files& files = platform::files();
  const int first = Open(path, kModeCreate);
  if (first < 0 || Write(path, first, bytes.data(), bytes.size()) != 1) {
    state.SkipWithError("cannot write a file beside NAMES.LST");
  }
  if (first >= 0) files.Close(first);
  for (auto _ : state) {
    const int old_fd = Open(path, kModeReadWrite);
    const int fd = Open(temp, kModeCreate);
    if (old_fd < 0 || fd < 0 || Write(temp, fd, bytes.data(), bytes.size()) != 1 ||
        files.Close(fd) != 0 || files.Rename(temp, path) != 0) {
      state.SkipWithError("cannot replace a file beside NAMES.LST");
    }
    if (old_fd >= 0) files.Close(old_fd);
  }
  files.Remove(path);
}

// The running count reset_files draws, alone, as often as it draws it:
// message 361 once per block of 1024 accounts when the clock has moved, and
// for the last account.
void BM_RunningCountAlone(benchmark::State& state) {
  constexpr int kBlock = 1024;
  const std::string count_format = "\x03m" + std::string(get_stringx(1, 361));
  for (auto _ : state) {
    int64_t last_drawn_ms = -1;
    for (int first = 1; first <= kAccounts; first += kBlock) {
      const int last = std::min(kAccounts, first + kBlock - 1);
      const int64_t now = platform::clock().MonotonicMs();
      if (now != last_drawn_ms || last == kAccounts) {
        print(1, 23, count_format, static_cast<unsigned>(last));
        last_drawn_ms = now;
      }
    }
  }
}

void BM_CheckUser(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(CheckUser());
}

void BM_FindUserLastName(benchmark::State& state) {
  const std::string name = LastName();
  for (auto _ : state) {
    if (FindUser(name, 1) <= 0) state.SkipWithError("FindUser did not find the last name");
  }
}

// Repeated, and compared by their medians: the machine's load moves single
// runs by more than the differences measured here.
constexpr int kRepetitions = 5;
BENCHMARK(BM_PlainReadUserLst)->Unit(benchmark::kMillisecond)->Repetitions(kRepetitions);
BENCHMARK(BM_ResetFiles)->Unit(benchmark::kMillisecond)->Repetitions(kRepetitions);
BENCHMARK(BM_ResetFilesNoFsync)->Unit(benchmark::kMillisecond)->Repetitions(kRepetitions);
BENCHMARK(BM_FsyncAlone)->Unit(benchmark::kMillisecond)->Repetitions(kRepetitions);
BENCHMARK(BM_ReplaceAlone)->Unit(benchmark::kMillisecond)->Repetitions(kRepetitions);
BENCHMARK(BM_RunningCountAlone)->Unit(benchmark::kMicrosecond)->Repetitions(kRepetitions);
BENCHMARK(BM_CheckUser)->Unit(benchmark::kMicrosecond)->Repetitions(kRepetitions);
BENCHMARK(BM_FindUserLastName)->Unit(benchmark::kMillisecond)->Repetitions(kRepetitions);

// Keeps each benchmark's real time per iteration (the median when runs are
// repeated), to print the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (median || run.run_type == Run::RT_Iteration) {
        times_[run.run_name.function_name] =
            run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  const std::map<std::string, double>& times() const { return times_; }

 private:
  std::map<std::string, double> times_;  // seconds per iteration
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("kst-names-bench-" + std::to_string(::getpid()));
  kstgen::Options options;
  options.users = kAccounts;
  std::string error;
  if (!kstgen::GenerateBbs(dir.string(), options, &error)) {
    std::fprintf(stderr, "cannot generate the BBS: %s\n", error.c_str());
    return 1;
  }
  std::filesystem::current_path(dir);
  platform::InstallReal();
  platform::Display display;  // headless: the running count goes to the model only
  platform::Current().display = &display;
  if (ReadConfigDat() == 0 || ReadStatusDat() == 0) {
    std::fprintf(stderr, "cannot load CONFIG.DAT and STATUS.DAT\n");
    return 1;
  }
  USERLST_path = DataPath("USER.LST");
  set_strings_fn(1, "", "KESTREL2.DAT", 0);

  // The rebuilt index must be the generator's, byte for byte.
  const std::string generated = ReadWhole(DataPath("NAMES.LST"));
  if (reset_files() == 0 || generated.empty() || ReadWhole(DataPath("NAMES.LST")) != generated) {
    std::fprintf(stderr, "the rebuilt NAMES.LST differs from the generated one\n");
    return 1;
  }

  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto& t = reporter.times();
  const auto plain = t.find("BM_PlainReadUserLst");
  if (plain != t.end() && plain->second > 0) {
    std::printf("\nRatios to one plain read of USER.LST (%d accounts, %.1f ms):\n", kAccounts,
                plain->second * 1e3);
    for (const auto& [name, seconds] : t) {
      if (name != plain->first) std::printf("  %-24s %8.3f x\n", name.c_str(), seconds / plain->second);
    }
    std::printf("\nGoal:\n");
    const auto no_fsync = t.find("BM_ResetFilesNoFsync");
    if (no_fsync == t.end()) {
      std::printf("  the rebuild without its fsync was not measured: goal MISSED\n");
    } else {
      kst_bench::ReportGoal("rebuild without its fsync / plain read", no_fsync->second / plain->second, 2.0);
    }
    const auto replace = t.find("BM_ReplaceAlone");
    if (no_fsync != t.end() && replace != t.end()) {
      std::printf("  (for reference: the rebuild without its fsync and without the kernel's create+write+rename\n"
                  "   of the index, %.1f ms alone: %.3f x)\n",
                  replace->second * 1e3, (no_fsync->second - replace->second) / plain->second);
    }
    const auto with = t.find("BM_ResetFiles");
    const auto fsync = t.find("BM_FsyncAlone");
    if (with != t.end() && fsync != t.end() && no_fsync != t.end()) {
      std::printf("  (the rebuild with its fsync %.1f ms = %.1f ms without + about %.1f ms for the fsync alone)\n",
                  with->second * 1e3, no_fsync->second * 1e3, fsync->second * 1e3);
    }
  }
  platform::files().CloseAll();
  std::filesystem::current_path(dir.parent_path());
  std::filesystem::remove_all(dir);
  return 0;
}
