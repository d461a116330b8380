// SPDX-License-Identifier: Apache-2.0
// The walk over all accounts of USER.LST.  It owns the descriptor of the
// user file for the length of a pass, the blocks read, and the write-back of
// the bytes a command changed; it never holds the lock while the command
// waits for a person or opens USER.LST itself (the `unlocked` step).  What a
// pass does to one account belongs to the command.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kstr_jnl.h"
#include "kstr_ldb.h"
#include "kstr_llv.h"
#include "kstr_mne.h"
#include "kstr_prt.h"
#include "kstr_rw.h"
#include "platform/platform.h"

namespace {

// 64 records: 64 KiB in one transfer.
constexpr int kBlockRecords = 64;
// A brief hold lasts at most this long, then lets go for at least the gap:
// two of another opener's tries, 10 ms apart.
constexpr int64_t kHoldMs = 100;
constexpr int kGapMs = 20;
constexpr std::size_t kRecord = kUserRecSize;
// While a command is journaled, the blocks a hold changed wait here until
// their entries are synced with one sync; past this many bytes they are
// written within the hold, after a sync of their own.
constexpr std::size_t kPendingMax = 16u << 20;
constexpr std::size_t kStoreRecords = kPendingMax / kRecord + kBlockRecords;

// While a pass is journaled, its blocks are read straight into this store,
// where the records a hold changed wait for the sync of their entries; it
// is kept from pass to pass, so its pages are had once per run.
UserRec* PendingStore() {
  static const std::unique_ptr<UserRec[]> store(new UserRec[kStoreRecords]);
  return store.get();
}

class Walker {
 public:
  explicit Walker(const AccountWalk& walk) : walk_(walk) {}

  int Run() {
    last_ = walk_.last > 0 ? std::min(walk_.last, TotalNumberUsers) : TotalNumberUsers;
    const int last = last_;
    keyboard_ = walk_.stop_by_key ? &platform::keyboard() : nullptr;
    // A shared pass with no progress and no key to heed needs no clock.
    clocked_ = walk_.hold == AccountWalk::kHoldBrief || walk_.progress || walk_.stop_by_key;
    writes_ = !walk_.reads_only && walk_.hold != AccountWalk::kShared;
    runs_ = walk_.plain_visit && walk_.visit_run;
    const int first = std::max(walk_.first, 1);
    if (first > last) return 1;
    block_.resize(kBlockRecords);
    // A journaled pass keeps each record as read, so the journal gets the
    // bytes it changes from memory rather than from the file.
    journaled_ = JournalRunning() && writes_;
    if (journaled_) before_.resize(kBlockRecords);
    store_ = journaled_ ? PendingStore() : nullptr;
    blk_ = block_.data();
    if (!Take()) return Fail("opening", first);
    int number = first;
    bool stop = false;
    while (!stop && number <= last) {
      if (!KeepHoldBrief()) return Fail("opening", number);
      const int count = std::min(kBlockRecords, last - number + 1);
      if (!ReadBlock(number, count)) return Fail("reading", number);
      int next = number + count;
      for (int k = 0; k < count && !stop; ++k) {
        int action = 0;
        if (runs_ && (keyboard_ == nullptr || !keyboard_->KeyWaiting())) {
          // The accounts the command keeps go by in one call; the one it
          // answers otherwise for is handled here as any visit is.  While a
          // key waits, one account is visited, and the pass stops after it.
          int answer = kWalkKeep;
          k += VisitRun(number, k, count, &answer);
          if (k == count) break;
          action = AfterPlain(number + k, k, answer);
        } else {
          action = Visit(number + k, k);
        }
        const int n = number + k;
        if (action < 0) return Fail("writing", n);
        if ((action & kWalkUnlocked) != 0) {
          // The rest of the block is read afresh after the file was let go.
          next = n + 1;
          stop = (action & kWalkStop) != 0 || StoppedByKey(n);
          if (!stop && next <= last && !Take()) return Fail("opening", next);
          break;
        }
        stop = (action & kWalkStop) != 0 || StoppedByKey(n);
        if (stop || (k + 1 < count && HoldIsUp(now_ms_))) {
          // A brief hold that has lasted its time ends within the block:
          // what it changed is written back, the rest is read afresh.
          next = n + 1;
          break;
        }
      }
      if (stop) ProgressAt(next - 1);
      if (!Flush(number)) return Fail("writing", number);
      number = next;
    }
    if (!WritePending()) return Fail("writing", number - 1);
    Let();
    return 1;
  }

 private:
  // The file, taken as the walk's hold says.
  bool Take() {
    if (walk_.hold == AccountWalk::kShared) {
      fd_ = platform::files().Open(USERLST_path, platform::kOpenRead);
      if (fd_ < 0) ReportFileError(errno, USERLST_path);
    } else {
      fd_ = Open(USERLST_path, kModeReadWrite);
    }
    held_since_ = now_ms_ = platform::clock().MonotonicMs();
    position_ = -1;
    return fd_ >= 0;
  }

  void Let() {
    if (fd_ >= 0) platform::files().Close(fd_);
    fd_ = -1;
  }

  // Whether a brief hold has lasted its time, by the clock read for the
  // account last visited (`now_ms`) or afresh.
  bool HoldIsUp(int64_t now_ms = -1) const {
    if (walk_.hold != AccountWalk::kHoldBrief) return false;
    if (now_ms < 0) now_ms = platform::clock().MonotonicMs();
    return now_ms - held_since_ >= kHoldMs;
  }

  // A brief hold that has lasted its time lets go for the gap and takes the
  // file again; everything read under it has been written back by then.
  bool KeepHoldBrief() {
    if (!HoldIsUp()) return true;
    if (!WritePending()) return false;
    Let();
    platform::clock().Pause(kGapMs);
    return Take();
  }

  // Positions the file unless it already stands there (the walk reads and
  // writes in order, so most blocks need no seek).
  bool SeekTo(int64_t offset) {
    if (offset == position_) return true;
    position_ = -1;
    if (Lseek(USERLST_path, fd_, offset, 0) != 1) return false;
    position_ = offset;
    return true;
  }

  bool ReadBlock(int number, int count) {
    const std::size_t length = kRecord * static_cast<std::size_t>(count);
    if (store_ != nullptr) blk_ = store_ + used_;
    if (!SeekTo(int64_t{number} * int64_t{kRecord})) return false;
    // The wrapper fails a short read too (a file that shrank), logged.
    if (Read(USERLST_path, fd_, Bytes(0), length) != 1) {
      position_ = -1;
      return false;
    }
    position_ += static_cast<int64_t>(length);
    dirty_first_ = count;
    dirty_last_ = -1;
    changed_ = 0;
    // The records are kept as read while the blocks before changed some:
    // a pass that changes nothing copies no record.
    keeps_ = journaled_ && wrote_;
    kept_to_ = 0;
    wrote_ = false;
    return true;
  }

  // The bytes of record k of the block.
  unsigned char* Bytes(int k) { return reinterpret_cast<unsigned char*>(blk_ + k); }

  // Record k of the block is to be written back.
  void Dirty(int k) {
    dirty_first_ = std::min(dirty_first_, k);
    dirty_last_ = std::max(dirty_last_, k);
    changed_ |= uint64_t{1} << k;
    wrote_ = true;
  }

  // Record k of the block as read, for the journal.
  void KeepAsRead(int k) {
    if (keeps_ && k >= kept_to_) std::memcpy(&before_[static_cast<std::size_t>(k)], Bytes(k), kRecord);
  }

  // Hands account `n` (record k of the block) to the command, which works on
  // the record in the block itself with its texts terminated.  Afterwards
  // the record holds the bytes as read wherever the command changed nothing
  // (the terminators the read added included), and the bytes it changed
  // where it asks for them to be stored.  Answers the command's bits, or -1
  // when its unlocked step could not write back.
  int Visit(int n, int k) {
    if (walk_.plain_visit) return VisitPlain(n, k);
    if (walk_.reads_only) return VisitReading(n, k);
    UserRec& user = blk_[k];
    unsigned char* raw = Bytes(k);
    KeepAsRead(k);
    const std::vector<std::size_t>& ends = TextEnds();
    unsigned char saved[kMaxTextEnds];
    for (std::size_t i = 0; i < ends.size(); ++i) saved[i] = raw[ends[i]];
    fix_user_rec(&user);
    const UserRec before = user;
    Progress(n);
    int action = walk_.visit ? walk_.visit(n, user) : kWalkKeep;
    // Read once per account: for the hold and for the next account's progress.
    now_ms_ = platform::clock().MonotonicMs();
    const bool store = (action & kWalkChanged) != 0 && walk_.hold != AccountWalk::kShared;
    // The unlocked step sees the account as the visit left it (a search
    // shows the field it upper-cased), whatever of it is stored.
    const UserRec visited = (action & kWalkUnlocked) != 0 ? user : before;
    if (std::memcmp(&user, &before, kRecord) != 0) {
      if (store) {
        Dirty(k);
      } else {
        user = before;
      }
    }
    if ((action & kWalkUnlocked) == 0) {
      PutBackTextEnds(raw, saved);
      return action;
    }
    PutBackTextEnds(raw, saved);
    return Unlocked(n, k, visited, action);
  }

  // Writes back what the hold holds, lets the file go and runs the unlocked
  // step on account `n` (record k of the block), visited as `visited`.
  int Unlocked(int n, int k, const UserRec& visited, int action) {
    if (!Flush(n - k) || !WritePending()) return -1;
    Let();
    UserRec mine = visited;
    const int after = walk_.unlocked ? walk_.unlocked(n, mine) : kWalkKeep;
    if ((after & kWalkChanged) != 0 && walk_.hold != AccountWalk::kShared) {
      // Only what the unlocked step changed, merged over the record as it
      // is on disk now, so a node's changes to other bytes survive.  A
      // write that fails ends the pass as a failed block write does.
      if (WriteUserRecordMerged(n, &visited, &mine) != 1) return -1;
    }
    return kWalkUnlocked | (action & kWalkStop) | (after & kWalkStop);
  }

  // The visit of a plain_visit pass: the command works on the record in the
  // block as read, and what it answers changed is written back (nothing, in
  // a pass that only reads).  This runs for every account, so it does no
  // more than the command's visit and the bookkeeping around it.
  int VisitPlain(int n, int k) {
    UserRec& user = blk_[k];
    KeepAsRead(k);
    if (walk_.progress && (now_ms_ != drawn_at_ || n == last_)) Progress(n);
    int action = kWalkKeep;
    if (runs_) {
      walk_.visit_run(n, &user, 1, &action);
    } else if (walk_.visit) {
      action = walk_.visit(n, user);
    }
    Ticks(1);
    return AfterPlain(n, k, action);
  }

  // Hands the command the accounts from record k of the block on, up to the
  // block's end, through visit_run: it visits them in turn as long as it
  // keeps them.  Answers how many it kept; the answer for the next one, when
  // there is one, is in `answer`, for AfterPlain.
  int VisitRun(int number, int k, int count, int* answer) {
    const int n = number + k;
    if (walk_.progress && (now_ms_ != drawn_at_ || n == last_)) Progress(n);
    // The rest of the block is kept as read once, not again for each run.
    if (keeps_ && kept_to_ < count) {
      const int from = std::max(k, kept_to_);
      std::memcpy(&before_[static_cast<std::size_t>(from)], Bytes(from), kRecord * static_cast<std::size_t>(count - from));
      kept_to_ = count;
    }
    const int kept = walk_.visit_run(n, blk_ + k, count - k, answer);
    const int visited = kept < count - k ? kept + 1 : kept;
    Ticks(visited);
    // The last account's progress is always drawn.
    if (n + visited - 1 == last_) Progress(last_);
    return kept;
  }

  // The clock, for the hold and for the progress, read once a block of
  // quick visits (64 accounts: a few microseconds of work, which no hold or
  // drawing can tell; a clock read costs about what a record's visit does).
  void Ticks(int visits) {
    if (!clocked_) return;
    visits_ += static_cast<unsigned>(visits);
    if (visits_ < static_cast<unsigned>(kBlockRecords)) return;
    visits_ = 0;
    now_ms_ = platform::clock().MonotonicMs();
  }

  // What a plain visit's answer for account `n` (record k) asks of the walk.
  int AfterPlain(int n, int k, int action) {
    if ((action & kWalkUnlocked) != 0) return PlainUnlocked(n, k, action);
    if ((action & kWalkChanged) == 0) return action;
    if (!writes_) return action & ~kWalkChanged;
    Dirty(k);
    return action;
  }

  // An account a plain visit sends to the unlocked step, left as read (or,
  // in a pass that only reads, as the visit left it): that step gets it
  // with its texts terminated, and a writing pass takes it as the merged
  // write's before-image too, the same as the full visit gives them.  The
  // clock is read afresh: the step may take long.
  int PlainUnlocked(int n, int k, int action) {
    if (clocked_ || !walk_.reads_only) now_ms_ = platform::clock().MonotonicMs();
    UserRec& user = blk_[k];
    if (!walk_.reads_only) {
      UserRec visited = user;
      fix_user_rec(&visited);
      return Unlocked(n, k, visited, action);
    }
    fix_user_rec(&user);
    Let();
    const int after = walk_.unlocked ? walk_.unlocked(n, user) : kWalkKeep;
    return kWalkUnlocked | (action & kWalkStop) | (after & kWalkStop);
  }

  // The visit of a pass that only reads: the record in the block is the
  // command's to change, as nothing of the block is written and every block
  // is read afresh, so no before-image is kept and no bytes are compared.
  // The unlocked step gets the account as the visit left it.
  int VisitReading(int n, int k) {
    UserRec& user = blk_[k];
    fix_user_rec(&user);
    Progress(n);
    const int action = walk_.visit ? walk_.visit(n, user) : kWalkKeep;
    const bool unlocked = (action & kWalkUnlocked) != 0;
    if (clocked_) now_ms_ = platform::clock().MonotonicMs();
    if (!unlocked) return action & ~kWalkChanged;
    Let();
    const int after = walk_.unlocked ? walk_.unlocked(n, user) : kWalkKeep;
    return kWalkUnlocked | (action & kWalkStop) | (after & kWalkStop);
  }

  // A terminator the read put into a text goes back to the byte as read,
  // unless the command stored another byte there.
  static void PutBackTextEnds(unsigned char* raw, const unsigned char* saved) {
    const std::vector<std::size_t>& ends = TextEnds();
    for (std::size_t i = 0; i < ends.size(); ++i) {
      if (raw[ends[i]] == 0) raw[ends[i]] = saved[i];
    }
  }

  // The bytes fix_user_rec may change (the last byte of each of its ten
  // texts): found once by letting it repair a record of no terminators.
  static constexpr std::size_t kMaxTextEnds = 16;
  static const std::vector<std::size_t>& TextEnds() {
    static const std::vector<std::size_t> ends = [] {
      UserRec probe;
      std::memset(&probe, 0xFF, sizeof probe);
      fix_user_rec(&probe);
      std::vector<std::size_t> found;
      const auto* bytes = reinterpret_cast<const unsigned char*>(&probe);
      for (std::size_t i = 0; i < kRecord; ++i) {
        if (bytes[i] != 0xFF) found.push_back(i);
      }
      if (found.size() > kMaxTextEnds) found.resize(kMaxTextEnds);  // never: ten texts
      return found;
    }();
    return ends;
  }

  // Writes the changed records of the block that starts at account
  // `number`, in one transfer, under the hold they were read in.
  bool Flush(int number) {
    if (dirty_last_ < dirty_first_) return true;
    const int first = dirty_first_;
    const std::size_t length = kRecord * static_cast<std::size_t>(dirty_last_ - first + 1);
    const uint64_t changed = changed_ >> first;
    dirty_first_ = kBlockRecords;
    dirty_last_ = -1;
    changed_ = 0;
    if (journaled_) return Journal(int64_t{number + first} * int64_t{kRecord}, first, length, changed);
    if (!SeekTo(int64_t{number + first} * int64_t{kRecord}) ||
        Write(USERLST_path, fd_, Bytes(first), length) != 1) {
      position_ = -1;
      return false;
    }
    position_ += static_cast<int64_t>(length);
    return true;
  }

  // Journals a write of the block under the hold and keeps its bytes until
  // the hold's entries are synced (WritePending).
  bool Journal(int64_t offset, int first, std::size_t length, uint64_t changed) {
    const unsigned char* bytes = Bytes(first);
    {
      JournalBatch batch;
      // A block whose records were not kept as read is read again (the
      // journal puts the file's position back).
      const bool journaled =
          keeps_ ? JournalBeforeWriteOver(USERLST_path, fd_, offset, &before_[static_cast<std::size_t>(first)], bytes,
                                          length, changed) == 1
                 : SeekTo(offset) && JournalBeforeWrite(USERLST_path, fd_, bytes, length) == 1;
      if (!journaled) {
        position_ = -1;
        return false;
      }
    }
    // The block stays where it was read in the store; the next one goes
    // after its last changed record.
    const std::size_t at = static_cast<std::size_t>(blk_ - store_) + static_cast<std::size_t>(first);
    // A write that goes on where the one before ends, in the file and in
    // the store, joins it: the hold's writes are a few large transfers.
    if (!pending_.empty() && pending_.back().offset + int64_t(pending_.back().length) == offset &&
        pending_.back().at + pending_.back().length / kRecord == at) {
      pending_.back().length += length;
    } else {
      pending_.push_back(PendingWrite{offset, at, length});
    }
    used_ = at + length / kRecord;
    return used_ + kBlockRecords <= kStoreRecords || WritePending();
  }

  // One sync for what the hold journaled, then its writes.
  bool WritePending() {
    if (pending_.empty()) return true;
    std::vector<PendingWrite> writes;
    writes.swap(pending_);
    const bool synced = JournalSync() == 1;
    bool ok = synced;
    JournalUnhooked journaled;
    int64_t lo = INT64_MAX, hi = 0;
    for (const PendingWrite& w : writes) {
      if (!ok) break;
      if (!SeekTo(w.offset) || Write(USERLST_path, fd_, store_ + w.at, w.length) != 1) {
        position_ = -1;
        ok = false;
        break;
      }
      position_ += static_cast<int64_t>(w.length);
      lo = std::min(lo, w.offset);
      hi = std::max(hi, w.offset + static_cast<int64_t>(w.length));
    }
    // The command's end syncs USER.LST: what is written here goes to the
    // disk meanwhile.
    if (ok && hi > lo) platform::files().StartWriteback(fd_, lo, hi - lo);
    used_ = 0;
    return ok;
  }

  // The progress is drawn when the wall clock has moved: the terminal shows
  // the screen at most every 50 ms, so a bar drawn twice in a millisecond
  // is never seen.  The last account is always drawn.
  void Progress(int n) {
    if (!walk_.progress) return;
    const int64_t now = now_ms_;
    if (now == drawn_at_ && n != last_) return;
    drawn_at_ = now;
    ProgressAt(n);
  }

  // Draws account `n`'s progress unless it is what the screen shows.
  void ProgressAt(int n) {
    if (!walk_.progress || drawn_for_ == n) return;
    drawn_for_ = n;
    walk_.progress(n);
  }

  bool StoppedByKey(int n) {
    if (keyboard_ == nullptr || !keyboard_->KeyWaiting()) return false;
    WaitForKey();
    ProgressAt(n);
    if (walk_.stopped) walk_.stopped(n);
    return true;
  }

  int Fail(const char* doing, int number) {
    // What the hold journaled and did not write is dropped; the command is
    // taken back whole.
    pending_.clear();
    used_ = 0;
    JournalFail();
    Let();
    constexpr char kStopped[] = "Error %s %s; the pass stopped at account %d.";
    Cover_Up(1, kMessageRow, 80, 0);
    print(1, kMessageRow, kStopped, doing, USERLST_path, number);
    Log(kStopped, doing, USERLST_path, number);
    return 0;
  }

  const AccountWalk& walk_;
  std::vector<UserRec> block_;  // the block's records when the pass is not journaled
  UserRec* blk_ = nullptr;      // the records of the block, as read: in block_ or the store
  bool journaled_ = false;
  bool keeps_ = false;  // this block's records are kept as read in before_
  int kept_to_ = 0;     // records from here to the block's end are not kept yet by a run
  bool wrote_ = true;   // records to write since the last block was read
  std::vector<UserRec> before_;  // while journaled: the block's records as read
  int fd_ = -1;
  int64_t held_since_ = 0;
  int64_t drawn_at_ = -1;
  int64_t position_ = -1;  // where the file stands; -1 when not known
  int64_t now_ms_ = 0;  // the clock as read after the last visit (or the take)
  int drawn_for_ = 0;
  int last_ = 0;  // the last account of the pass
  platform::Keyboard* keyboard_ = nullptr;  // polled after each account, when a key stops the pass
  bool clocked_ = true;  // the progress, the key or a brief hold needs the clock
  bool writes_ = false;  // what the command changes is written back
  bool runs_ = false;    // the command visits runs of accounts (visit_run)
  unsigned visits_ = 0;  // plain visits since the clock was last read
  int dirty_first_ = kBlockRecords;
  int dirty_last_ = -1;
  uint64_t changed_ = 0;  // bit k: record k of the block is to be written back
  struct PendingWrite {
    int64_t offset;
    std::size_t at;  // the store's record where its bytes begin
    std::size_t length;
  };
  std::vector<PendingWrite> pending_;
  UserRec* store_ = nullptr;  // while journaled: the store
  std::size_t used_ = 0;      // records of the store that wait for their write
};

}  // namespace

int WalkAccounts(const AccountWalk& walk) { return Walker(walk).Run(); }

int ReadEachAccount(int first, int last, const std::function<void(int number, const UserRec& user)>& visit) {
  AccountWalk walk;
  walk.first = first;
  walk.last = last;
  walk.hold = AccountWalk::kShared;
  walk.stop_by_key = false;
  walk.reads_only = true;
  walk.visit = [&](int number, UserRec& user) {
    visit(number, user);
    return kWalkKeep;
  };
  return WalkAccounts(walk);
}
