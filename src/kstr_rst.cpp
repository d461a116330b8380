// SPDX-License-Identifier: Apache-2.0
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

// How many leading bytes of the handles the sort takes as one number.
constexpr std::size_t kRankedBytes = 10;

// The active accounts in account order: `size` of them, room for every
// account, written once each, so not initialised; and which byte values
// occur among the first ten bytes of their handles.
struct Collected {
  std::unique_ptr<SmallRec[]> entries;
  std::size_t size = 0;
  std::array<uint8_t, 256> seen{};
};

// Adds the entry of account `number`: its handle as the record access
// repairs it (the terminator forced into the field's last byte), zero after
// the terminator.  `record` has at least a word more than the handle field
// readable; the handle is taken in whole words, straight from the record.
void AddEntry(Collected* c, const unsigned char* record, int number) {
  uint64_t words[kNameWords];
  static_assert(sizeof words == sizeof(SmallRec::name) + 1);
  std::memcpy(words, record, sizeof words);
  // The field's last byte and the one after it, cleared in the last word.
  constexpr uint64_t kKeepFirstSix = std::endian::native == std::endian::little
                                         ? 0x0000FFFFFFFFFFFFULL
                                         : 0xFFFFFFFFFFFF0000ULL;
  words[kNameWords - 1] &= kKeepFirstSix;
  CutAtTerminator(words);
  const std::size_t at = c->size++;
  SmallRec& entry = c->entries[at];
  std::memcpy(entry.name, words, sizeof entry.name);
  entry.number = static_cast<uint16_t>(number);
  const auto* bytes = reinterpret_cast<const unsigned char*>(words);
  for (std::size_t j = 0; j < kRankedBytes; ++j) c->seen[bytes[j]] = 1;
}

// The entry of a record too short to be read in whole words.
void AddShortEntry(Collected* c, const unsigned char* record, std::size_t record_length, int number) {
  unsigned char field[sizeof(SmallRec::name) + 1] = {};
  std::memcpy(field, record, std::min(sizeof(SmallRec::name), record_length));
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
      } else if (record_length > sizeof(SmallRec::name)) {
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

// The sort: every byte value found in the first ten bytes of the handles is
// replaced by its rank among them (0 for the terminator), and as many of
// those bytes as fit (ten for up to 84 values, never fewer than seven) are
// read as the digits of one 64-bit number in that base, whose order is
// theirs.  The numbers are sorted by a stable radix sort of 11-bit digits,
// fed in reverse account order, so among equal handles the account found
// later comes first; only runs that agree in all those bytes and go on are
// then sorted by the rest of their handles.
constexpr unsigned kDigitBits = 11;
constexpr std::size_t kDigitValues = std::size_t{1} << kDigitBits;

// A handle's number, where its entry is in account order, and the four
// bytes after those the number holds (big-endian), which decide most runs
// without a look at the entry.
struct RankedKey {
  uint64_t key;
  uint32_t at;
  uint32_t more;
};

// Sorts a run of entries that agree in their first `from` bytes and go on,
// in reverse account order: by the rest of the handle (the fields are zero
// after the terminator, so comparing whole fields is strcmp's order), among
// equal handles the account found later first.
void SortRunByRest(RankedKey* run, std::size_t n, const SmallRec* e, std::size_t from) {
  from += sizeof(RankedKey::more);
  const std::size_t rest = sizeof(SmallRec::name) - from;
  const auto rest_before = [e, from, rest](const RankedKey& a, const RankedKey& b) {
    if (a.more != b.more) return a.more < b.more;
    if ((a.more & 0xFF) == 0) return a.at > b.at;
    const char* x = e[a.at].name + from;
    const char* y = e[b.at].name + from;
    for (std::size_t j = 0; j < rest; j += 8) {
      // The last word may reach back over bytes already found equal.
      const std::size_t at = std::min(j, rest - 8);
      uint64_t u, v;
      std::memcpy(&u, x + at, 8);
      std::memcpy(&v, y + at, 8);
      if (u != v) return BigEndian(u) < BigEndian(v);
    }
    return a.at > b.at;
  };
  if (n <= 16) {
    for (std::size_t i = 1; i < n; ++i) {
      const RankedKey k = run[i];
      std::size_t j = i;
      for (; j > 0 && rest_before(k, run[j - 1]); --j) run[j] = run[j - 1];
      run[j] = k;
    }
    return;
  }
  std::sort(run, run + n, rest_before);
}

// Leaves in `out[0, n)` the entries `e[0, n)` in sorted order; `seen` holds
// the byte values of their first ten bytes.
void RankedSort(const SmallRec* e, std::size_t n, const std::array<uint8_t, 256>& seen, RankedKey* out) {
  std::array<uint8_t, 256> rank{};
  uint64_t radix = 1;
  for (unsigned b = 1; b < 256; ++b) {
    if (seen[b] != 0) rank[b] = static_cast<uint8_t>(radix++);
  }
  std::size_t bytes = 0;
  uint64_t power = 1;
  while (bytes < kRankedBytes && power <= ~uint64_t{0} / radix) {
    power *= radix;
    ++bytes;
  }
  const uint64_t highest_key = power - 1;
  const std::size_t half = bytes / 2;
  uint64_t low_power = 1;
  for (std::size_t j = half; j < bytes; ++j) low_power *= radix;
  const std::size_t digits =
      (static_cast<std::size_t>(std::bit_width(highest_key)) + kDigitBits - 1) / kDigitBits;
  std::vector<uint32_t> counts(digits * kDigitValues, 0);
  if (n == 0) return;
  const std::unique_ptr<RankedKey[]> spare(new RankedKey[n]);
  for (std::size_t k = 0; k < n; ++k) {
    const std::size_t i = n - 1 - k;
    const auto* name = reinterpret_cast<const unsigned char*>(e[i].name);
    // Two halves at once: one long chain of multiplications would wait on
    // itself.
    uint64_t high = 0;
    uint64_t low = 0;
    for (std::size_t j = 0; j < half; ++j) {
      high = high * radix + rank[name[j]];
      low = low * radix + rank[name[half + j]];
    }
    if (half * 2 < bytes) low = low * radix + rank[name[bytes - 1]];
    const uint64_t key = high * low_power + low;
    uint32_t more;
    std::memcpy(&more, name + bytes, sizeof more);
    if constexpr (std::endian::native == std::endian::little) more = __builtin_bswap32(more);
    out[k] = {key, static_cast<uint32_t>(i), more};
    for (std::size_t d = 0; d < digits; ++d) {
      ++counts[d * kDigitValues + ((key >> (d * kDigitBits)) & (kDigitValues - 1))];
    }
  }
  RankedKey* from = out;
  RankedKey* to = spare.get();
  for (std::size_t d = 0; d < digits; ++d) {
    uint32_t* const starts = &counts[d * kDigitValues];
    const unsigned shift = static_cast<unsigned>(d * kDigitBits);
    // A digit all keys share moves nothing.
    if (starts[(from[0].key >> shift) & (kDigitValues - 1)] == n) continue;
    uint32_t at = 0;
    for (std::size_t v = 0; v < kDigitValues; ++v) {
      const uint32_t count = starts[v];
      starts[v] = at;
      at += count;
    }
    for (std::size_t i = 0; i < n; ++i) to[starts[(from[i].key >> shift) & (kDigitValues - 1)]++] = from[i];
    std::swap(from, to);
  }
  if (from != out) std::memcpy(out, from, n * sizeof *out);
  // Runs of equal keys whose last byte is not the terminator go on past
  // the ranked bytes.
  for (std::size_t begin = 0; begin < n;) {
    std::size_t end = begin + 1;
    while (end < n && out[end].key == out[begin].key) ++end;
    if (end - begin > 1 && out[begin].key % radix != 0) SortRunByRest(out + begin, end - begin, e, bytes);
    begin = end;
  }
}

// Sorts the entries, collected in account order: ascending by handle, bytes
// compared as unsigned values (strcmp's order), among equal handles the
// account found later first.  The small keys are sorted rather than the
// 33-byte entries, and the entries copied out once in key order.
void SortEntries(Collected* c) {
  const SmallRec* const e = c->entries.get();
  const std::size_t n = c->size;
  const std::unique_ptr<RankedKey[]> order(new RankedKey[std::max<std::size_t>(n, 1)]);
  RankedSort(e, n, c->seen, order.get());
  // The entries are fetched in key order, from all over the table: each is
  // asked for a few keys ahead, so the fetches overlap.
  constexpr std::size_t kFetchAhead = 16;
  std::unique_ptr<SmallRec[]> sorted(new SmallRec[std::max<std::size_t>(n, 1)]);
  for (std::size_t i = 0; i < n; ++i) {
    if (i + kFetchAhead < n) __builtin_prefetch(&e[order[i + kFetchAhead].at]);
    sorted[i] = e[order[i].at];
  }
  c->entries.swap(sorted);
}

}  // namespace

void oom(const void* x) {
  if (x == nullptr) Log(get_stringx(1, kMsgOutOfMemory));
}

int CheckNamesCount() {
  const std::string names_path = DataPath("NAMES.LST");
  const int fd = Open(names_path, kModeRead);
  if (fd < 0) return 0;
  const int64_t length = LengthOf(fd, names_path);
  platform::files().Close(fd);
  if (length < 0) return 0;
  const int64_t entries = length / static_cast<int64_t>(sizeof(SmallRec));
  const bool whole = length % static_cast<int64_t>(sizeof(SmallRec)) == 0;
  if (whole && entries == status.users) return 1;
  Log("NAMES.LST holds %ld entries%s but STATUS.DAT counts %u accounts; rebuilding NAMES.LST",
      static_cast<long>(entries), whole ? "" : " and a cut one", static_cast<unsigned>(status.users));
  if (reset_files()) return 1;
  Log("NAMES.LST could not be rebuilt");
  return 0;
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
