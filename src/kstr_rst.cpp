// The names index: rebuilding NAMES.LST from USER.LST.
//
// One rebuild reads USER.LST in a single pass, held open (and locked) for the
// pass, collects the handles of the active accounts, sorts them once and
// replaces NAMES.LST as a whole.  STATUS.DAT's `users` is made to match the
// old index first and the new one last.  The running count is drawn on row
// 23 and blanked at the end.  Nothing of the index survives the call.
#include "kstr_rst.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "kstr_chk.h"
#include "kstr_ldb.h"
#include "kstr_llv.h"
#include "kstr_mne.h"
#include "kstr_prt.h"
#include "kstr_rw.h"
#include "kstr_wwv.h"
#include "platform/platform.h"
#include "records.h"

namespace {

// Catalogue texts.
constexpr int kMsgRebuildCount = 361;  // running count; the account number
constexpr int kMsgRebuildDone = 362;   // debug: entries written, deleted accounts
constexpr int kMsgOutOfMemory = 363;

// Where the running count is drawn, and how much of its row is blanked after.
constexpr int kCountColumn = 1;
constexpr int kCountRow = 23;
constexpr int kCountBlankWidth = 79;
// The count is drawn in light magenta ("^Cm").
constexpr char kCountColour[] = "\x03m";

// USER.LST is read this many records at a time: about 1 MiB, few enough
// transfers that the pass runs at the file's speed.
constexpr int kRecordsPerChunk = 1024;

// The length of an open file; -1, logged, when it cannot be told (taken
// for 0 it would make an empty index of a full USER.LST).
int64_t LengthOf(int fd, const std::string& path) {
  const int64_t length = platform::files().Length(fd);
  if (length < 0) ReportFileError(errno, path);
  return length;
}

// The rebuild needs an existing index; `users` is first made to match it.
bool MatchUsersToOldIndex(const std::string& names_path) {
  const int fd = Open(names_path, kModeRead);
  if (fd < 0) return false;
  const int64_t length = LengthOf(fd, names_path);
  platform::files().Close(fd);
  if (length < 0) return false;
  const int64_t entries =
      std::min<int64_t>(length / static_cast<int64_t>(sizeof(SmallRec)), kMaxAccounts);
  return WriteStatusUsers(static_cast<uint16_t>(entries)) != 0;
}

// What the sort moves: the first sixteen bytes of a handle as two numbers
// read big-endian, so comparing the numbers compares those bytes as unsigned
// values, and where the entry is in account order.
constexpr std::size_t kPrefixBytes = 16;
struct SortKey {
  uint64_t high;
  uint64_t low;
  uint32_t at;
};

// One word of a handle as a big-endian number.
uint64_t BigEndian(uint64_t word) {
  if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
  return word;
}

// The words of a handle field (in memory order), with every byte after the
// first zero byte made zero: the field with nothing after its terminator.
constexpr std::size_t kNameWords = 4;
void CutAtTerminator(uint64_t (&words)[kNameWords]) {
  if constexpr (std::endian::native != std::endian::little) {
    auto* bytes = reinterpret_cast<unsigned char*>(words);
    const std::size_t length = strnlen(reinterpret_cast<const char*>(bytes), sizeof words);
    std::memset(bytes + length, 0, sizeof words - length);
    return;
  }
  constexpr uint64_t kLowBits = 0x0101010101010101ULL;
  constexpr uint64_t kHighBits = 0x8080808080808080ULL;
  // Without branches: where the terminator falls differs from handle to
  // handle, so a branch on it would be guessed wrong about once an entry.
  uint64_t before_end = ~uint64_t{0};  // all ones until a word has held the terminator
  for (uint64_t& w : words) {
    // The lowest flagged bit marks the first zero byte exactly (flags above
    // it may be false, and are not used); with none, every byte is kept.
    const uint64_t zero = (w - kLowBits) & ~w & kHighBits;
    w &= ((zero & (~zero + 1)) - 1) & before_end;  // the zero byte's own low bits are zero already
    before_end &= uint64_t{0} - static_cast<uint64_t>(zero == 0);
  }
}

bool IsDeletedRecord(const unsigned char* record, std::size_t record_length) {
  constexpr std::size_t kInactOffset = offsetof(UserRec, inact);
  return kInactOffset < record_length && (record[kInactOffset] & kInactDeleted) != 0;
}

// The active accounts in account order, and the sort keys of their handles
// in the same order: `size` of each, room for every account.  Written once
// each, so not initialised.
struct Collected {
  std::unique_ptr<SmallRec[]> entries;
  std::unique_ptr<SortKey[]> keys;
  std::size_t size = 0;
};

// Adds the entry of account `number`: its handle as the record access
// repairs it (the terminator forced into the field's last byte), zero after
// the terminator.  `record_length` is at least the handle field's length.
void AddEntry(Collected* c, const unsigned char* record, int number) {
  uint64_t words[kNameWords];
  static_assert(sizeof words == sizeof(SmallRec::name) + 1);
  std::memcpy(words, record, sizeof(SmallRec::name));
  reinterpret_cast<unsigned char*>(words)[sizeof(SmallRec::name) - 1] = 0;
  reinterpret_cast<unsigned char*>(words)[sizeof(SmallRec::name)] = 0;
  CutAtTerminator(words);
  const std::size_t at = c->size++;
  SmallRec& entry = c->entries[at];
  std::memcpy(entry.name, words, sizeof entry.name);
  entry.number = static_cast<uint16_t>(number);
  c->keys[at] = {BigEndian(words[0]), BigEndian(words[1]), static_cast<uint32_t>(at)};
}

// The entry of a record shorter than the handle field.
void AddShortEntry(Collected* c, const unsigned char* record, std::size_t record_length, int number) {
  unsigned char field[sizeof(SmallRec::name)] = {};
  std::memcpy(field, record, std::min(sizeof field, record_length));
  AddEntry(c, field, number);
}

// One pass over USER.LST, collecting the active accounts in account order and
// drawing the running count.  False when USER.LST cannot be opened or read
// (an index built from part of it would send logons to the wrong accounts),
// or the table cannot be had.
bool CollectEntries(Collected* c, int* deleted) {
  const std::string& path = USERLST_path;
  const int fd = Open(path, kModeRead);
  if (fd < 0) return false;
  const int64_t length = LengthOf(fd, path);
  if (length < 0) {
    platform::files().Close(fd);
    return false;
  }
  const int accounts = AccountsIn(length);
  const int userreclen = syscfg.userreclen;
  const std::size_t record_length = static_cast<std::size_t>(std::max(userreclen, 0));
  std::unique_ptr<unsigned char[]> chunk;
  try {
    c->entries.reset(new SmallRec[static_cast<std::size_t>(std::max(accounts, 1))]);
    c->keys.reset(new SortKey[static_cast<std::size_t>(std::max(accounts, 1))]);
    // Filled by each read before it is looked at, so not initialised.
    chunk.reset(new unsigned char[std::max<std::size_t>(
        1, record_length * static_cast<std::size_t>(std::min(accounts, kRecordsPerChunk)))]);
  } catch (const std::bad_alloc&) {
    oom(nullptr);
    platform::files().Close(fd);
    return false;
  }
  // Fetched once: the next catalogue fetch would overwrite it.
  const std::string count_format = kCountColour + std::string(get_stringx(1, kMsgRebuildCount));
  // Record 0 is not an account.
  bool ok = accounts == 0 || Lseek(path, fd, static_cast<int64_t>(record_length), 0) == 1;
  int64_t last_drawn_ms = -1;
  for (int first = 1; ok && first <= accounts; first += kRecordsPerChunk) {
    const int count = std::min(kRecordsPerChunk, accounts - first + 1);
    if (Read(path, fd, chunk.get(), record_length * static_cast<std::size_t>(count)) != 1) {
      ok = false;
      break;
    }
    // The handles lie a record apart, past the reach of the processor's own
    // fetching ahead: each is asked for a few records before it is used.
    constexpr int kFetchAheadRecords = 8;
    for (int k = 0; k < count; ++k) {
      const unsigned char* record = chunk.get() + record_length * static_cast<std::size_t>(k);
      if (k + kFetchAheadRecords < count) __builtin_prefetch(record + kFetchAheadRecords * record_length);
      if (IsDeletedRecord(record, record_length)) {
        ++*deleted;
      } else if (record_length >= sizeof(SmallRec::name)) {
        AddEntry(c, record, first + k);
      } else {
        AddShortEntry(c, record, record_length, first + k);
      }
    }
    // The terminal shows the screen at most every 50 ms, so a count drawn
    // twice within one millisecond is never seen: the clock is read once a
    // block, the count drawn when it has moved, and always for the last.
    const int last = first + count - 1;
    const int64_t now = platform::clock().MonotonicMs();
    if (now != last_drawn_ms || last == accounts) {
      print(kCountColumn, kCountRow, count_format, static_cast<unsigned>(last));
      last_drawn_ms = now;
    }
  }
  platform::files().Close(fd);
  return ok;
}

// A prefix whose last byte is zero holds the whole handle (the rest of the
// field is zero too).
bool HoldsWholeName(const SortKey& key) { return (key.low & 0xFF) == 0; }

// Ascending by handle, bytes compared as unsigned values (strcmp's order);
// among equal handles the account found later first.  The prefixes decide
// almost every comparison; only handles that agree in all sixteen bytes and
// go on are compared further.
bool Before(const SortKey& a, const SortKey& b, const SmallRec* e) {
  if (a.high != b.high) return a.high < b.high;
  if (a.low != b.low) return a.low < b.low;
  if (!HoldsWholeName(a)) {
    const int order = std::strcmp(e[a.at].name + kPrefixBytes, e[b.at].name + kPrefixBytes);
    if (order != 0) return order < 0;
  }
  return a.at > b.at;
}

// Parts at most this long are sorted by insertion.
constexpr std::size_t kInsertionMost = 24;

// Sorts `keys[0, n)`, whose handles agree in their first `depth` bytes and
// all go on past them, by Before: spread by the byte at `depth` (keeping
// the order within each part, so a part stays in account order), then each
// part likewise, a byte further.  `spare` has room for n keys.
class PrefixSorter {
 public:
  explicit PrefixSorter(const SmallRec* e) : e_(e) {}

  void Sort(SortKey* keys, SortKey* spare, std::size_t n, std::size_t depth) {
    for (;;) {
      if (n <= kInsertionMost) return InsertionSort(keys, n);
      // Skip the bytes the whole part shares (a first name, say) in one look.
      depth = SharedBytes(keys, n, depth);
      if (depth == kPrefixBytes) {
        std::sort(keys, keys + n, [this](const SortKey& x, const SortKey& y) { return Before(x, y, e_); });
        return;
      }
      const bool in_high = depth < 8;
      const unsigned shift = static_cast<unsigned>(56 - 8 * (depth % 8));
      const auto byte_of = [in_high, shift](const SortKey& k) {
        return static_cast<unsigned>((in_high ? k.high : k.low) >> shift) & 0xFF;
      };
      // Kept zero between uses: only the bytes seen are cleared after.
      std::array<uint32_t, 256>& counts = counts_[depth];
      unsigned lowest = 255;
      unsigned highest = 0;
      for (std::size_t i = 0; i < n; ++i) {
        const unsigned b = byte_of(keys[i]);
        ++counts[b];
        lowest = std::min(lowest, b);
        highest = std::max(highest, b);
      }
      // All in one part (a shared prefix): nothing to move, a byte further.
      if (lowest == highest) {
        counts[lowest] = 0;
        if (lowest == 0) return EqualHandles(keys, n);
        ++depth;
        continue;
      }
      std::array<uint32_t, 256>& starts = starts_[depth];
      uint32_t at = 0;
      for (unsigned b = lowest; b <= highest; ++b) {
        starts[b] = at;
        at += counts[b];
      }
      for (std::size_t i = 0; i < n; ++i) spare[starts[byte_of(keys[i])]++] = keys[i];
      std::memcpy(keys, spare, n * sizeof *keys);
      // A handle whose byte here is zero has ended: that part holds equal
      // handles.
      EqualHandles(keys, counts[0]);
      std::size_t begin = counts[0];
      for (unsigned b = std::max(lowest, 1u); b <= highest; ++b) {
        const uint32_t count = counts[b];
        counts[b] = 0;
        if (count > 1) Sort(keys + begin, spare + begin, count, depth + 1);
        begin += count;
      }
      counts[0] = 0;
      return;
    }
  }

  // How many leading bytes of the prefix all of `keys[0, n)` share; at
  // least `depth`, which they are known to share.
  static std::size_t SharedBytes(const SortKey* keys, std::size_t n, std::size_t depth) {
    uint64_t high = 0;
    uint64_t low = 0;
    for (std::size_t i = 1; i < n; ++i) {
      high |= keys[i].high ^ keys[0].high;
      low |= keys[i].low ^ keys[0].low;
    }
    const std::size_t shared =
        high != 0 ? static_cast<std::size_t>(std::countl_zero(high)) / 8
                  : 8 + (low != 0 ? static_cast<std::size_t>(std::countl_zero(low)) / 8 : 8);
    return std::max(depth, shared);
  }

  // Equal handles in account order: the account found later goes first.
  static void EqualHandles(SortKey* keys, std::size_t n) { std::reverse(keys, keys + n); }

 private:
  void InsertionSort(SortKey* keys, std::size_t n) const {
    for (std::size_t i = 1; i < n; ++i) {
      const SortKey k = keys[i];
      std::size_t j = i;
      for (; j > 0 && Less(k, keys[j - 1]); --j) keys[j] = keys[j - 1];
      keys[j] = k;
    }
  }

  // Before, with the prefixes compared here and the rest only on a tie.
  bool Less(const SortKey& a, const SortKey& b) const {
    if (a.high != b.high) return a.high < b.high;
    if (a.low != b.low) return a.low < b.low;
    return Before(a, b, e_);
  }

  const SmallRec* e_;
  // Per byte of the prefix: how many keys of the part being spread have
  // each value there, and where each value's keys go.
  std::array<std::array<uint32_t, 256>, kPrefixBytes> counts_{};
  std::array<std::array<uint32_t, 256>, kPrefixBytes> starts_;
};

// Sorts the entries, collected in account order, by Before.  The small keys
// are sorted rather than the 33-byte entries: one pass spreads them by the
// handle's first two bytes, each part is spread further a byte at a time
// until it is small enough to sort by insertion, and the entries are copied
// out once in key order.
void SortEntries(Collected* c) {
  const SmallRec* const e = c->entries.get();
  const std::size_t n = c->size;
  constexpr unsigned kBucketShift = 48;
  constexpr std::size_t kBuckets = std::size_t{1} << 16;
  const auto bucket_of = [](const SortKey& k) { return static_cast<std::size_t>(k.high >> kBucketShift); };
  // Filled below before it is read, so not initialised.  Once spread, the
  // keys in account order are not needed again: their room is the spare.
  const std::unique_ptr<SortKey[]> spread(new SortKey[n]);
  SortKey* const spare = c->keys.get();
  std::vector<uint32_t> starts(kBuckets + 1, 0);
  for (std::size_t i = 0; i < n; ++i) ++starts[bucket_of(spare[i]) + 1];
  for (std::size_t b = 1; b <= kBuckets; ++b) starts[b] += starts[b - 1];
  for (std::size_t i = 0; i < n; ++i) spread[starts[bucket_of(spare[i])]++] = spare[i];
  // Each bucket now ends where the next begins.
  PrefixSorter sorter(e);
  std::size_t begin = 0;
  for (std::size_t b = 0; b < kBuckets; ++b) {
    const std::size_t end = starts[b];
    if (end - begin > 1) {
      // A handle shorter than two bytes has ended within the bucket's bytes.
      if ((b >> 8) == 0 || (b & 0xFF) == 0) {
        PrefixSorter::EqualHandles(&spread[begin], end - begin);
      } else {
        sorter.Sort(&spread[begin], &spare[begin], end - begin, 2);
      }
    }
    begin = end;
  }
  // The entries are fetched in key order, from all over the table: each is
  // asked for a few keys ahead, so the fetches overlap.
  constexpr std::size_t kFetchAhead = 16;
  std::unique_ptr<SmallRec[]> sorted(new SmallRec[std::max<std::size_t>(n, 1)]);
  for (std::size_t i = 0; i < n; ++i) {
    if (i + kFetchAhead < n) __builtin_prefetch(&e[spread[i + kFetchAhead].at]);
    sorted[i] = e[spread[i].at];
  }
  c->entries.swap(sorted);
}

}  // namespace

void oom(const void* x) {
  if (x == nullptr) Log(get_stringx(1, kMsgOutOfMemory));
}

int reset_files() {
  const std::string names_path = DataPath("NAMES.LST");
  if (!MatchUsersToOldIndex(names_path)) return 0;

  Collected collected;
  int deleted = 0;
  if (!CollectEntries(&collected, &deleted)) return 0;
  try {
    SortEntries(&collected);
  } catch (const std::bad_alloc&) {
    oom(nullptr);
    return 0;
  }
  const std::size_t entries = collected.size;

  // `users` changes only together with the index it counts.
  if (ReplaceWholeFile(names_path, collected.entries.get(), entries * sizeof(SmallRec)) == 0) {
    return 0;
  }
  if (WriteStatusUsers(static_cast<uint16_t>(entries)) == 0) return 0;

  if (OkDebug) {
    Debug(get_stringx(1, kMsgRebuildDone), static_cast<unsigned>(entries),
          static_cast<unsigned>(deleted));
  }
  Cover_Up(kCountColumn, kCountRow, kCountBlankWidth, 0);
  return 1;
}
