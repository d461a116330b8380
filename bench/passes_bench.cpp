// SPDX-License-Identifier: Apache-2.0
// The passes over all accounts on a generated BBS of 65,000 accounts, each
// beside one plain sequential read of USER.LST in the same run: the reset to
// defined values, conferencing all on, clearing computer types, clearing
// call signs of all, undelete-all, and a weeding pass that deletes nothing.
// The commands run as the main loop runs them (their prompts answered by
// scripted keys) on the real clock, so the running count and the bar are
// drawn as often as on a real terminal, into the headless screen model.
// Each starts from the same USER.LST (copied back outside the time), so
// every pass has its real work to write.  Goal: each within 3x of the read.
// The passes run journaled, as the main loop runs them; beside them the
// floor of their writes (a read in 64 KiB blocks that changes one byte per
// record and writes each block back): goal within 2x of it, and the undo of
// each pass within 2x of the pass.
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bench_common.h"
#include "kestrel2.h"
#include "kestrel2_commands.h"
#include "kstr_cfg.h"
#include "kstr_jnl.h"
#include "kstr_ldb.h"
#include "kstr_rw.h"
#include "platform/doubles.h"
#include "platform/screen.h"
#include "records.h"

namespace {

constexpr double kGoal = 3.0;
constexpr std::size_t kPlainChunk = 64 * 1024;

std::string ReadWhole(const std::string& path) {
  std::string bytes;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return bytes;
  std::vector<char> chunk(kPlainChunk);
  for (std::size_t got; (got = std::fread(chunk.data(), 1, chunk.size(), f)) > 0;) bytes.append(chunk.data(), got);
  std::fclose(f);
  return bytes;
}

// Writes the bytes over the file in place (no truncation, so its blocks stay
// where they are, as a live USER.LST's do).
bool WriteWhole(const std::string& path, const std::string& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "r+b");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

// One plain sequential read of USER.LST, in 64 KiB transfers.
void PlainRead() {
  std::vector<char> buffer(kPlainChunk);
  platform::Files& files = platform::files();
  const int fd = files.Open(USERLST_path, platform::kOpenRead);
  int64_t total = 0;
  for (int64_t got; (got = files.Read(fd, buffer.data(), buffer.size())) > 0;) total += got;
  files.Close(fd);
  if (total <= 0) std::fprintf(stderr, "the plain read read nothing\n");
}

// The same read, one byte of each record changed and each 64 KiB written
// back in place as it was read: what a pass that changes every account
// cannot do with less (the floor of its writes).
void PlainReadAndWrite() {
  std::vector<char> buffer(kPlainChunk);
  platform::Files& files = platform::files();
  const int fd = files.Open(USERLST_path, platform::kOpenRead | platform::kOpenWrite);
  int64_t at = 0;
  for (int64_t got; (got = files.Read(fd, buffer.data(), buffer.size())) > 0; at += got) {
    for (int64_t r = 0; r + int64_t{kUserRecSize} <= got; r += int64_t{kUserRecSize}) {
      buffer[static_cast<std::size_t>(r + offsetof(UserRec, res_char))] ^= 1;
    }
    if (files.Seek(fd, at, SEEK_SET) != at || files.Write(fd, buffer.data(), static_cast<std::size_t>(got)) != got) {
      std::fprintf(stderr, "the plain write-back failed\n");
      break;
    }
  }
  files.Close(fd);
}

struct Pass {
  const char* what;
  std::string keys;              // the answers to its prompts
  std::function<void()> run;     // the command as the loop calls it
  const std::string* start;      // the USER.LST it starts from
  double seconds = -1;
  double undo_seconds = -1;
};

constexpr double kFloorGoal = 2.0;
constexpr double kUndoGoal = 2.0;

}  // namespace

int main(int argc, char** argv) {
  // An argument names the passes to measure (a part of their names); none: all.
  const std::string only = argc > 1 ? argv[1] : "";
  std::printf("generating a BBS of %d accounts...\n", kst_bench::kAccounts);
  const std::string dir = kst_bench::MakeBbs("passes");
  if (dir.empty()) return 1;
  std::filesystem::current_path(dir);
  platform::InstallReal();
  platform::TestClock start_clock;
  platform::ScriptedKeyboard keys;
  platform::Display display;  // headless: the passes draw into the model
  platform::Platform& p = platform::Current();
  p.clock = &start_clock;
  p.keyboard = &keys;
  p.display = &display;
  ResetGlobals();
  char program[] = "kestrel2";
  char* start_argv[] = {program, nullptr};
  bool ok = true;
  std::vector<Pass> passes;
  double plain = -1;
  double plain_write = -1;
  try {
    StartUp(1, start_argv);
    // The passes run on the real clock: the progress is drawn, and a brief
    // hold let go, by the wall clock.
    p.clock = &platform::RealClock();
    INI.QVR029 = 1;
    INI.ExpandedComputers = 1;
    // USER.LST as the file system names it (USERLST_path is the BBS's own
    // spelling, mapped by the file layer).
    const std::string user_lst = dir + "/DATA/USER.LST";
    const std::string generated = ReadWhole(user_lst);
    if (generated.size() != static_cast<std::size_t>(TotalNumberUsers + 1) * kUserRecSize) {
      std::fprintf(stderr, "cannot read %s\n", user_lst.c_str());
      return 1;
    }
    // For the weeding, every account called just now: the pass examines
    // every account and deletes none.
    std::string recent = generated;
    const uint32_t now = static_cast<uint32_t>(platform::clock().Now());
    for (int n = 1; n <= TotalNumberUsers; ++n) {
      UserRec u;
      std::memcpy(&u, recent.data() + static_cast<std::size_t>(n) * kUserRecSize, kUserRecSize);
      u.daten = now;
      std::memcpy(recent.data() + static_cast<std::size_t>(n) * kUserRecSize, &u, kUserRecSize);
    }
    LoopFlags flags;
    passes = {
        {"reset to defined values (V)", "Y", [&] { ResetToDefinedValues(flags, 166); }, &generated},
        {"conferencing all on (`N)", "N", [&] { ChangeConferencing(flags, 247); }, &generated},
        {"clearing computer types (<)", "Y", [&] { ClearComputerTypes(flags, 257); }, &generated},
        {"clearing call signs of all (~A)", "AN", [&] { ClearCallsigns(flags, 241); }, &generated},
        {"undelete-all (@A)", "", [&] { UndeleteAllAccounts(flags); }, &generated},
        {"weeding that deletes nothing (X 30)", std::string(1, 27) + "30\r",
         [&] { WeedAccounts(flags, 172); }, &recent},
    };
    plain = kst_bench::Best(kst_bench::WallSeconds, PlainRead);
    plain_write = kst_bench::Best(kst_bench::WallSeconds, PlainReadAndWrite);
    for (Pass& pass : passes) {
      if (std::string(pass.what).find(only) == std::string::npos) continue;
      auto prepare = [&] {
        keys.Clear();
        keys.Type(pass.keys);
        if (!WriteWhole(user_lst, *pass.start)) std::fprintf(stderr, "cannot restore USER.LST\n");
        // The read that is compared with comes from the page cache too.
        PlainRead();
      };
      // Journaled as the main loop journals a command.
      auto journaled = [&] {
        JournalBegin("", pass.what, 1);
        pass.run();
        JournalEnd();
      };
      pass.seconds = kst_bench::Best(kst_bench::WallSeconds, journaled, prepare);
      // A pass that changed nothing has nothing to undo.
      bool changed = false;
      pass.undo_seconds = kst_bench::Best(
          kst_bench::WallSeconds, [] { JournalUndoNewest(nullptr); },
          [&] {
            prepare();
            journaled();
            JournalCommand newest;
            changed = JournalNewestUndoable(&newest) && newest.text == pass.what;
          });
      if (!changed) pass.undo_seconds = -1;
      if (keys.pending() != 0) {
        std::fprintf(stderr, "%s: its keys were not all used\n", pass.what);
        pass.seconds = -1;
      }
    }
    // What the passes wrote is what they should have: undelete-all ran
    // last on the generated file above; the weeding deleted nothing.
    if (only.empty() && ReadWhole(user_lst) != recent) {
      std::fprintf(stderr, "the weeding changed USER.LST\n");
      ok = false;
    }
  } catch (const ProgramEnd& end) {
    std::fprintf(stderr, "the program ended: %s\n", end.reason.c_str());
    ok = false;
  } catch (const platform::KeysExhausted&) {
    std::fprintf(stderr, "a pass asked for a key not scripted\n");
    ok = false;
  }
  kst_bench::EndRun(dir);

  if (plain <= 0) {
    std::printf("the plain read was not measured: goals MISSED\n");
    return 0;
  }
  std::printf("\nBest of %d, beside one plain read of USER.LST (%d accounts, %.2f ms; the floor of\n"
              "the writes, one byte of each record changed and every 64 KiB block written back\n"
              "in place as it is read, %.2f ms):\n",
              kst_bench::kRepeats, kst_bench::kAccounts, plain * 1e3, plain_write * 1e3);
  for (const Pass& pass : passes) {
    if (std::string(pass.what).find(only) == std::string::npos) continue;
    if (pass.seconds <= 0) {
      std::printf("  %-58s not measured: goal MISSED\n", pass.what);
      ok = false;
      continue;
    }
    std::printf("  %-58s %8.2f ms, its undo %8.2f ms\n", pass.what, pass.seconds * 1e3,
                pass.undo_seconds * 1e3);
    ok = kst_bench::ReportGoal((std::string(pass.what) + " / plain read").c_str(),
                               pass.seconds / plain, kGoal) && ok;
    if (plain_write > 0) {
      ok = kst_bench::ReportGoal((std::string(pass.what) + " / floor of its writes").c_str(),
                                 pass.seconds / plain_write, kFloorGoal) && ok;
    }
    if (pass.undo_seconds > 0) {
      ok = kst_bench::ReportGoal((std::string(pass.what) + ": undo / pass").c_str(),
                                 pass.undo_seconds / pass.seconds, kUndoGoal) && ok;
    }
  }
  std::printf("%s\n", ok ? "all goals met" : "SOME GOALS MISSED");
  return 0;
}
