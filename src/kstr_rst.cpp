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

// The entry of one account: its handle as the record access repairs it (the
// terminator forced into the field's last byte), zero after the terminator.
SmallRec EntryOf(const unsigned char* record, std::size_t record_length, int number) {
  SmallRec entry{};
  std::memcpy(entry.name, record, std::min(sizeof entry.name, record_length));
  TerminateText(entry.name);
  const std::size_t length = std::strlen(entry.name);
  std::memset(entry.name + length, 0, sizeof entry.name - length);
  entry.number = static_cast<uint16_t>(number);
  return entry;
}

bool IsDeletedRecord(const unsigned char* record, std::size_t record_length) {
  constexpr std::size_t kInactOffset = offsetof(UserRec, inact);
  return kInactOffset < record_length && (record[kInactOffset] & kInactDeleted) != 0;
}

// One pass over USER.LST, collecting the active accounts in account order and
// drawing the running count.  False when USER.LST cannot be opened or read
// (an index built from part of it would send logons to the wrong accounts),
// or the table cannot be had.
bool CollectEntries(std::vector<SmallRec>* entries, int* deleted) {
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
  std::vector<unsigned char> chunk;
  try {
    entries->reserve(static_cast<std::size_t>(accounts));
    chunk.resize(record_length * static_cast<std::size_t>(std::min(accounts, kRecordsPerChunk)));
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
    if (Read(path, fd, chunk.data(), record_length * static_cast<std::size_t>(count)) != 1) {
      ok = false;
      break;
    }
    for (int k = 0; k < count; ++k) {
      const unsigned char* record = chunk.data() + record_length * static_cast<std::size_t>(k);
      if (IsDeletedRecord(record, record_length)) {
        ++*deleted;
      } else {
        entries->push_back(EntryOf(record, record_length, first + k));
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

// What the sort moves: the first sixteen bytes of a handle as two numbers
// read big-endian, so comparing the numbers compares those bytes as unsigned
// values, and where the entry is in account order.
constexpr std::size_t kPrefixBytes = 16;
struct SortKey {
  uint64_t high;
  uint64_t low;
  uint32_t at;
};

uint64_t BigEndianWord(const char* bytes) {
  uint64_t word;
  std::memcpy(&word, bytes, sizeof word);
  if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
  return word;
}

// A prefix whose last byte is zero holds the whole handle (the rest of the
// field is zero too).
bool HoldsWholeName(const SortKey& key) { return (key.low & 0xFF) == 0; }

// Ascending by handle, bytes compared as unsigned values (strcmp's order);
// among equal handles the account found later first.  The prefixes decide
// almost every comparison; only handles that agree in all sixteen bytes and
// go on are compared further.
bool Before(const SortKey& a, const SortKey& b, const std::vector<SmallRec>& e) {
  if (a.high != b.high) return a.high < b.high;
  if (a.low != b.low) return a.low < b.low;
  if (!HoldsWholeName(a)) {
    const int order = std::strcmp(e[a.at].name + kPrefixBytes, e[b.at].name + kPrefixBytes);
    if (order != 0) return order < 0;
  }
  return a.at > b.at;
}

// Sorts the entries, collected in account order, by Before.  Small keys
// holding the first sixteen bytes of each handle as numbers are sorted
// rather than the 33-byte entries: one pass spreads them by the handle's
// first two bytes, each part is sorted by comparison, and the entries are
// copied out once in key order.
void SortEntries(std::vector<SmallRec>* entries) {
  const std::vector<SmallRec>& e = *entries;
  constexpr unsigned kBucketShift = 48;
  constexpr std::size_t kBuckets = std::size_t{1} << 16;
  const auto bucket_of = [](const SortKey& k) { return static_cast<std::size_t>(k.high >> kBucketShift); };
  // Filled below before it is read, so not initialised.
  const std::unique_ptr<SortKey[]> keys(new SortKey[e.size()]);
  const std::unique_ptr<SortKey[]> spread(new SortKey[e.size()]);
  std::vector<uint32_t> starts(kBuckets + 1, 0);
  for (std::size_t at = 0; at < e.size(); ++at) {
    keys[at] = {BigEndianWord(e[at].name), BigEndianWord(e[at].name + 8), static_cast<uint32_t>(at)};
    ++starts[bucket_of(keys[at]) + 1];
  }
  for (std::size_t b = 1; b <= kBuckets; ++b) starts[b] += starts[b - 1];
  for (std::size_t i = 0; i < e.size(); ++i) spread[starts[bucket_of(keys[i])]++] = keys[i];
  // Each bucket now ends where the next begins.
  const auto before = [&e](const SortKey& x, const SortKey& y) {
    if (x.high != y.high) return x.high < y.high;
    if (x.low != y.low) return x.low < y.low;
    return Before(x, y, e);
  };
  std::size_t begin = 0;
  for (std::size_t b = 0; b < kBuckets; ++b) {
    const std::size_t end = starts[b];
    if (end - begin > 1) std::sort(&spread[0] + begin, &spread[0] + end, before);
    begin = end;
  }
  std::vector<SmallRec> sorted;
  sorted.reserve(e.size());
  for (std::size_t i = 0; i < e.size(); ++i) sorted.push_back(e[spread[i].at]);
  entries->swap(sorted);
}

}  // namespace

void oom(const void* x) {
  if (x == nullptr) Log(get_stringx(1, kMsgOutOfMemory));
}

int reset_files() {
  const std::string names_path = DataPath("NAMES.LST");
  if (!MatchUsersToOldIndex(names_path)) return 0;

  std::vector<SmallRec> entries;
  int deleted = 0;
  if (!CollectEntries(&entries, &deleted)) return 0;
  try {
    SortEntries(&entries);
  } catch (const std::bad_alloc&) {
    oom(nullptr);
    return 0;
  }

  // `users` changes only together with the index it counts.
  if (ReplaceWholeFile(names_path, entries.data(), entries.size() * sizeof(SmallRec)) == 0) {
    return 0;
  }
  if (WriteStatusUsers(static_cast<uint16_t>(entries.size())) == 0) return 0;

  if (OkDebug) {
    Debug(get_stringx(1, kMsgRebuildDone), static_cast<unsigned>(entries.size()),
          static_cast<unsigned>(deleted));
  }
  Cover_Up(kCountColumn, kCountRow, kCountBlankWidth, 0);
  return 1;
}
