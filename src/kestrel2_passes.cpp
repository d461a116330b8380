// SPDX-License-Identifier: Apache-2.0
// The main loop's commands that change many accounts in one pass over
// USER.LST: the reset to defined values, weeding, clearing call signs,
// conferencing, clearing computer types, and undeleting every deleted
// account.  Each says only what it does to one account; the walk
// (WalkAccounts) reads the file in blocks, writes back the bytes a command
// changed, holds the file as the command needs and stops by key.  Prompts
// and progress use rows 23 and 24; the loop reads the current account again
// afterwards, so nothing of a pass stays in `User`.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "kestrel2_commands.h"
#include "kestrel2_entry.h"
#include "kstr_cfg.h"
#include "kstr_del.h"
#include "kstr_ldb.h"
#include "kstr_llv.h"
#include "kstr_mne.h"
#include "kstr_prt.h"
#include "kstr_rw.h"
#include "kstr_wwv.h"
#include "platform/platform.h"
#include "records.h"

namespace {

using kestrel2_entry::Entry;
using kestrel2_entry::LeadingNumber;

// Clearing computer types blanks one cell short of the row's end.
constexpr int kComputerTypeBlankWidth = 79;
constexpr int kProgressCells = 10;
// Account 1, the SysOp's, is never reset or weeded.
constexpr int kFirstAfterSysop = 2;

// The frame of the bar, shown as it stands (its percent signs are text).
constexpr char kFrame[] = "0%[          ]100%";
constexpr int kFrameColumn = 62;
constexpr int kFrameBarColumn = 65;
constexpr uint8_t kFrameColor = 2;
constexpr uint8_t kFrameBarColor = 10;
// The reset's and the weeding's bars lie inside their own caption texts.
constexpr uint8_t kCaptionColor = 3;
constexpr int kResetBarColumn = 41;
constexpr int kWeedBarColumn = 39;
constexpr uint8_t kCaptionBarColor = 11;
// The cut-off entry of the weeding.
constexpr int kCutOffColumn = 53;
constexpr uint8_t kCutOffLength = 3;
// Accounts weeding never deletes: the exemption bit, and SL 255.
constexpr uint8_t kExemptFromWeeding = 0x10;
constexpr uint8_t kSysopLevel = 255;
// Undelete-all's progress line on row 24: the caption with its frame
// (bracket in column 33), the account number and the bar.
constexpr char kUndeleteCaption[] = "\x03" "cProcessing user number        \x03" "b%0[          ]100%";
constexpr int kUndeleteNumberColumn = 24;
constexpr int kUndeleteBarColumn = 34;

// Catalogue texts.
enum : int {
  kMsgConfirmReset = 167,
  kMsgResetCaption = 168,
  kMsgResetStopped = 169,
  kMsgCutOffPrompt = 173,
  kMsgCutOff = 174,
  kMsgWeedCaption = 175,
  kMsgWeedStopped = 176,
  kMsgUndeleteAll = 216,
  kMsgHandleInUse = 217,
  kMsgUndeleteStopped = 218,
  kMsgCallsignChoice = 242,
  kMsgAlsoBirthdateCheck = 243,
  kMsgCallsignCleared = 244,
  kMsgWorkingOn = 245,
  kMsgClearingStopped = 246,
  kMsgConferenceChoice = 248,
  kMsgConferenceOne = 249,
  kMsgConferenceStopped = 250,
  kMsgConfirmComputerTypes = 259,
  kMsgComputerTypesStopped = 260,
};

void BlankRow(int row, int width = kRowWidth) { Cover_Up(1, row, width, 0); }

// A ten-cell bar drawn as Progress draws it item by item, though the walk
// shows the progress only when the wall clock has moved: every mark an
// item passed over would have drawn is drawn with the next one shown.
class Bar {
 public:
  // `first`: the first item of the pass; the marks of items before it are
  // never drawn, as they never were processed.
  Bar(uint8_t color, int column, int row, int first = 1)
      : color_(color), column_(column), row_(row), next_(first) {}

  void To(int number) {
    const long total = TotalNumberUsers;
    if (total < kProgressCells) {
      Progress(color_, column_, row_, number, total);
      return;
    }
    const long step = total / kProgressCells;
    // A step of 1 carries no mark, as Progress has it.
    if (step == 1) return;
    // Only the marks of the items this pass has reached, each drawn itself:
    // Progress would also draw those of items before the pass's first.
    for (long k = 0; k < kProgressCells; ++k) {
      const long item = k * step + 1;
      if (item >= next_ && item <= number) {
        crlt(color_, column_ + static_cast<int>(k), row_, "%c", kProgressMark);
      }
    }
    next_ = number + 1L;
  }

 private:
  uint8_t color_;
  int column_;
  int row_;
  long next_;
};

// The frame and bar of the passes that show a running count on row 23.
void ShowFrame() { crlt(kFrameColor, kFrameColumn, kPromptRow, "%s", kFrame); }

// A pass that shows message 245 with the account and the frame's bar, and
// logs `stopped_message` when a key ends it.
AccountWalk CountingWalk(int first, int stopped_message, const std::string& working, Bar& bar) {
  AccountWalk walk;
  walk.first = first;
  walk.hold = AccountWalk::kHoldBrief;
  walk.progress = [&working, &bar](int number) {
    print(1, kPromptRow, working, static_cast<unsigned>(number));
    bar.To(number);
  };
  walk.stopped = [stopped_message](int number) {
    ELog(CatalogueText(stopped_message), static_cast<unsigned>(number));
  };
  return walk;
}

bool Active(const UserRec& u) { return u.inact == 0; }

// Days since the last logon, cut to a whole number.  A logon stamped after
// the clock's time (a node whose clock ran ahead) is 0 days old: the
// unsigned difference would make it some 49,710 days old and delete the
// account.
uint32_t DaysSinceLogon(uint32_t now, uint32_t daten) {
  if (daten >= now) return 0;
  return static_cast<uint32_t>(static_cast<double>(now - daten) / kSecondsPerDay);
}

bool Weedable(const UserRec& u, uint32_t now, int cut_off) {
  return Active(u) && (u.exempt & kExemptFromWeeding) == 0 && u.sl < kSysopLevel &&
         u.logons > 0 && DaysSinceLogon(now, u.daten) > static_cast<uint32_t>(cut_off);
}

// The handles in use during undelete-all: those of NAMES.LST (its first
// status.users entries, as far as the file has them), read once, and those
// the pass restores.  Most deleted accounts' handles are free, so a look-up
// first asks a bit field of 2^21 bits, one set for each handle in use (256
// KiB, which stays in the cache while the pass streams USER.LST through
// it); only a set bit leads on to the handles themselves: NAMES.LST's by
// their first eight bytes, kept as one sorted number per entry, then
// compared whole with the few that begin alike, and the restored ones
// through a table of their own.  Nothing is allocated per account.
class HandlesInUse {
 public:
  // A handle field of USER.LST or NAMES.LST (the same 31 bytes).
  using Field = char[sizeof(UserRec::name)];
  static_assert(sizeof(SmallRec::name) == sizeof(UserRec::name));

  // False when NAMES.LST cannot be read: its handles are then taken as free,
  // as a look-up that fails would take them.
  bool Load() {
    const std::string path = DataPath("NAMES.LST");
    const int fd = Open(path, kModeRead);
    if (fd < 0) return false;
    const int64_t length = platform::files().Length(fd);
    bool read = length >= 0;
    if (read) {
      const int64_t in_file = length / static_cast<int64_t>(sizeof(SmallRec));
      entries_.resize(
          static_cast<std::size_t>(std::min<int64_t>(std::max<int64_t>(status.users, 0), in_file)));
      read = entries_.empty() ||
             (Lseek(path, fd, 0, 0) == 1 &&
              Read(path, fd, entries_.data(), entries_.size() * sizeof(SmallRec)) == 1);
    } else {
      ReportFileError(errno, path);
    }
    platform::files().Close(fd);
    if (!read) {
      entries_.clear();
      return false;
    }
    keys_.reserve(entries_.size());
    for (const SmallRec& entry : entries_) {
      const Handle h(entry.name);
      keys_.push_back(h.key);
      Mark(h);
    }
    // The rebuild writes the index sorted; one written otherwise is put in
    // order here, through a list of its entries by key.
    if (!std::is_sorted(keys_.begin(), keys_.end())) {
      order_.resize(entries_.size());
      for (std::size_t i = 0; i < order_.size(); ++i) order_[i] = static_cast<uint32_t>(i);
      std::sort(order_.begin(), order_.end(), [this](uint32_t a, uint32_t b) { return keys_[a] < keys_[b]; });
      std::vector<uint64_t> sorted(keys_.size());
      for (std::size_t i = 0; i < order_.size(); ++i) sorted[i] = keys_[order_[i]];
      keys_.swap(sorted);
    }
    return true;
  }

  // Takes the handle for an account the pass restores, when it is free:
  // false, taking nothing, when it is in use.
  bool Take(const Field& name) {
    const Handle h(name);
    if (InUse(h)) return false;
    Add(h);
    return true;
  }

 private:
  struct Handle;

  bool InUse(const Handle& h) const {
    if (!Marked(h)) return false;
    const auto [from, to] = std::equal_range(keys_.begin(), keys_.end(), h.key);
    for (auto it = from; it != to; ++it) {
      const auto i = static_cast<std::size_t>(it - keys_.begin());
      if (Handle(entries_[order_.empty() ? i : order_[i]].name).text == h.text) return true;
    }
    return Restored(h);
  }

  // A free handle joins those in use.
  void Add(const Handle& h) {
    Mark(h);
    if ((restored_.size() + 1) * 2 > table_.size()) Grow();
    restored_.emplace_back();
    std::memcpy(restored_.back().name, h.text.data(), h.text.size());
    restored_.back().length = static_cast<uint8_t>(h.text.size());
    Place(h.mix, static_cast<uint32_t>(restored_.size()));
  }

  // A handle as GetText reads it (at most 30 characters), with its first
  // eight bytes as one number that orders as the handles do byte by byte,
  // and a mix of all its bytes and its length for the bit field and the
  // table.
  struct Handle {
    explicit Handle(const Field& field) : text(field, strnlen(field, sizeof(Field) - 1)) {
      key = Bytes(field, 0);
      uint64_t m = key ^ text.size();
      for (std::size_t from = 8; from < text.size(); from += 8) {
        m = (m ^ (m >> 29)) * 0xC2B2AE3D27D4EB4FULL + Bytes(field, from);
      }
      mix = (m ^ (m >> 32)) * 0x9E3779B97F4A7C15ULL;
    }
    // Bytes `from` to `from + 7` of the text, big-endian, zeros past its end
    // (the last word of a field is read from its last eight bytes).
    uint64_t Bytes(const Field& field, std::size_t from) const {
      if (text.size() <= from) return 0;
      uint64_t raw = 0;
      std::memcpy(&raw, field + from, std::min(sizeof raw, sizeof(Field) - from));
      raw = __builtin_bswap64(raw);
      const std::size_t have = text.size() - from;
      return have >= 8 ? raw : raw & ~(~uint64_t{0} >> (8 * have));
    }
    std::string_view text;
    uint64_t key = 0;
    uint64_t mix = 0;
  };

  static constexpr int kFilterBits = 21;
  static std::size_t Bit(const Handle& h) { return static_cast<std::size_t>(h.mix >> (64 - kFilterBits)); }
  void Mark(const Handle& h) {
    if (filter_.empty()) filter_.assign(std::size_t{1} << (kFilterBits - 6), 0);
    const std::size_t bit = Bit(h);
    filter_[bit >> 6] |= uint64_t{1} << (bit & 63);
  }
  bool Marked(const Handle& h) const {
    if (filter_.empty()) return false;
    const std::size_t bit = Bit(h);
    return ((filter_[bit >> 6] >> (bit & 63)) & 1) != 0;
  }

  // The restored handles, and a table of open addressing over them (the
  // number of a restored handle plus one; 0 for a free place).
  struct RestoredName {
    char name[sizeof(Field)];
    uint8_t length;
  };
  static std::size_t Start(uint64_t mix, std::size_t places) {
    return static_cast<std::size_t>(mix >> 16) & (places - 1);
  }
  bool Restored(const Handle& h) const {
    if (table_.empty()) return false;
    for (std::size_t i = Start(h.mix, table_.size());; i = (i + 1) & (table_.size() - 1)) {
      const uint32_t at = table_[i];
      if (at == 0) return false;
      const RestoredName& r = restored_[at - 1];
      if (std::string_view(r.name, r.length) == h.text) return true;
    }
  }
  void Place(uint64_t mix, uint32_t number) {
    std::size_t i = Start(mix, table_.size());
    while (table_[i] != 0) i = (i + 1) & (table_.size() - 1);
    table_[i] = number;
  }
  void Grow() {
    table_.assign(std::max<std::size_t>(table_.size() * 2, 1024), 0);
    for (std::size_t n = 0; n < restored_.size(); ++n) {
      const RestoredName& r = restored_[n];
      Field field = {};
      std::memcpy(field, r.name, r.length);
      Place(Handle(field).mix, static_cast<uint32_t>(n + 1));
    }
  }

  std::vector<uint64_t> filter_;  // empty while no handle is in use
  std::vector<SmallRec> entries_;
  std::vector<uint64_t> keys_;    // the entries' keys, in order
  std::vector<uint32_t> order_;   // the entry of each key, when the file was not in order
  std::vector<RestoredName> restored_;
  std::vector<uint32_t> table_;
};

}  // namespace

void ResetToDefinedValues(LoopFlags&, int log_message) {
  ELog(CatalogueText(log_message));
  print(1, kPromptRow, CatalogueText(kMsgConfirmReset));
  if (WaitForKey() != 'Y') return;
  crlt(kCaptionColor, 1, kPromptRow, CatalogueText(kMsgResetCaption));
  // Account 1, the SysOp's, is the template; without it nothing is reset.
  UserRec templ{};
  if (!ReadUserRecord(1, &templ)) {
    BlankRow(kMessageRow);
    print(1, kMessageRow, "\x03lAccount 1 could not be read; no account was reset.");
    return;
  }
  Bar bar(kCaptionBarColor, kResetBarColumn, kPromptRow, kFirstAfterSysop);
  AccountWalk walk;
  walk.first = kFirstAfterSysop;
  // The reset holds USER.LST for its whole pass.
  walk.hold = AccountWalk::kHoldPass;
  walk.progress = [&bar](int number) { bar.To(number); };
  walk.stopped = [](int number) {
    ELog(CatalogueText(kMsgResetStopped), static_cast<unsigned>(number));
  };
  walk.plain_visit = true;
  walk.visit = [&templ](int, UserRec& u) {
    const uint8_t defed = (u.sysstatus & kSysstatusAnsi) != 0 ? INI.AnsiEditor : 0;
    const uint8_t lines = u.screenlines > 20 ? INI.MaxScreenLines : u.screenlines;
    const uint8_t chars = u.screenchars > 60 ? INI.MaxScreenChars : u.screenchars;
    if (std::memcmp(u.colors, templ.colors, sizeof u.colors) == 0 &&
        std::memcmp(u.bwcolors, templ.bwcolors, sizeof u.bwcolors) == 0 && u.defed == defed &&
        u.screenlines == lines && u.screenchars == chars && u.num_extended == INI.MaxExtendLines) {
      return kWalkKeep;
    }
    std::memcpy(u.colors, templ.colors, sizeof u.colors);
    std::memcpy(u.bwcolors, templ.bwcolors, sizeof u.bwcolors);
    u.defed = defed;
    u.screenlines = lines;
    u.screenchars = chars;
    u.num_extended = INI.MaxExtendLines;
    return kWalkChanged;
  };
  WalkAccounts(walk);
}

void WeedAccounts(LoopFlags& flags, int log_message) {
  ELog(CatalogueText(log_message));
  print(1, kPromptRow, CatalogueText(kMsgCutOffPrompt));
  const std::string typed =
      kestrel2_entry::NumberEntry(kCutOffColumn, kPromptRow, std::to_string(INI.PurgeDate), kCutOffLength);
  const int64_t cut_off = kestrel2_entry::HasDigit(typed) ? LeadingNumber(typed) : INI.PurgeDate;
  ELog(CatalogueText(kMsgCutOff), static_cast<int>(cut_off));
  BlankRow(kPromptRow);
  crlt(kCaptionColor, 1, kPromptRow, CatalogueText(kMsgWeedCaption));
  if (cut_off <= 0) return;

  const UserRec current = User;
  const uint32_t now = static_cast<uint32_t>(platform::clock().Now());
  bool failed = false;
  Bar bar(kCaptionBarColor, kWeedBarColumn, kPromptRow, kFirstAfterSysop);
  AccountWalk walk;
  walk.first = kFirstAfterSysop;
  walk.hold = AccountWalk::kHoldBrief;
  walk.plain_visit = true;
  walk.progress = [&bar](int number) { bar.To(number); };
  walk.stopped = [](int number) {
    ELog(CatalogueText(kMsgWeedStopped), static_cast<unsigned>(number));
  };
  walk.visit_run = VisitEach([&](int, UserRec& u) {
    return Weedable(u, now, static_cast<int>(cut_off)) ? kWalkUnlocked : kWalkKeep;
  });
  // DeleteUser works on User and lowers the waiting counts of the account's
  // correspondents through USER.LST itself: the walk has let the file go.
  walk.unlocked = [&](int number, UserRec& u) {
    User = u;
    DeleteUser(number);
    u = User;
    if (!IsDeleted(u)) {
      // Row 23 names the step that failed; what the clean-up took back is
      // stored, and the SysOp sees why the pass ended.
      failed = true;
      return kWalkChanged | kWalkStop;
    }
    flags.Reset = 1;
    return kWalkChanged;
  };
  const bool walked = WalkAccounts(walk) == 1;
  User = current;
  if (failed) {
    BlankRow(kMessageRow);
    print(1, kMessageRow, "\x03nWeeding stopped.  Press any key.");
    WaitForKey();
  } else if (!walked) {
    // Row 24 says where the pass stopped and why.
    WaitForKey();
  }
}

void ClearCallsigns(LoopFlags& flags, int log_message) {
  if (!INI.QVR029) {
    print(1, kPromptRow,
          "\x03" "dYou must have \x03lQVR_029 \x03" "dset in \x03lKST.INI \x03" "dto use this!\x03n"
          "                Press any key!");
    WaitForKey();
    return;
  }
  ELog(CatalogueText(log_message));
  print(1, kPromptRow, CatalogueText(kMsgCallsignChoice));
  const int choice = WaitForKey();
  if (choice == 'Q' || choice == kKeyEscape) return;
  BlankRow(kPromptRow);
  print(1, kPromptRow, CatalogueText(kMsgAlsoBirthdateCheck));
  const bool check_too = WaitForKey() == 'Y';
  if (check_too) User.cbv = User.cbv == 0 ? 1 : 0;

  if (choice == 'T') {
    // Emptied by its first byte only: the rest of the field stays as stored.
    User.callsign[0] = '\0';
    flags.Write = 1;
    ELog(CatalogueText(kMsgCallsignCleared), static_cast<unsigned>(UserNumber));
    return;
  }
  if (choice != 'A') return;
  BlankRow(kPromptRow);
  ShowFrame();
  const std::string working = CatalogueText(kMsgWorkingOn);
  Bar bar(kFrameBarColor, kFrameBarColumn, kPromptRow);
  AccountWalk walk = CountingWalk(1, kMsgClearingStopped, working, bar);
  walk.plain_visit = true;
  walk.visit = [check_too](int, UserRec& u) {
    if (!Active(u) || (u.callsign[0] == '\0' && (!check_too || u.cbv == 1))) return kWalkKeep;
    u.callsign[0] = '\0';
    if (check_too) u.cbv = 1;
    return kWalkChanged;
  };
  WalkAccounts(walk);
}

void ChangeConferencing(LoopFlags& flags, int log_message) {
  ELog(CatalogueText(log_message));
  print(1, kPromptRow, CatalogueText(kMsgConferenceChoice));
  const int choice = WaitForKey();
  if (choice == 'T') {
    if (!Active(User)) return;
    User.sysstatus ^= kSysstatusConference;
    flags.Write = 1;
    ELog(CatalogueText(kMsgConferenceOne), static_cast<unsigned>(UserNumber),
         (User.sysstatus & kSysstatusConference) != 0 ? "ON" : "OFF");
    return;
  }
  if (choice != 'N' && choice != 'F') return;
  const bool on = choice == 'N';
  BlankRow(kPromptRow);
  ShowFrame();
  const std::string working = "\x03" "cWorking on user \x03" "k%04d \x03" "o-\x03" "c Turning %s\x03" "c conferencing.";
  const char* state = on ? "\x03jON" : "\x03lOFF";
  Bar bar(kFrameBarColor, kFrameBarColumn, kPromptRow);
  AccountWalk walk = CountingWalk(1, kMsgConferenceStopped, working, bar);
  walk.progress = [&](int number) {
    print(1, kPromptRow, working, number, state);
    bar.To(number);
  };
  walk.plain_visit = true;
  walk.visit = [on](int, UserRec& u) {
    if (!Active(u)) return kWalkKeep;
    const auto status = static_cast<decltype(u.sysstatus)>(
        on ? (u.sysstatus | kSysstatusConference) : (u.sysstatus & ~kSysstatusConference));
    if (status == u.sysstatus) return kWalkKeep;
    u.sysstatus = status;
    return kWalkChanged;
  };
  WalkAccounts(walk);
}

void ClearComputerTypes(LoopFlags&, int log_message) {
  ELog(CatalogueText(log_message));
  print(1, kPromptRow, CatalogueText(kMsgConfirmComputerTypes));
  if (WaitForKey() != 'Y') {
    BlankRow(kPromptRow, kComputerTypeBlankWidth);
    return;
  }
  BlankRow(kPromptRow, kComputerTypeBlankWidth);
  ShowFrame();
  const int8_t cleared = INI.ExpandedComputers ? -1 : 0;
  const std::string working = CatalogueText(kMsgWorkingOn);
  Bar bar(kFrameBarColor, kFrameBarColumn, kPromptRow);
  AccountWalk walk = CountingWalk(1, kMsgComputerTypesStopped, working, bar);
  walk.plain_visit = true;
  walk.visit = [cleared](int, UserRec& u) {
    if (!Active(u) || u.comp_type == cleared) return kWalkKeep;
    u.comp_type = cleared;
    return kWalkChanged;
  };
  WalkAccounts(walk);
  BlankRow(kPromptRow, kComputerTypeBlankWidth);
}

void UndeleteAllAccounts(LoopFlags& flags) {
  ELog(CatalogueText(kMsgUndeleteAll));
  // The handles in use, read once; a handle restored in this pass joins
  // them, so two deleted accounts of one handle never both come back.
  HandlesInUse in_use;
  in_use.Load();
  const std::string in_use_text = CatalogueText(kMsgHandleInUse);
  print(1, kMessageRow, "%s", kUndeleteCaption);
  Bar bar(kFrameBarColor, kUndeleteBarColumn, kMessageRow);
  bool restored = false;
  AccountWalk walk;
  // One open for the whole pass.
  walk.hold = AccountWalk::kHoldPass;
  walk.plain_visit = true;
  walk.progress = [&bar](int number) {
    print(kUndeleteNumberColumn, kMessageRow, "\x03" "k%-4d", number);
    bar.To(number);
  };
  walk.stopped = [](int number) {
    ELog(CatalogueText(kMsgUndeleteStopped), static_cast<unsigned>(number));
  };
  walk.visit_run = VisitEach([&](int number, UserRec& u) {
    if (!IsDeleted(u)) return kWalkKeep;
    if (!in_use.Take(u.name)) {
      Log(in_use_text, GetText(u.name), static_cast<unsigned>(number));
      return kWalkKeep;
    }
    SetDeleted(u, false);
    restored = true;
    return kWalkChanged;
  });
  WalkAccounts(walk);
  // Only a restored account changes the index: a pass that restored
  // nothing leaves NAMES.LST and STATUS.DAT alone.
  if (restored) flags.Reset = 1;
}
