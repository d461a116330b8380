// SPDX-License-Identifier: Apache-2.0
// The editor on a BBS whose files are spelt as CONFIG.DAT spells them, and on
// the same BBS with every file and folder in lower case (as copied from many
// DOS disks), where each path is found case-blind.  Both run the program's
// own start-up and command loop with the test doubles (scripted keys, a
// fixed clock whose pauses return at once, a headless screen) on 65,000
// accounts:
//   - 500 next-account keys, one pass of the loop each (CPU time);
//   - a pass over all accounts: the names rebuild (wall time, its fsync
//     left out so the disk does not drown the difference).
// Goals: the lower-case folder within 1.1x of the exact one for both.
#include <cstdio>
#include <filesystem>
#include <string>

#include "bench_common.h"
#include "kestrel2.h"
#include "kstr_ldb.h"
#include "kstr_rst.h"
#include "kstr_rw.h"
#include "platform/doubles.h"
#include "platform/screen.h"

namespace {

constexpr int kKeys = 500;
constexpr char kNextAccount = ']';

struct Figures {
  double keys_cpu = -1;   // seconds for kKeys passes; -1 when not measured
  double pass_wall = -1;  // seconds for one rebuild
};

// Runs start-up in `dir` and times the two measurements there.
Figures Measure(const std::string& dir) {
  Figures f;
  std::filesystem::current_path(dir);
  platform::InstallReal();
  kst_bench::NoSyncFiles files(platform::RealFiles());
  platform::TestClock clock;
  platform::ScriptedKeyboard keys;
  platform::Display display;
  platform::Platform& p = platform::Current();
  p.files = &files;
  p.clock = &clock;
  p.keyboard = &keys;
  p.display = &display;
  ResetGlobals();
  char program[] = "kestrel2";
  char* argv[] = {program, nullptr};
  try {
    StartUp(1, argv);
    if (TotalNumberUsers < kKeys + 1) {
      std::fprintf(stderr, "%s: only %d accounts\n", dir.c_str(), TotalNumberUsers);
      return f;
    }
    LoopFlags flags;
    bool moved = true;
    f.keys_cpu = kst_bench::Best(
        kst_bench::ThreadCpuSeconds,
        [&] {
          for (int i = 0; i < kKeys; ++i) RunOnePass(flags);
          moved = moved && UserNumber == 1 + kKeys && keys.pending() == 0;
        },
        [&] {
          UserNumber = 1;
          for (int i = 0; i < kKeys; ++i) keys.Byte(kNextAccount);
        });
    if (!moved) {
      std::fprintf(stderr, "%s: the keys did not move to account %d\n", dir.c_str(), 1 + kKeys);
      f.keys_cpu = -1;
    }
    bool rebuilt = true;
    f.pass_wall = kst_bench::Best(kst_bench::WallSeconds, [&] { rebuilt = rebuilt && reset_files() != 0; });
    if (!rebuilt) {
      std::fprintf(stderr, "%s: the rebuild failed\n", dir.c_str());
      f.pass_wall = -1;
    }
  } catch (const ProgramEnd& end) {
    std::fprintf(stderr, "%s: the program ended: %s\n", dir.c_str(), end.reason.c_str());
  } catch (const platform::KeysExhausted&) {
    std::fprintf(stderr, "%s: a pass asked for a key not scripted\n", dir.c_str());
  }
  CloseLogFile();
  platform::files().CloseAll();
  ResetGlobals();
  platform::InstallReal();
  return f;
}

}  // namespace

int main() {
  std::printf("generating a BBS of %d accounts...\n", kst_bench::kAccounts);
  const std::string exact = kst_bench::MakeBbs("nav-exact");
  if (exact.empty()) return 1;
  const std::string lower = exact + "-lower";
  std::filesystem::copy(exact, lower, std::filesystem::copy_options::recursive);
  if (!kst_bench::LowerCaseTree(lower)) return 1;

  const Figures e = Measure(exact);
  const Figures l = Measure(lower);
  std::filesystem::current_path("/");
  std::filesystem::remove_all(exact);
  std::filesystem::remove_all(lower);

  std::printf("\n%-58s %12s %12s\n", "measurement (best of 5)", "exact ms", "lower ms");
  bool ok = true;
  const auto row = [&](const char* what, double a, double b, const char* ratio_name) {
    if (a <= 0 || b <= 0) {
      std::printf("%-58s  not measured (see the error above)\n", what);
      ok = false;
      return;
    }
    std::printf("%-58s %12.2f %12.2f\n", what, a * 1e3, b * 1e3);
    ok = kst_bench::ReportGoal(ratio_name, b / a, 1.1) && ok;
  };
  row("500 next-account keys, CPU", e.keys_cpu, l.keys_cpu, "500 keys: lower case / exact");
  row("names rebuild (a pass over all accounts), no fsync", e.pass_wall, l.pass_wall,
      "rebuild: lower case / exact");
  std::printf("%s\n", ok ? "all goals met" : "SOME GOALS MISSED");
  return 0;
}
