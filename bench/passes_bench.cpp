// SPDX-License-Identifier: Apache-2.0
// The passes over all accounts on a generated BBS of 65,000 accounts: the
// reset to defined values, conferencing all on, clearing computer types,
// clearing call signs of all, undelete-all, a weeding pass that deletes
// nothing, and an undelete-all that restores nothing (which must change no
// file and ask for no names rebuild).  The commands run as the main loop
// runs them (their prompts answered by scripted keys) on the real clock, so
// the running count and the bar are drawn as often as on a real terminal,
// into the headless screen model; each journaled as the loop journals it,
// and again with no journal.  Beside them, in the same interleaved rounds:
// the plain read of USER.LST and the floor of the writes (the read in 64 KiB
// blocks changing one byte per record and writing each block back).  Every
// run starts from the same USER.LST, copied back outside the time, so every
// pass has its real work.
// Goals: a rewriting pass within 1.5x of the floor journaled and 1.3x with
// no journal; the weeding within 1.2x of the read; an undo within 2x of its
// pass; the undelete-all restoring nothing changes no file.  The floor makes no sync, and
// a journaled pass must (its entries before its writes, then USER.LST before
// the end mark, whose writeback it starts early): the wall time of the syncs
// and the writeback is measured in the same runs and the journaled figure is
// also given without it.  Last, the look a start takes at the journal the
// rounds left, against its look at an empty journal: it must not grow with
// the journal.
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
#include "kstr_jnl_internal.h"
#include "kstr_ldb.h"
#include "kstr_rw.h"
#include "platform/doubles.h"
#include "platform/screen.h"
#include "records.h"

namespace {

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
  bool writes = true;            // compared with the floor of its writes, else of its reads
  bool read_goal = true;         // a pass that reads only has a goal against the read
  kst_bench::Item journaled{};   // as the main loop runs it
  std::vector<double> syncs{};   // the wall time of the journaled runs' syncs
  int sync_count = 0;            // the syncs of its last journaled run
  kst_bench::Item plain{};       // with no journal
  kst_bench::Item undo{};        // the undo of the journaled pass
  bool undoable = false;
};

// Goals: a rewriting pass within 1.5x of the floor of its writes with the
// journal on and 1.3x with it off; a pass that reads only within 1.2x of the
// plain read; the undo of a pass within 2x of the pass.
constexpr double kJournaledGoal = 1.5;
constexpr double kPlainGoal = 1.3;
constexpr double kReadGoal = 1.2;
constexpr double kUndoGoal = 2.0;
// The look at a long journal within 2x of the look at an empty one.
constexpr double kStartGoal = 2.0;

// The median and spread of a start's look at the journal (JournalRecover,
// which finds nothing to recover here).
kst_bench::Figure StartLook() {
  std::vector<double> samples;
  for (int i = 0; i < 15; ++i) samples.push_back(kst_bench::WallSeconds([] { JournalRecover(nullptr); }));
  return kst_bench::FigureOf(samples);
}

}  // namespace

int main(int argc, char** argv) {
  // An argument names the passes to measure (a part of their names); none: all.
  const std::string only = argc > 1 ? argv[1] : "";
  std::printf("generating a BBS of %d accounts...\n", kst_bench::kAccounts);
  const std::string dir = kst_bench::MakeBbs("passes");
  if (dir.empty()) return 1;
  std::filesystem::current_path(dir);
  platform::InstallReal();
  kst_bench::TimedSyncFiles timed(platform::files());
  platform::TestClock start_clock;
  platform::ScriptedKeyboard keys;
  platform::Display display;  // headless: the passes draw into the model
  platform::Platform& p = platform::Current();
  p.clock = &start_clock;
  p.keyboard = &keys;
  p.display = &display;
  p.files = &timed;
  ResetGlobals();
  char program[] = "kestrel2";
  char* start_argv[] = {program, nullptr};
  bool ok = true;
  std::vector<Pass> passes;
  kst_bench::Item plain_read{"plain read", {}, PlainRead};
  kst_bench::Item floor{"floor of the writes", {}, PlainReadAndWrite};
  const int rounds = kst_bench::Rounds();
  kst_bench::Figure long_look, empty_look;
  bool nothing_checked = false;  // the undelete-all restoring nothing was run alone
  int nothing_changes = 0;       // the calls that changed a file in that run
  bool nothing_rebuilds = false; // whether it asked for a names rebuild
  double journal_mb = 0;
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
    const auto restore = [&](const std::string& bytes) {
      if (!WriteWhole(user_lst, bytes)) std::fprintf(stderr, "cannot restore USER.LST\n");
    };
    plain_read.prepare = [&] { restore(generated); };
    floor.prepare = plain_read.prepare;
    LoopFlags flags;
    // For an undelete-all that restores nothing: USER.LST as one undelete-all
    // left it, with no journal.
    restore(generated);
    UndeleteAllAccounts(flags);
    const std::string undeleted = ReadWhole(user_lst);
    flags.Reset = 0;
    passes = {
        {"reset to defined values (V)", "Y", [&] { ResetToDefinedValues(flags, 166); }, &generated},
        {"conferencing all on (`N)", "N", [&] { ChangeConferencing(flags, 247); }, &generated},
        {"clearing computer types (<)", "Y", [&] { ClearComputerTypes(flags, 257); }, &generated},
        {"clearing call signs of all (~A)", "AN", [&] { ClearCallsigns(flags, 241); }, &generated},
        {"undelete-all (@A)", "", [&] { UndeleteAllAccounts(flags); }, &generated},
        {"weeding that deletes nothing (X 30)", std::string(1, 27) + "30\r",
         [&] { WeedAccounts(flags, 172); }, &recent, false},
        {"undelete-all restoring nothing (@A)", "", [&] { UndeleteAllAccounts(flags); }, &undeleted, false, false},
    };
    std::vector<kst_bench::Item*> items = {&plain_read, &floor};
    for (Pass& pass : passes) {
      if (std::string(pass.what).find(only) == std::string::npos) continue;
      const auto prepare = [&pass, &keys, restore] {
        keys.Clear();
        keys.Type(pass.keys);
        restore(*pass.start);
      };
      const auto journaled = [&pass] {
        JournalBegin("", pass.what, 1);
        pass.run();
        JournalEnd();
      };
      pass.journaled = {pass.what, prepare, journaled,
                        [&pass, &timed](const std::function<void()>& body) {
                          timed.Clear();
                          const double seconds = kst_bench::WallSeconds(body);
                          pass.syncs.push_back(timed.seconds);
                          pass.sync_count = timed.syncs;
                          return seconds;
                        }};
      pass.plain = {pass.what, prepare, pass.run};
      pass.undo = {pass.what, [&pass, prepare, journaled] {
                     prepare();
                     journaled();
                     JournalCommand newest;
                     pass.undoable = JournalNewestUndoable(&newest) && newest.text == pass.what;
                   },
                   [] { JournalUndoNewest(nullptr); }};
      items.push_back(&pass.journaled);
      items.push_back(&pass.plain);
      if (pass.writes) items.push_back(&pass.undo);
    }
    std::printf("%d interleaved rounds of %zu items...\n", rounds, items.size());
    kst_bench::Interleave(items, rounds);
    // The journal the rounds left, and an empty one in its place.
    uint64_t journal_bytes = 0;
    if (std::filesystem::exists(dir + "/" + kJournalName)) {
      journal_bytes = std::filesystem::file_size(dir + "/" + kJournalName);
      long_look = StartLook();
      std::filesystem::rename(dir + "/" + kJournalName, dir + "/KESTREL2.JN~");
      {
        std::FILE* f = std::fopen((dir + "/" + kJournalName).c_str(), "wb");
        if (f != nullptr) {
          std::fwrite(journal_format::kMagic, 1, sizeof journal_format::kMagic, f);
          std::fclose(f);
        }
      }
      empty_look = StartLook();
      std::filesystem::rename(dir + "/KESTREL2.JN~", dir + "/" + kJournalName);
      journal_mb = static_cast<double>(journal_bytes) / (1 << 20);
    }
    if (keys.pending() != 0) {
      std::fprintf(stderr, "a pass left keys unused\n");
      ok = false;
    }
    // What the passes wrote is what they should have: the weeding deleted
    // nothing, and the undelete-all that finds nothing to restore changes no
    // file and asks for no names rebuild.
    if (only.empty()) {
      Pass& weeding = passes[passes.size() - 2];
      weeding.plain.prepare();
      weeding.plain.body();
      if (ReadWhole(user_lst) != recent) {
        std::fprintf(stderr, "the weeding changed USER.LST\n");
        ok = false;
      }
      Pass& nothing = passes.back();
      nothing.plain.prepare();
      flags.Reset = 0;
      timed.Clear();
      nothing.plain.body();
      nothing_changes = timed.changes;
      nothing_rebuilds = flags.Reset != 0;
      nothing_checked = true;
    }
  } catch (const ProgramEnd& end) {
    std::fprintf(stderr, "the program ended: %s\n", end.reason.c_str());
    ok = false;
  } catch (const platform::KeysExhausted&) {
    std::fprintf(stderr, "a pass asked for a key not scripted\n");
    ok = false;
  }
  kst_bench::EndRun(dir);

  const kst_bench::Figure read = plain_read.figure();
  const kst_bench::Figure write = floor.figure();
  std::printf("\nMedian (lowest-highest) of %d interleaved rounds at %d accounts, each run\n"
              "after the same restore of USER.LST:\n"
              "  plain read of USER.LST in 64 KiB blocks              %s\n"
              "  floor of the writes (one byte of each record changed,\n"
              "  every 64 KiB block written back as it is read)       %s\n",
              rounds, kst_bench::kAccounts, kst_bench::Ms(read).c_str(), kst_bench::Ms(write).c_str());
  for (const Pass& pass : passes) {
    if (std::string(pass.what).find(only) == std::string::npos) continue;
    const kst_bench::Figure on = pass.journaled.figure();
    const kst_bench::Figure off = pass.plain.figure();
    std::vector<double> less_syncs;
    for (std::size_t i = 0; i < pass.journaled.samples.size() && i < pass.syncs.size(); ++i) {
      less_syncs.push_back(pass.journaled.samples[i] - pass.syncs[i]);
    }
    const kst_bench::Figure bare = kst_bench::FigureOf(less_syncs);
    std::printf("  %s\n    journaled  %s\n", pass.what, kst_bench::Ms(on).c_str());
    if (pass.sync_count > 0) {
      std::printf("      its %d syncs and writeback %s\n      less them %s\n", pass.sync_count,
                  kst_bench::Ms(kst_bench::FigureOf(pass.syncs)).c_str(), kst_bench::Ms(bare).c_str());
    }
    std::printf("    no journal %s\n", kst_bench::Ms(off).c_str());
    const std::string name = pass.what;
    if (pass.writes) {
      const kst_bench::Figure undo = pass.undo.figure();
      std::printf("    its undo   %s\n", pass.undoable ? kst_bench::Ms(undo).c_str() : "nothing to undo");
      ok = kst_bench::ReportGoal((name + ", journaled / floor").c_str(), on.median / write.median,
                                 kJournaledGoal) && ok;
      ok = kst_bench::ReportGoal((name + ", journaled, syncs aside / floor").c_str(),
                                 bare.median / write.median, kJournaledGoal) && ok;
      ok = kst_bench::ReportGoal((name + ", no journal / floor").c_str(), off.median / write.median,
                                 kPlainGoal) && ok;
      if (pass.undoable) {
        ok = kst_bench::ReportGoal((name + ": undo / pass").c_str(), undo.median / on.median, kUndoGoal) && ok;
      }
    } else if (pass.read_goal) {
      ok = kst_bench::ReportGoal((name + ", journaled / read").c_str(), on.median / read.median, kReadGoal) && ok;
      ok = kst_bench::ReportGoal((name + ", no journal / read").c_str(), off.median / read.median, kReadGoal) &&
           ok;
    }
  }
  if (nothing_checked) {
    std::printf("  undelete-all restoring nothing, alone: %d calls that change a file, %s\n", nothing_changes,
                nothing_rebuilds ? "a names rebuild asked for" : "no names rebuild");
    const int changes = nothing_changes + (nothing_rebuilds ? 1 : 0);
    std::printf("  %-58s %7d     goal <= 0        %s\n", "undelete-all restoring nothing: file changes + rebuilds",
                changes, changes == 0 ? "met" : "MISSED");
    ok = changes == 0 && ok;
  }
  if (long_look.measured() && empty_look.measured()) {
    std::printf("  a start's look at the journal the rounds left (%.1f MiB)  %s\n"
                "  and at an empty journal                              %s\n",
                journal_mb, kst_bench::Ms(long_look).c_str(), kst_bench::Ms(empty_look).c_str());
    ok = kst_bench::ReportGoal("a start's look at the journal, long / empty", long_look.median / empty_look.median,
                               kStartGoal) && ok;
  }
  std::printf("%s\n", ok ? "all goals met" : "SOME GOALS MISSED");
  return 0;
}
