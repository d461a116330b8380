// SPDX-License-Identifier: Apache-2.0
// The journal KESTREL2.JNL.  It owns the journal file and its lock, the
// running command's state, the entries the file layer's hooks write before
// each change, and the take-back of a command (recovery, a failed command,
// undo).  It never journals NAMES.LST, STATUS.DAT or temporary files: the
// first two are rebuilt after every take-back, the last are never kept.
#include "kstr_jnl.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "checked_format.h"
#include "kstr_cfg.h"
#include "kstr_ldb.h"
#include "kstr_llv.h"
#include "kstr_mne.h"
#include "kstr_rst.h"
#include "kstr_rw.h"
#include "kstr_rw_fields.h"
#include "kstr_jnl_internal.h"
#include "platform/dospath.h"
#include "platform/platform.h"
#include "records.h"

namespace journal_format {

// ---- Encoding ---------------------------------------------------------------

namespace {

// A number as little-endian bytes, and back from `data` at `at`.
template <typename T>
void PutLittleEndian(std::string& out, T v) {
  for (std::size_t i = 0; i < sizeof(T); ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
template <typename T>
bool GetLittleEndian(std::string_view data, std::size_t& at, T* v) {
  if (at + sizeof(T) > data.size()) return false;
  T r = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) r |= T(static_cast<uint8_t>(data[at + i])) << (8 * i);
  at += sizeof(T);
  *v = r;
  return true;
}

}  // namespace

void Put8(std::string& out, uint8_t v) { out.push_back(static_cast<char>(v)); }
void Put32(std::string& out, uint32_t v) { PutLittleEndian(out, v); }
void Put64(std::string& out, uint64_t v) { PutLittleEndian(out, v); }
void PutVarint(std::string& out, uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<char>((v & 0x7F) | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<char>(v));
}

void PutBytes(std::string& out, std::string_view bytes) {
  Put32(out, static_cast<uint32_t>(bytes.size()));
  out.append(bytes);
}

void MaskInPlace(char* p, std::size_t n, std::size_t start = 0);

// One span, compactly: its offset as the distance from the end of the
// span before it (from 0 for the first; zigzag-coded), its length, its mask (0 for
// none), then the bytes before and after it, masked.  A pass journals a few
// bytes for each field it changes.
void PutSpan(std::string& out, int64_t* previous_end, int64_t offset, std::string_view before,
             std::string_view after, uint32_t mask) {
  // Zigzag: the flags of one word share their offset, so a distance may be
  // negative.
  const int64_t distance = offset - *previous_end;
  char head[30];
  std::size_t n = 0;
  for (uint64_t v : {(static_cast<uint64_t>(distance) << 1) ^ static_cast<uint64_t>(distance >> 63),
                     uint64_t{after.size()}, uint64_t{mask}}) {
    for (; v >= 0x80; v >>= 7) head[n++] = static_cast<char>((v & 0x7F) | 0x80);
    head[n++] = static_cast<char>(v);
  }
  const std::size_t at = out.size() + n;
  out.append(head, n);
  out.append(before);
  out.append(after);
  MaskInPlace(out.data() + at, before.size() + after.size());
  *previous_end = offset + int64_t(after.size());
}

// The bytes of the BBS's files (passwords among them) are never in the
// journal in the clear: they are masked by a position-keyed stream.  The
// journal is no safer than USER.LST itself; the mask only keeps a secret
// from showing to a search or a look at the file.
// Every span starts the stream afresh, so its first bytes are made once and
// put on eight at a time; a longer run (a whole file) goes on from there.
// `p` holds the bytes from position `start` of the run on.
void MaskInPlace(char* p, std::size_t n, std::size_t start) {
  constexpr std::size_t kTable = 4096;
  struct Stream {
    unsigned char bytes[kTable];
    uint32_t key_after;  // the key once the table's bytes are made
  };
  static const Stream stream = [] {
    Stream s{};
    uint32_t key = 0x9E3779B9u;
    for (std::size_t i = 0; i < kTable; ++i) {
      key = key * 1664525u + 1013904223u;
      s.bytes[i] = static_cast<unsigned char>(key >> 24);
    }
    s.key_after = key;
    return s;
  }();
  const unsigned char* table = stream.bytes + std::min(start, kTable);
  const std::size_t m = start >= kTable ? 0 : std::min(n, kTable - start);
  std::size_t i = 0;
  for (; i + 8 <= m; i += 8) {
    uint64_t a, b;
    std::memcpy(&a, p + i, 8);
    std::memcpy(&b, table + i, 8);
    a ^= b;
    std::memcpy(p + i, &a, 8);
  }
  for (; i < m; ++i) p[i] = static_cast<char>(static_cast<uint8_t>(p[i]) ^ table[i]);
  uint32_t key = stream.key_after;
  for (std::size_t skip = kTable; skip < start; ++skip) key = key * 1664525u + 1013904223u;
  for (; i < n; ++i) {
    key = key * 1664525u + 1013904223u;
    p[i] = static_cast<char>(static_cast<uint8_t>(p[i]) ^ static_cast<uint8_t>(key >> 24));
  }
}
std::string Masked(std::string_view bytes) {
  std::string out(bytes);
  MaskInPlace(out.data(), out.size());
  return out;
}
void PutMasked(std::string& out, std::string_view bytes) {
  Put32(out, static_cast<uint32_t>(bytes.size()));
  const std::size_t at = out.size();
  out.append(bytes);
  MaskInPlace(out.data() + at, bytes.size());
}

bool Reader::Get8(uint8_t* v) {
  if (at + 1 > data.size()) return false;
  *v = static_cast<uint8_t>(data[at++]);
  return true;
}
bool Reader::Get32(uint32_t* v) { return GetLittleEndian(data, at, v); }
bool Reader::Get64(uint64_t* v) { return GetLittleEndian(data, at, v); }
bool Reader::GetBytes(std::string* bytes) {
  uint32_t length = 0;
  if (!Get32(&length) || at + length > data.size()) return false;
  bytes->assign(data.substr(at, length));
  at += length;
  return true;
}
bool Reader::GetVarint(uint64_t* v) {
  uint64_t r = 0;
  for (int shift = 0; shift < 64; shift += 7) {
    uint8_t b = 0;
    if (!Get8(&b)) return false;
    r |= uint64_t(b & 0x7F) << shift;
    if ((b & 0x80) == 0) {
      *v = r;
      return true;
    }
  }
  return false;
}
bool Reader::GetMasked(std::string* bytes) {
  if (!GetBytes(bytes)) return false;
  *bytes = Masked(*bytes);
  return true;
}

// Eight bytes at a time: a command's start may check a journal of tens of
// megabytes.
uint32_t Checksum(uint8_t type, std::string_view payload) {
  uint64_t h = 0x9E3779B97F4A7C15ull ^ (uint64_t{type} << 56) ^ payload.size();
  auto mix = [&h](uint64_t w) {
    h = (h ^ w) * 0xBF58476D1CE4E5B9ull;
    h ^= h >> 31;
  };
  std::size_t i = 0;
  for (; i + 8 <= payload.size(); i += 8) {
    uint64_t w;
    std::memcpy(&w, payload.data() + i, 8);
    mix(w);
  }
  uint64_t last = 0;
  for (std::size_t k = 0; i + k < payload.size(); ++k) last |= uint64_t(static_cast<uint8_t>(payload[i + k])) << (8 * k);
  mix(last);
  return static_cast<uint32_t>(h ^ (h >> 32));
}

// A record is framed where it is built: OpenFrame puts its type and room for
// the length, the payload follows, CloseFrame fills in the length and adds
// the checksum.
std::size_t OpenFrame(std::string& out, uint8_t type) {
  Put8(out, type);
  Put32(out, 0);
  return out.size();
}
void CloseFrame(std::string& out, std::size_t payload_at) {
  const uint32_t length = static_cast<uint32_t>(out.size() - payload_at);
  for (std::size_t i = 0; i < 4; ++i) out[payload_at - 4 + i] = static_cast<char>((length >> (8 * i)) & 0xFF);
  const uint8_t type = static_cast<uint8_t>(out[payload_at - 5]);
  Put32(out, Checksum(type, std::string_view(out).substr(payload_at)));
}

std::string Frame(uint8_t type, const std::string& payload) {
  std::string out;
  const std::size_t at = OpenFrame(out, type);
  out += payload;
  CloseFrame(out, at);
  return out;
}

std::string EncodeEntry(const Entry& e) {
  std::string p;
  Put32(p, e.command);
  Put32(p, e.number);
  Put32(p, e.account);
  Put32(p, e.group);
  PutBytes(p, e.path);
  switch (e.type) {
    case kRecChange:
      Put64(p, static_cast<uint64_t>(e.old_length));
      Put64(p, static_cast<uint64_t>(e.new_length));
      PutMasked(p, e.tail);
      Put32(p, static_cast<uint32_t>(e.spans.size()));
      {
        int64_t previous_end = 0;
        for (const Span& s : e.spans) PutSpan(p, &previous_end, s.offset, s.before, s.after, s.mask);
      }
      Put32(p, static_cast<uint32_t>(e.idents.size()));
      for (const Ident& i : e.idents) {
        Put32(p, i.record);
        Put64(p, i.before);
        Put64(p, i.after);
      }
      break;
    case kRecRename:
      PutBytes(p, e.to);
      break;
    case kRecReplace:
      PutMasked(p, e.before_whole);
      PutMasked(p, e.after_whole);
      break;
    case kRecCreate:
      PutMasked(p, e.after_whole);
      break;
    default:
      break;
  }
  return Frame(e.type, p);
}

bool DecodeEntry(uint8_t type, std::string_view payload, Entry* e) {
  Reader r{payload};
  e->type = type;
  if (!r.Get32(&e->command) || !r.Get32(&e->number) || !r.Get32(&e->account) || !r.Get32(&e->group) ||
      !r.GetBytes(&e->path)) {
    return false;
  }
  if (type == kRecChange) {
    uint64_t old_length = 0, new_length = 0;
    uint32_t spans = 0, idents = 0;
    if (!r.Get64(&old_length) || !r.Get64(&new_length) || !r.GetMasked(&e->tail) || !r.Get32(&spans)) {
      return false;
    }
    e->old_length = static_cast<int64_t>(old_length);
    e->new_length = static_cast<int64_t>(new_length);
    // Each span takes at least three bytes: a count beyond that is torn.
    if (spans > (payload.size() - r.at) / 3) return false;
    e->spans.reserve(spans);
    int64_t previous_end = 0;
    for (uint32_t k = 0; k < spans; ++k) {
      Span s;
      uint64_t distance = 0, length = 0, mask = 0;
      if (!r.GetVarint(&distance) || !r.GetVarint(&length) || !r.GetVarint(&mask) ||
          r.at + 2 * length > payload.size()) {
        return false;
      }
      s.offset = previous_end + static_cast<int64_t>((distance >> 1) ^ (~(distance & 1) + 1));
      s.mask = static_cast<uint32_t>(mask);
      // The bytes before and after are masked as one run.
      s.before.assign(payload.data() + r.at, length);
      s.after.assign(payload.data() + r.at + length, length);
      MaskInPlace(s.before.data(), length, 0);
      MaskInPlace(s.after.data(), length, length);
      r.at += 2 * length;
      previous_end = s.offset + static_cast<int64_t>(length);
      e->spans.push_back(std::move(s));
    }
    if (!r.Get32(&idents)) return false;
    for (uint32_t k = 0; k < idents; ++k) {
      Ident i;
      if (!r.Get32(&i.record) || !r.Get64(&i.before) || !r.Get64(&i.after)) return false;
      e->idents.push_back(i);
    }
  } else if (type == kRecRename) {
    if (!r.GetBytes(&e->to)) return false;
  } else if (type == kRecReplace) {
    if (!r.GetMasked(&e->before_whole) || !r.GetMasked(&e->after_whole)) return false;
  } else if (type == kRecCreate) {
    if (!r.GetMasked(&e->after_whole)) return false;
  }
  return r.at == payload.size();
}

// Reads the records of a journal's bytes up to the first one that is torn,
// foreign or out of order (a compaction cut short leaves old records behind
// the copied ones: their numbers come out of order).
Parsed Parse(const std::string& bytes, bool headers_only) {
  Parsed out;
  if (bytes.size() < sizeof kMagic || std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0) {
    out.valid_end = 0;
    return out;
  }
  std::size_t at = sizeof kMagic;
  out.valid_end = at;
  JournalCommand* current = nullptr;
  while (at + 5 <= bytes.size()) {
    const uint8_t type = static_cast<uint8_t>(bytes[at]);
    Reader head{std::string_view(bytes).substr(at + 1, 4)};
    uint32_t length = 0;
    head.Get32(&length);
    if (at + 5 + uint64_t{length} + 4 > bytes.size()) break;
    const std::string_view payload = std::string_view(bytes).substr(at + 5, length);
    Reader tail{std::string_view(bytes).substr(at + 5 + length, 4)};
    uint32_t sum = 0;
    tail.Get32(&sum);
    if (sum != Checksum(type, payload)) break;
    Reader r{payload};
    uint32_t number = 0;
    if (!r.Get32(&number)) break;
    bool ok = true;
    switch (type) {
      case kRecCommand: {
        if (number <= out.max_command) {
          ok = false;
          break;
        }
        JournalCommand c;
        c.number = number;
        uint64_t time = 0, account = 0;
        ok = r.Get64(&time) && r.Get64(&account) && r.GetBytes(&c.key) && r.GetBytes(&c.text);
        c.time = static_cast<std::time_t>(time);
        c.account = static_cast<int>(static_cast<int64_t>(account));
        if (!ok) break;
        out.max_command = number;
        out.starts.push_back(at);
        out.commands.push_back(std::move(c));
        current = &out.commands.back();
        break;
      }
      case kRecChange:
      case kRecRename:
      case kRecReplace:
      case kRecCreate: {
        if (current == nullptr || number != current->number) {
          ok = false;
          break;
        }
        // Only the names kept aside are needed to drop a command.
        if (!headers_only || type == kRecRename) {
          Entry e;
          if (!DecodeEntry(type, payload, &e)) {
            ok = false;
            break;
          }
          out.entries[number].push_back(std::move(e));
        }
        ++current->entries;
        break;
      }
      case kRecEnd:
        if (current == nullptr || number != current->number) {
          ok = false;
          break;
        }
        current->ended = true;
        break;
      case kRecUndoBegin:
        out.undo_begun.insert(number);
        break;
      case kRecUndone:
        out.undone.insert(number);
        break;
      default:
        ok = false;
        break;
    }
    if (!ok) break;
    at += 5 + length + 4;
    out.valid_end = at;
  }
  for (JournalCommand& c : out.commands) c.undone = out.undone.count(c.number) != 0;
  return out;
}

}  // namespace journal_format

using namespace journal_format;

namespace {

constexpr int kWaitStepMs = 100;
// A take-back holds a file for at most this long at a time.
constexpr int64_t kTakeBackHoldMs = 100;
constexpr int64_t kCopyChunk = 1 << 20;
// Equal bytes between two changed ones up to this many join one span, so a
// number of which only some bytes changed is journaled (and taken back) whole.
constexpr std::size_t kSpanJoinGap = 8;
// Records are gathered in memory and written in transfers of about this
// size (or sooner, at a sync).
constexpr std::size_t kOutChunk = 1 << 20;

struct State {
  int fd = -1;
  int depth = 0;
  bool started = false;  // the command record is written
  bool failed = false;
  bool unsynced = false;
  uint32_t command = 0;
  uint32_t entry = 0;
  uint32_t appended = 0;       // entries written for the running command
  uint64_t command_start = 0;  // where its command record begins
  uint32_t tag = 0;            // the account the entries belong to (0: none)
  uint32_t group = 0;          // the entries that go back together (0: none)
  uint32_t groups = 0;         // groups so far in the running command
  std::string key, text;
  int account = 0;
  std::set<std::string> written;
  std::set<std::string> folders;
  int batch = 0;
  int unhooked = 0;
  uint64_t end = 0;  // where the next record goes
  std::function<bool()> wait;
  int wait_seconds = 30;
  // The journal as this process last left it (headers and renames only).
  bool cached = false;
  Parsed summary;
  std::time_t cached_mtime = 0;
  std::time_t time = 0;  // the running command's
  std::vector<Entry> renames;  // the running command's files kept aside
  std::vector<JournalTakeBack> recovered;  // taken back by the last lock's reading
  // Records not yet written: they belong at the journal's end (g.end is
  // where the next record goes, these bytes counted).
  std::string out;
  std::string last_written;  // the file last added to `written`
};

State g;

platform::Files& Fs() { return platform::files(); }

std::string BaseName(std::string_view path) {
  const std::size_t cut = path.find_last_of("\\/:");
  std::string name(cut == std::string_view::npos ? path : path.substr(cut + 1));
  for (char& c : name) c = static_cast<char>(UpperAscii(static_cast<unsigned char>(c)));
  return name;
}

std::string FolderOf(const std::string& path) {
  const std::size_t cut = path.find_last_of("\\/");
  return cut == std::string::npos ? std::string(".") : path.substr(0, cut + 1);
}

bool EndsWith(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

bool IsUserList(std::string_view path) { return BaseName(path) == "USER.LST"; }

// Files the journal leaves alone: derived ones, the journal itself, the
// log, and temporary files.
bool Journaled(std::string_view path) {
  const std::string name = BaseName(path);
  return name != "NAMES.LST" && name != "STATUS.DAT" && name != BaseName(kJournalName) &&
         name != BaseName(kLogFileName) && !EndsWith(name, ".$$$");
}

// Reads `length` bytes at `offset` of `fd` and puts the position back; a
// descriptor open for writing only is read through a second, unlocked one.
bool ReadAtFd(std::string_view path, int fd, int64_t offset, std::size_t length, std::string* out) {
  out->assign(length, '\0');
  if (length == 0) return true;
  platform::Files& fs = Fs();
  const int64_t here = fs.Seek(fd, 0, 1);
  if (here < 0) return false;
  bool ok = fs.Seek(fd, offset, 0) >= 0 && fs.Read(fd, out->data(), length) == int64_t(length);
  const int saved = errno;
  fs.Seek(fd, here, 0);
  if (ok) return true;
  const int other = fs.Open(std::string(path), platform::kOpenRead);
  if (other < 0) {
    errno = saved;
    return false;
  }
  ok = fs.Seek(other, offset, 0) >= 0 && fs.Read(other, out->data(), length) == int64_t(length);
  fs.Close(other);
  return ok;
}

// The identity of a USER.LST record (its handle and first-on date, up to
// their terminators), hashed: what this program journals.
uint64_t IdentityHash(const unsigned char* record) {
  unsigned char texts[48] = {};
  const auto* name = reinterpret_cast<const char*>(record + offsetof(UserRec, name));
  const auto* first = reinterpret_cast<const char*>(record + offsetof(UserRec, firston));
  const std::size_t name_length = strnlen(name, sizeof(UserRec::name));
  const std::size_t first_length = strnlen(first, sizeof(UserRec::firston));
  static_assert(sizeof(UserRec::name) < 32 && sizeof(UserRec::firston) < 16);
  std::memcpy(texts, name, name_length);
  std::memcpy(texts + 32, first, first_length);
  texts[47] = static_cast<unsigned char>(name_length);
  uint64_t h = 0x6A09E667F3BCC908ull;
  for (std::size_t i = 0; i < sizeof texts; i += 8) {
    uint64_t w;
    std::memcpy(&w, texts + i, 8);
    h = (h ^ w) * 0x9FB21C651E98DF25ull;
    h ^= h >> 29;
  }
  return h;
}

// The same identity as journals of earlier versions hashed it; a take-back
// accepts either.
uint64_t EarlierIdentityHash(const unsigned char* record) {
  uint64_t h = 1469598103934665603ull;
  auto mix = [&h](const unsigned char* p, std::size_t n) {
    for (std::size_t i = 0; i < n && p[i] != 0; ++i) h = (h ^ p[i]) * 1099511628211ull;
    h = (h ^ 0xFF) * 1099511628211ull;
  };
  mix(record + offsetof(UserRec, name), sizeof(UserRec::name));
  mix(record + offsetof(UserRec, firston), sizeof(UserRec::firston));
  return h;
}

// The spans of one change, encoded into `bytes` as they are found (a pass
// over 65,535 accounts finds a million of them: no object is made for each).
struct SpanSink {
  std::string* bytes;
  std::vector<uint32_t>* records;  // the USER.LST records with a span, in order
  uint32_t count = 0;

  int64_t previous_end = 0;

  void Add(int64_t offset, std::string_view before, std::string_view after, uint32_t mask) {
    PutSpan(*bytes, &previous_end, offset, before, after, mask);
    ++count;
    const uint32_t record = static_cast<uint32_t>(offset / int64_t{kUserRecSize});
    if (records->empty() || records->back() != record) records->push_back(record);
  }
};

// The changed spans of `after` over `before` (same length), starting at
// file offset `base`.
void Diff(std::string_view before, std::string_view after, int64_t base, SpanSink* spans) {
  const std::size_t n = std::min(before.size(), after.size());
  std::size_t i = 0;
  while (i < n) {
    if (before[i] == after[i]) {
      ++i;
      continue;
    }
    std::size_t end = i + 1;
    std::size_t last = i;  // the last differing byte
    while (end < n && end - last <= kSpanJoinGap) {
      if (before[end] != after[end]) last = end;
      ++end;
    }
    const std::size_t length = last - i + 1;
    spans->Add(base + int64_t(i), before.substr(i, length), after.substr(i, length), 0);
    i = last + 1;
  }
}

// The little-endian word of `size` bytes (1, 2 or 4) at `p`.
uint32_t WordAt(std::string_view p) {
  uint32_t v = 0;
  for (std::size_t i = 0; i < p.size() && i < 4; ++i) v |= uint32_t(static_cast<uint8_t>(p[i])) << (8 * i);
  return v;
}

// A record table laid out by byte, so a changed record is diffed by finding
// its changed bytes (eight at a time) and looking at the units that hold
// them, not by going through every unit of the table.  A segment is one unit,
// or the flags of one bit word.
struct FieldIndex {
  static constexpr uint16_t kNone = 0xFFFF;
  struct Segment {
    uint32_t offset, size;
    uint32_t first, count;  // its units in `units`
  };
  bool usable = false;  // the units part the record's bytes (else: unit by unit)
  std::vector<const RecordField*> units;  // by offset; table order within a word
  std::vector<Segment> segments;
  std::vector<uint16_t> segment_of;  // for each byte of the record

  FieldIndex(const RecordFields& fields, std::size_t size) {
    for (const RecordField& f : fields) units.push_back(&f);
    std::stable_sort(units.begin(), units.end(),
                     [](const RecordField* a, const RecordField* b) { return a->offset < b->offset; });
    segment_of.assign(size, kNone);
    for (uint32_t k = 0; k < units.size(); ++k) {
      const RecordField& f = *units[k];
      if (f.offset + f.size > size) return;
      if (f.kind == FieldKind::kFlag && !segments.empty()) {
        Segment& last = segments.back();
        const RecordField& head = *units[last.first];
        if (head.kind == FieldKind::kFlag && head.offset == f.offset && head.size == f.size) {
          ++last.count;
          continue;
        }
      }
      if (segments.size() >= kNone) return;
      for (std::size_t b = f.offset; b < f.offset + f.size; ++b) {
        if (segment_of[b] != kNone) return;  // units that overlap
        segment_of[b] = static_cast<uint16_t>(segments.size());
      }
      segments.push_back(Segment{static_cast<uint32_t>(f.offset), static_cast<uint32_t>(f.size), k, 1});
    }
    usable = true;
  }
};

// The records of a file of known records, by its name.
struct RecordKind {
  const char* name;
  std::size_t size;
  const RecordFields& (*fields)();
};
constexpr RecordKind kRecordKinds[] = {
    {"USER.LST", sizeof(UserRec), UserRecFields},        {"EMAIL.DAT", sizeof(MailRec), MailRecFields},
    {"SMW.DAT", sizeof(ShortMsgRec), ShortMsgRecFields}, {"VOTING.DAT", sizeof(VotingRec), VotingRecFields},
    {"ATTACH.DAT", sizeof(FileStatusRec), FileStatusRecFields},
    {"ADDRESS.DAT", sizeof(AddressRec), AddressRecFields},
};

// The kind of the records `path` holds; null for a file of no known records
// (its changes are journaled by bytes).
const RecordKind* KindOfFile(std::string_view path) {
  const std::string name = BaseName(path);
  for (const RecordKind& k : kRecordKinds) {
    if (name == k.name) return &k;
  }
  return nullptr;
}

const FieldIndex& IndexOf(const RecordKind& kind) {
  static const std::vector<FieldIndex> indexes = [] {
    std::vector<FieldIndex> all;
    for (const RecordKind& k : kRecordKinds) all.emplace_back(k.fields(), k.size);
    return all;
  }();
  return indexes[static_cast<std::size_t>(&kind - kRecordKinds)];
}

// The field table of the records a file holds, by its name; null for a file
// of no known records.
const RecordFields* FieldsOfFile(std::string_view path, std::size_t* record_size) {
  const RecordKind* kind = KindOfFile(path);
  if (kind == nullptr) return nullptr;
  *record_size = kind->size;
  return &kind->fields();
}

// The field of a span, for the log; null when the file has no table.
const RecordField* FieldOfSpan(std::string_view path, const Span& s, std::size_t* record_size) {
  const RecordFields* fields = FieldsOfFile(path, record_size);
  if (fields == nullptr) return nullptr;
  const std::size_t at = static_cast<std::size_t>(s.offset % int64_t(*record_size));
  for (const RecordField& f : *fields) {
    if (f.offset == at && f.size == s.after.size() && (f.kind != FieldKind::kFlag || f.mask == s.mask)) return &f;
  }
  return nullptr;
}

// The spans of unit `f` of a record whose bytes are `b` before and `a`
// after, at file offset `record_start`.
void DiffUnit(const RecordField& f, const char* b, const char* a, int64_t record_start, SpanSink* spans) {
  const std::string_view bu(b + f.offset, f.size);
  const std::string_view au(a + f.offset, f.size);
  if (f.kind == FieldKind::kFlag) {
    if (((WordAt(bu) ^ WordAt(au)) & f.mask) == 0) return;
  } else if (bu == au) {
    return;
  }
  spans->Add(record_start + int64_t(f.offset), bu, au, f.kind == FieldKind::kFlag ? f.mask : 0);
}

// The first byte at or after `i` in which `b` and `a` (`size` bytes) differ;
// `size` when none does.  Sixty-four bytes at a time (a pass looks at every
// byte of every record it changes), then eight.
std::size_t NextDifference(const char* b, const char* a, std::size_t i, std::size_t size) {
#if defined(__SSE2__)
  for (; i + 64 <= size; i += 64) {
    const auto at = [](const char* p, std::size_t k) {
      return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k));
    };
    const __m128i d = _mm_or_si128(_mm_or_si128(_mm_xor_si128(at(b, i), at(a, i)),
                                                _mm_xor_si128(at(b, i + 16), at(a, i + 16))),
                                   _mm_or_si128(_mm_xor_si128(at(b, i + 32), at(a, i + 32)),
                                                _mm_xor_si128(at(b, i + 48), at(a, i + 48))));
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(d, _mm_setzero_si128())) != 0xFFFF) break;
  }
#endif
  for (; i + 32 <= size; i += 32) {
    uint64_t x[4], y[4];
    std::memcpy(x, b + i, 32);
    std::memcpy(y, a + i, 32);
    if (((x[0] ^ y[0]) | (x[1] ^ y[1]) | (x[2] ^ y[2]) | (x[3] ^ y[3])) != 0) break;
  }
  for (; i + 8 <= size; i += 8) {
    uint64_t x, y;
    std::memcpy(&x, b + i, 8);
    std::memcpy(&y, a + i, 8);
    if (x != y) return i + static_cast<std::size_t>(__builtin_ctzll(x ^ y)) / 8;
  }
  while (i < size && b[i] == a[i]) ++i;
  return i;
}

// The changed units of one whole record.
void DiffRecord(const RecordKind& kind, const char* b, const char* a, int64_t record_start, SpanSink* spans) {
  const std::size_t size = kind.size;
  const FieldIndex& index = IndexOf(kind);
  if (!index.usable) {
    if (std::memcmp(b, a, size) == 0) return;
    for (const RecordField& f : kind.fields()) DiffUnit(f, b, a, record_start, spans);
    return;
  }
  for (std::size_t i = NextDifference(b, a, 0, size); i < size; i = NextDifference(b, a, i, size)) {
    const uint16_t k = index.segment_of[i];
    if (k == FieldIndex::kNone) {
      // Bytes no unit names: journaled as a run.
      std::size_t end = i + 1;
      while (end < size && index.segment_of[end] == FieldIndex::kNone && b[end] != a[end]) ++end;
      spans->Add(record_start + int64_t(i), std::string_view(b + i, end - i), std::string_view(a + i, end - i), 0);
      i = end;
      continue;
    }
    const FieldIndex::Segment& segment = index.segments[k];
    const RecordField& head = *index.units[segment.first];
    if (head.kind != FieldKind::kFlag) {
      // One unit, and byte i of it differs.
      spans->Add(record_start + int64_t(head.offset), std::string_view(b + head.offset, head.size),
                 std::string_view(a + head.offset, head.size), 0);
    } else {
      for (uint32_t u = segment.first; u < segment.first + segment.count; ++u) {
        DiffUnit(*index.units[u], b, a, record_start, spans);
      }
    }
    i = segment.offset + segment.size;
  }
}

// The changed units of `after` over `before` (the bytes at file offset
// `base`): field by field (a text whole with its terminator, a number, one
// flag of a bit word) where the file's records have a table and a record
// lies whole in the write, byte runs elsewhere.
// Bit k of `changed` clear: the write's record k is the same in both (only
// for a write that starts at a record).
void DiffFields(std::string_view path, std::string_view before, std::string_view after, int64_t base,
                SpanSink* spans, uint64_t changed = ~uint64_t{0}) {
  const RecordKind* kind = KindOfFile(path);
  const std::size_t n = std::min(before.size(), after.size());
  if (kind == nullptr) {
    Diff(before.substr(0, n), after.substr(0, n), base, spans);
    return;
  }
  const std::size_t size = kind->size;
  // The bytes before the first whole record, the whole records, the rest.
  const std::size_t head = std::min(n, static_cast<std::size_t>((int64_t(size) - base % int64_t(size)) % int64_t(size)));
  if (head > 0) Diff(before.substr(0, head), after.substr(0, head), base, spans);
  if (head > 0) changed = ~uint64_t{0};
  std::size_t r = head;
  for (std::size_t k = 0; r + size <= n; r += size, ++k) {
    if (k < 64 && (changed & (uint64_t{1} << k)) == 0) continue;
    DiffRecord(*kind, before.data() + r, after.data() + r, base + int64_t(r), spans);
  }
  if (r < n) Diff(before.substr(r, n - r), after.substr(r, n - r), base + int64_t(r), spans);
}

// ---- The journal file ---------------------------------------------------------

bool ReadJournal(int fd, std::string* bytes) {
  const int64_t length = Fs().Length(fd);
  if (length < 0) return false;
  bytes->assign(static_cast<std::size_t>(length), '\0');
  return length == 0 ||
         (Fs().Seek(fd, 0, 0) >= 0 && Fs().Read(fd, bytes->data(), bytes->size()) == length);
}

// Writes the records gathered in memory at the journal's end, in one
// transfer.  On failure the file is cut back to where they would have
// begun, so the next record follows a whole one, and they are dropped.
bool FlushJournal() {
  if (g.out.empty()) return true;
  const uint64_t at = g.end - g.out.size();
  if (Fs().Seek(g.fd, int64_t(at), 0) < 0 ||
      Fs().Write(g.fd, g.out.data(), g.out.size()) != int64_t(g.out.size())) {
    const int error = errno == 0 ? ENOSPC : errno;
    ReportFileError(error, kJournalName);
    Fs().Truncate(g.fd, int64_t(at));
    g.end = at;
    g.out.clear();
    return false;
  }
  g.out.clear();
  return true;
}

// The records built at the end of g.out since `from` are the journal's:
// they are written when the gathered bytes make a large transfer, and at
// the latest by the next sync.  False when a write failed (they are lost).
bool Appended(std::size_t from) {
  if (g.out.capacity() < kOutChunk + kOutChunk / 4) g.out.reserve(kOutChunk + kOutChunk / 4);
  g.end += g.out.size() - from;
  g.unsynced = true;
  g.cached = false;
  return g.out.size() < kOutChunk || FlushJournal();
}

bool AppendRaw(const std::string& bytes) {
  const std::size_t from = g.out.size();
  g.out += bytes;
  return Appended(from);
}

bool SyncJournal() {
  if (!FlushJournal()) return false;
  if (!g.unsynced) return true;
  if (Fs().Sync(g.fd) != 0) {
    ReportFileError(errno, kJournalName);
    return false;
  }
  g.unsynced = false;
  return true;
}

void Release() {
  if (g.fd >= 0) Fs().Close(g.fd);
  g.fd = -1;
  g.out.clear();
}

// Takes the journal's lock: at once when `wait` is false, else waiting as
// the wait handler (or the wait in seconds) says.
bool Lock(bool wait) {
  if (g.fd >= 0) return true;
  platform::Files& fs = Fs();
  const int fd = fs.Open(kJournalName, platform::kOpenRead | platform::kOpenWrite | platform::kOpenCreate);
  if (fd < 0) {
    ReportFileError(errno, kJournalName);
    return false;
  }
  int64_t waited_ms = 0;
  while (fs.LockExclusive(fd) != 0) {
    const int error = errno;
    const bool held = error == EWOULDBLOCK || error == EAGAIN;
    bool go_on = held && wait;
    if (go_on) go_on = g.wait ? g.wait() : waited_ms < int64_t{g.wait_seconds} * 1000;
    if (!go_on) {
      if (held) {
        Log("%s is held by another Kestrel2 running a command.", kJournalName);
      } else {
        ReportFileError(error, kJournalName);
      }
      fs.Close(fd);
      errno = error;
      return false;
    }
    platform::clock().Pause(kWaitStepMs);
    waited_ms += kWaitStepMs;
  }
  g.fd = fd;
  return true;
}

// Notes the journal's size and time as this process left it, so the next
// command's start need not read it again.
void RememberJournal() {
  platform::FileInfo info;
  g.cached = Fs().StatOpen(g.fd, &info) == 0 && info.size == g.end;
  g.cached_mtime = info.mtime;
}

// Reads the locked journal, cuts a torn end off and starts an empty one.
// With `headers_only` the entries are not kept (renames apart), and a
// journal that is as this process left it is not read again.
bool Load(Parsed* parsed, bool headers_only = false) {
  if (headers_only && g.cached) {
    platform::FileInfo info;
    if (Fs().StatOpen(g.fd, &info) == 0 && info.size == g.summary.valid_end && info.mtime == g.cached_mtime) {
      *parsed = g.summary;
      g.end = parsed->valid_end;
      return true;
    }
  }
  g.cached = false;
  std::string bytes;
  if (!ReadJournal(g.fd, &bytes)) {
    ReportFileError(errno, kJournalName);
    return false;
  }
  *parsed = Parse(bytes, headers_only);
  if (parsed->valid_end == 0) {
    if (!bytes.empty()) Log("%s was not a journal of this program; it is started afresh.", kJournalName);
    if (Fs().Truncate(g.fd, 0) != 0) return false;
    g.end = 0;
    if (!AppendRaw(std::string(kMagic, sizeof kMagic)) || !SyncJournal()) return false;
    parsed->valid_end = g.end;
    return true;
  }
  g.end = parsed->valid_end;
  if (parsed->valid_end < bytes.size()) {
    if (Fs().Truncate(g.fd, int64_t(parsed->valid_end)) != 0 || Fs().Sync(g.fd) != 0) {
      ReportFileError(errno, kJournalName);
      return false;
    }
  }
  return true;
}

bool AppendMark(uint8_t type, uint32_t number) {
  std::string p;
  Put32(p, number);
  return AppendRaw(Frame(type, p)) && SyncJournal();
}

std::string NoteFor(const Entry& e, const Span& s, const char* what) {
  std::size_t size = 0;
  const RecordField* field = FieldOfSpan(e.path, s, &size);
  if (field != nullptr) {
    const int record = static_cast<int>(s.offset / int64_t(size));
    if (IsUserList(e.path)) return kst::CheckedFormat("account %d, %s, %s", record, field->name, what);
    return kst::CheckedFormat("%s entry %d, %s, %s", e.path, record, field->name, what);
  }
  return kst::CheckedFormat("%s at byte %d %s", e.path, static_cast<int64_t>(s.offset), what);
}

// ---- Taking back ----------------------------------------------------------------

class TakeBack {
 public:
  explicit TakeBack(JournalTakeBack* report) : report_(report) {}

  // The accounts of USER.LST that hold another account now than the one
  // the command changed (a number reused since): their records, and every
  // entry that belongs to them, are left alone.
  void FindStrangers(const std::vector<journal_format::Entry>& entries) {
    std::vector<std::pair<uint32_t, uint64_t>> known;  // a record and an identity it may hold
    std::string path;
    for (const journal_format::Entry& e : entries) {
      if (e.type != kRecChange || !IsUserList(e.path)) continue;
      path = e.path;
      for (const Ident& i : e.idents) {
        known.emplace_back(i.record, i.before);
        if (i.after != i.before) known.emplace_back(i.record, i.after);
      }
    }
    if (known.empty()) return;
    // A pass's entries come in the order of their records already.
    if (!std::is_sorted(known.begin(), known.end())) std::sort(known.begin(), known.end());
    const int fd = OpenExisting(path, kModeRead);
    if (fd < 0) return;
    const int64_t length = Fs().Length(fd);
    // The records are read a window at a time, not one by one.
    constexpr uint32_t kWindow = 1024;
    std::string window;
    for (std::size_t k = 0; k < known.size();) {
      const uint32_t first = known[k].first;
      std::size_t end = k;
      while (end < known.size() && known[end].first < first + kWindow) ++end;
      const int64_t from = int64_t{first} * int64_t{kUserRecSize};
      const int64_t to = std::min(length, (int64_t{known[end - 1].first} + 1) * int64_t{kUserRecSize});
      const bool read = to > from && ReadAtFd(path, fd, from, static_cast<std::size_t>(to - from), &window);
      while (k < end) {
        const uint32_t record = known[k].first;
        std::size_t next = k;
        while (next < end && known[next].first == record) ++next;
        const int64_t at = int64_t{record} * int64_t{kUserRecSize};
        if (read && at + int64_t{kUserRecSize} <= to) {
          const auto* bytes = reinterpret_cast<const unsigned char*>(window.data() + (at - from));
          auto holds = [&](uint64_t identity) {
            for (std::size_t i = k; i < next; ++i) {
              if (known[i].second == identity) return true;
            }
            return false;
          };
          const bool same = holds(IdentityHash(bytes)) || holds(EarlierIdentityHash(bytes));
          if (!same) {
            strangers_.insert(record);
            Kept(kst::CheckedFormat(
                "account %d holds another account now; it and what it owned are left as they are",
                static_cast<int>(record)));
          }
        }
        k = next;
      }
    }
    Fs().Close(fd);
  }

  // Entries that only mean something together (an e-mail entry and its
  // text, the two records of a swap) go back together or not at all: a
  // group with any span a node changed since is left whole, and named.  A
  // group is judged when the take-back reaches its newest entry (the newer
  // entries are back by then), by going through its entries newest first
  // on what each would leave.
  void UseEntries(const std::vector<journal_format::Entry>& entries) {
    entries_ = &entries;
    // A count follows from other records only where the command changed
    // those too: a repair that mends a count alone takes it back as it
    // takes back any field, its wrong value included.
    for (const journal_format::Entry& e : entries) {
      if (BaseName(e.path) == "EMAIL.DAT") mail_changed_ = true;
      if (!IsUserList(e.path)) continue;
      for (const Span& sp : e.spans) {
        const std::size_t at = static_cast<std::size_t>(sp.offset % int64_t{kUserRecSize});
        if (at < offsetof(UserRec, votes) + sizeof(UserRec::votes) &&
            at + sp.after.size() > offsetof(UserRec, votes)) {
          votes_changed_ = true;
        }
      }
    }
    // Only spans of two entries that lie on each other can hold each
    // other's before-images; a pass's entries lie apart, one after another,
    // and need no index.
    struct Range {
      const std::string* path;
      int64_t lo, hi;
    };
    std::vector<Range> ranges;
    for (const journal_format::Entry& e : entries) {
      if (e.spans.empty()) continue;
      Range r{&e.path, INT64_MAX, INT64_MIN};
      for (const Span& sp : e.spans) {
        r.lo = std::min(r.lo, sp.offset);
        r.hi = std::max(r.hi, sp.offset + int64_t(sp.after.size()));
      }
      ranges.push_back(r);
    }
    std::sort(ranges.begin(), ranges.end(), [](const Range& a, const Range& b) {
      return *a.path != *b.path ? *a.path < *b.path : a.lo < b.lo;
    });
    bool apart = true;
    for (std::size_t k = 1; k < ranges.size() && apart; ++k) {
      apart = *ranges[k].path != *ranges[k - 1].path || ranges[k].lo >= ranges[k - 1].hi;
    }
    if (apart) return;
    for (std::size_t k = 0; k < entries.size(); ++k) {
      for (const Span& sp : entries[k].spans) olders_[{entries[k].path, sp.offset}].push_back({k, &sp});
    }
  }

  // Whether `now` is what the span held before entry `index` or an older
  // entry of the command changed it: a file that lost the command's later
  // writes (a power cut) holds such a value, and it is as good as taken
  // back.
  bool Older(const journal_format::Entry& e, std::size_t index, const Span& sp, std::string_view now) const {
    if (olders_.empty()) return false;
    const auto found = olders_.find({e.path, sp.offset});
    if (found == olders_.end()) return false;
    for (const auto& [k, other] : found->second) {
      if (k > index || other->before.size() != now.size()) continue;
      if (sp.mask != 0 ? (WordAt(now) & sp.mask) == (WordAt(other->before) & sp.mask) : now == other->before) {
        return true;
      }
    }
    return false;
  }

  // Whether `now` is the old content of entry `index` or of an older
  // replacement of the same file: one that lost a later rename to a power
  // cut holds it, and it is as good as taken back.
  bool OlderWhole(const journal_format::Entry& e, std::size_t index, std::string_view now) const {
    for (std::size_t k = 0; k <= index && k < entries_->size(); ++k) {
      const journal_format::Entry& other = (*entries_)[k];
      if (other.type == kRecReplace && other.path == e.path && other.before_whole == now) return true;
    }
    return false;
  }

  bool GroupGoesBack(uint32_t group) {
    const auto decided = decided_.find(group);
    if (decided != decided_.end()) return decided->second;
    std::map<std::pair<std::string, int64_t>, std::string> left;  // what the entries after would leave
    std::map<std::string, int64_t> length_left;  // the length the later extensions would leave
    bool ok = true;
    for (auto e = entries_->rbegin(); ok && e != entries_->rend(); ++e) {
      const std::size_t index = static_cast<std::size_t>(entries_->rend() - e) - 1;
      if (e->group != group) continue;
      if (e->type == kRecRename) {
        ok = Fs().Stat(e->to, nullptr) != 0 || Fs().Stat(e->path, nullptr) != 0;
        continue;
      }
      if (e->type == kRecReplace) {
        // A whole file goes back only while it holds what the command left
        // (or its old content already).
        std::string now;
        const int whole = OpenExisting(e->path, kModeRead);
        const int64_t length = whole >= 0 ? Fs().Length(whole) : -1;
        ok = length >= 0 && ReadAtFd(e->path, whole, 0, static_cast<std::size_t>(length), &now) &&
             (now == e->after_whole || now == e->before_whole || OlderWhole(*e, index, now));
        if (whole >= 0) Fs().Close(whole);
        if (!ok) blocker_ = e->path + " was changed since by another program";
        continue;
      }
      if (e->type != kRecChange) continue;
      const int fd = OpenExisting(e->path, kModeRead);
      if (fd < 0) {
        ok = false;
        break;
      }
      if (e->new_length > e->old_length) {
        // An extension goes back only while the file ends where the
        // command left it (or is cut back already).
        const auto later = length_left.find(e->path);
        const int64_t length = later != length_left.end() ? later->second : Fs().Length(fd);
        std::string tail;
        ok = length == e->old_length ||
             (length == e->new_length &&
              (later != length_left.end() ||
               (ReadAtFd(e->path, fd, e->old_length, e->tail.size(), &tail) && tail == e->tail)));
        if (!ok) {
          blocker_ = kst::CheckedFormat("%s grew or changed beyond byte %d since", e->path,
                                        static_cast<int64_t>(e->old_length));
        }
        length_left[e->path] = e->old_length;
      }
      for (auto sp = e->spans.rbegin(); ok && sp != e->spans.rend(); ++sp) {
        if (IsWaiting(*e, *sp) || IsVoteCount(*e, *sp)) continue;  // put back or recounted, never judged
        const auto key = std::make_pair(e->path, sp->offset);
        std::string now;
        auto it = left.find(key);
        if (it != left.end() && it->second.size() == sp->after.size()) {
          now = it->second;
        } else if (!ReadAtFd(e->path, fd, sp->offset, sp->after.size(), &now)) {
          continue;  // beyond the end: an extension's, judged by its length
        }
        std::string back = sp->before;
        if (sp->mask != 0) {
          const uint32_t bits = WordAt(now) & sp->mask;
          ok = bits == (WordAt(sp->after) & sp->mask) || bits == (WordAt(sp->before) & sp->mask) ||
               Older(*e, index, *sp, now);
          const uint32_t word = (WordAt(now) & ~sp->mask) | (WordAt(sp->before) & sp->mask);
          for (std::size_t i = 0; i < back.size(); ++i) back[i] = static_cast<char>((word >> (8 * i)) & 0xFF);
        } else {
          ok = now == sp->after || now == sp->before || Older(*e, index, *sp, now);
        }
        if (!ok) blocker_ = NoteFor(*e, *sp, "was changed since by another program");
        left[key] = back;
      }
      Fs().Close(fd);
    }
    decided_[group] = ok;
    if (!ok) Kept(blocker_ + "; the changes that belong with it stay too");
    return ok;
  }

  void Entry(const journal_format::Entry& e, std::size_t index) {
    index_ = index;
    if (e.account != 0 && strangers_.count(e.account) != 0) return;
    if (e.group != 0) {
      Let();
      if (!GroupGoesBack(e.group)) return;
    }
    switch (e.type) {
      case kRecChange:
        Change(e);
        break;
      case kRecRename:
        Rename(e);
        break;
      case kRecReplace:
        Replace(e);
        break;
      case kRecCreate:
        Create(e);
        break;
      default:
        break;
    }
  }

  // Every file the take-back wrote, synced once, and the held one let go.
  void SyncFiles() {
    Let();
    for (const std::string& path : written_) {
      const int fd = Fs().Open(path, platform::kOpenRead);
      if (fd < 0) continue;
      Fs().Sync(fd);
      Fs().Close(fd);
    }
  }

  void SyncFolders() {
    for (const std::string& folder : folders_) {
      const int fd = Fs().Open(folder, platform::kOpenRead);
      if (fd < 0) continue;
      Fs().Sync(fd);
      Fs().Close(fd);
    }
  }

 private:
  void Kept(std::string note) {
    ++report_->kept;
    Log("Take-back: %s", note);
    report_->notes.push_back(std::move(note));
  }

  void Change(const journal_format::Entry& e) {
    const int fd = Held(e.path);
    if (fd < 0) {
      Kept(kst::CheckedFormat("%s could not be opened; its changes stay", e.path));
      return;
    }
    platform::Files& fs = Fs();
    int64_t length = fs.Length(fd);
    bool wrote = false;
    // An extension goes first: the spans lie within the old length.
    if (e.new_length > e.old_length) {
      std::string now;
      if (length == e.new_length && ReadAtFd(e.path, fd, e.old_length, e.tail.size(), &now) &&
          now == e.tail) {
        if (fs.Truncate(fd, e.old_length) == 0) {
          ++report_->restored;
          wrote = true;
          length = e.old_length;
        } else {
          ReportFileError(errno, e.path);
        }
      } else if (length != e.old_length) {
        Kept(kst::CheckedFormat("%s grew or changed beyond byte %d since; its added bytes stay",
                                e.path, static_cast<int64_t>(e.old_length)));
      }
    } else if (e.new_length < e.old_length && length == e.new_length) {
      if (fs.Seek(fd, e.new_length, 0) >= 0 &&
          fs.Write(fd, e.tail.data(), e.tail.size()) == int64_t(e.tail.size())) {
        ++report_->restored;
        wrote = true;
        length = e.old_length;
      } else {
        ReportFileError(errno, e.path);
      }
    }
    // The spans are read in one transfer, compared and put back in memory,
    // and written in one.
    const bool user_list = IsUserList(e.path);
    auto wanted = [&](const Span& sp) {
      return sp.offset + int64_t(sp.after.size()) <= length &&
             !(user_list && !strangers_.empty() &&
               strangers_.count(static_cast<uint32_t>(sp.offset / int64_t{kUserRecSize})) != 0);
    };
    int64_t lo = INT64_MAX, hi = -1;
    for (const Span& sp : e.spans) {
      if (!wanted(sp)) continue;
      lo = std::min(lo, sp.offset);
      hi = std::max(hi, sp.offset + int64_t(sp.after.size()));
    }
    if (hi > lo) {
      std::string block;
      if (!ReadAtFd(e.path, fd, lo, static_cast<std::size_t>(hi - lo), &block)) {
        ReportFileError(errno, e.path);
      } else {
        std::string fresh = block;
        for (auto s = e.spans.rbegin(); s != e.spans.rend(); ++s) {
          if (!wanted(*s)) continue;
          char* at = fresh.data() + (s->offset - lo);
          const std::string_view now(at, s->after.size());
          std::string put = s->before;
          if (s->mask != 0) {
            // One flag of a word: the other flags stay as they are now.
            const uint32_t word = WordAt(now);
            if ((word & s->mask) == (WordAt(s->before) & s->mask) || Older(e, index_, *s, now)) continue;
            if ((word & s->mask) != (WordAt(s->after) & s->mask)) {
              Kept(NoteFor(e, *s, "was changed since by another program; its value stays"));
              continue;
            }
            const uint32_t back = (word & ~s->mask) | (WordAt(s->before) & s->mask);
            for (std::size_t i = 0; i < put.size(); ++i) put[i] = static_cast<char>((back >> (8 * i)) & 0xFF);
          } else {
            // A count a node moved on since (back to its old value, too, which
            // is no sign of a take-back) follows from other records: it is
            // counted again once they are back, the waiting mail from
            // EMAIL.DAT, a vote count from the votes.
            if (now != s->after && votes_changed_ && IsVoteCount(e, *s)) {
              vote_recount_.insert(s->offset);
              continue;
            }
            if (now != s->after && mail_changed_ && IsWaiting(e, *s)) {
              recount_.insert(static_cast<uint32_t>(s->offset / int64_t{kUserRecSize}));
              continue;
            }
            if (now == s->before || Older(e, index_, *s, now)) continue;  // already taken back
            if (now != s->after) {
              Kept(NoteFor(e, *s, "was changed since by another program; its value stays"));
              continue;
            }
          }
          std::memcpy(at, put.data(), put.size());
          ++report_->restored;
        }
        if (fresh != block) {
          if (fs.Seek(fd, lo, 0) < 0 || fs.Write(fd, fresh.data(), fresh.size()) != int64_t(fresh.size())) {
            ReportFileError(errno, e.path);
          } else {
            wrote = true;
          }
        }
      }
    }
    if (wrote) written_.insert(e.path);
    Done(fd);
  }

  void Rename(const journal_format::Entry& e) {
    Let();  // a file of this process's own hold could not be opened again
    platform::Files& fs = Fs();
    const bool aside = fs.Stat(e.to, nullptr) == 0;
    const bool back = fs.Stat(e.path, nullptr) == 0;
    if (!aside) return;  // given back already (or never moved)
    if (back) {
      Kept(kst::CheckedFormat("%s was made again since; the old one stays as %s", e.path, e.to));
      return;
    }
    if (fs.Rename(e.to, e.path) != 0) {
      ReportFileError(errno, e.path);
      return;
    }
    folders_.insert(FolderOf(e.path));
    ++report_->restored;
  }

  void Replace(const journal_format::Entry& e) {
    Let();  // a file of this process's own hold could not be opened again
    std::string now;
    const int fd = OpenExisting(e.path, kModeRead);
    if (fd >= 0) {
      const int64_t length = Fs().Length(fd);
      if (length >= 0) ReadAtFd(e.path, fd, 0, static_cast<std::size_t>(length), &now);
      Fs().Close(fd);
    }
    // The temporary file of a replacement cut short goes.
    const std::size_t dot = e.path.rfind('.');
    const std::size_t cut = e.path.find_last_of("\\/");
    if (dot != std::string::npos && (cut == std::string::npos || dot > cut)) {
      const std::string temp = e.path.substr(0, dot) + ".$$$";
      if (Fs().Stat(temp, nullptr) == 0 && Fs().Remove(temp) == 0) folders_.insert(FolderOf(e.path));
    }
    if (now == e.before_whole || (entries_ != nullptr && OlderWhole(e, index_, now))) return;
    if (now != e.after_whole) {
      Kept(kst::CheckedFormat("%s was changed since by another program; it stays", e.path));
      return;
    }
    if (ReplaceWholeFile(e.path, e.before_whole.data(), e.before_whole.size()) == 1) {
      folders_.insert(FolderOf(e.path));
      ++report_->restored;
      report_->replaced.push_back(e.path);
    }
  }

  void Create(const journal_format::Entry& e) {
    Let();  // a file of this process's own hold could not be opened again
    platform::FileInfo info;
    if (Fs().Stat(e.path, &info) != 0) return;  // gone already
    std::string now;
    const int fd = Fs().Open(e.path, platform::kOpenRead);
    if (fd >= 0) {
      ReadAtFd(e.path, fd, 0, static_cast<std::size_t>(info.size), &now);
      Fs().Close(fd);
    }
    if (now != e.after_whole) {
      Kept(kst::CheckedFormat("%s was changed since by another program; it stays", e.path));
      return;
    }
    if (Fs().Remove(e.path) != 0) {
      ReportFileError(errno, e.path);
      return;
    }
    folders_.insert(FolderOf(e.path));
    ++report_->restored;
  }

  // VOTING.DAT's `numresponses` of an answer, which follows from the votes.
  static bool IsVoteCount(const journal_format::Entry& e, const Span& sp) {
    constexpr std::size_t first = offsetof(VotingRec, responses);
    const std::size_t at = static_cast<std::size_t>(sp.offset % int64_t{sizeof(VotingRec)});
    return sp.mask == 0 && sp.after.size() == sizeof(uint16_t) && BaseName(e.path) == "VOTING.DAT" &&
           at >= first && (at - first) % sizeof(VotingResponse) == offsetof(VotingResponse, numresponses);
  }

  // USER.LST's `waiting`, which follows from EMAIL.DAT.
  static bool IsWaiting(const journal_format::Entry& e, const Span& sp) {
    return sp.mask == 0 && sp.after.size() == sizeof(UserRec::waiting) && IsUserList(e.path) &&
           static_cast<std::size_t>(sp.offset % int64_t{kUserRecSize}) == offsetof(UserRec, waiting);
  }

 public:
  // The waiting counts a node moved on since the command, recounted from
  // the live entries of EMAIL.DAT as the take-back left it (the accounts
  // that hold another account now apart).
  void Recount(const std::string& user_list) {
    Let();
    for (uint32_t r : strangers_) recount_.erase(r);
    if (recount_.empty()) return;
    const std::string email = DataPath("EMAIL.DAT");
    std::map<uint32_t, int> counts;
    const int mail = OpenExisting(email, kModeRead);
    if (mail >= 0) {
      const int64_t length = Fs().Length(mail);
      std::string bytes;
      if (length > 0 && ReadAtFd(email, mail, 0, static_cast<std::size_t>(length), &bytes)) {
        for (std::size_t at = 0; at + sizeof(MailRec) <= bytes.size(); at += sizeof(MailRec)) {
          MailRec m;
          std::memcpy(&m, bytes.data() + at, sizeof m);
          if (m.daten != kMailDeleted && m.tosys == 0 && recount_.count(m.touser) != 0) ++counts[m.touser];
        }
      }
      Fs().Close(mail);
    } else if (errno != ENOENT && errno != ENOTDIR) {
      return;  // not readable: the counts stay as they are
    }
    const int fd = Held(user_list);
    if (fd < 0) return;
    const int64_t length = Fs().Length(fd);
    for (uint32_t r : recount_) {
      const int64_t at = int64_t{r} * int64_t{kUserRecSize} + int64_t(offsetof(UserRec, waiting));
      std::string now;
      if (at + 1 > length || !ReadAtFd(user_list, fd, at, 1, &now)) continue;
      const char count = static_cast<char>(std::min(counts[r], 255));
      if (now[0] == count) continue;
      if (Fs().Seek(fd, at, 0) < 0 || Fs().Write(fd, &count, 1) != 1) {
        ReportFileError(errno, user_list);
        continue;
      }
      written_.insert(user_list);
      ++report_->restored;
    }
    Let();
  }

  // The vote counts a node moved on since the command, counted again from
  // the votes of USER.LST as the take-back left them (an answer beyond its
  // question's answers counts nowhere, and its count stays).
  void RecountVotes() {
    Let();
    if (vote_recount_.empty()) return;
    const std::string voting = DataPath("VOTING.DAT");
    std::map<int64_t, int> counts;
    const int users = OpenExisting(USERLST_path, kModeRead);
    if (users < 0) return;  // not readable: the counts stay as they are
    const int64_t length = Fs().Length(users);
    constexpr int64_t kBlock = 64;
    std::string block;
    bool read = length >= 0;
    for (int64_t n = 1; read && n * int64_t{kUserRecSize} < length; n += kBlock) {
      const int64_t records = std::min(kBlock, length / int64_t{kUserRecSize} - n);
      if (records <= 0) break;
      read = ReadAtFd(USERLST_path, users, n * int64_t{kUserRecSize},
                      static_cast<std::size_t>(records * int64_t{kUserRecSize}), &block);
      for (int64_t r = 0; read && r < records; ++r) {
        const char* votes = block.data() + r * int64_t{kUserRecSize} + offsetof(UserRec, votes);
        for (int64_t offset : vote_recount_) {
          const int64_t q = offset / int64_t{sizeof(VotingRec)};
          const int64_t answer = (offset % int64_t{sizeof(VotingRec)} - int64_t{offsetof(VotingRec, responses)}) /
                                     int64_t{sizeof(VotingResponse)} + 1;
          if (q < kVotingQuestions && static_cast<uint8_t>(votes[q]) == answer) ++counts[offset];
        }
      }
    }
    Fs().Close(users);
    if (!read) {
      ReportFileError(errno, USERLST_path);
      return;
    }
    const int fd = Held(voting);
    if (fd < 0) return;
    for (int64_t offset : vote_recount_) {
      const int64_t question = offset / int64_t{sizeof(VotingRec)} * int64_t{sizeof(VotingRec)};
      const int64_t answer = (offset - question - int64_t{offsetof(VotingRec, responses)}) /
                                 int64_t{sizeof(VotingResponse)} + 1;
      std::string answers, now;
      if (!ReadAtFd(voting, fd, question + int64_t{offsetof(VotingRec, numanswers)}, 1, &answers) ||
          !ReadAtFd(voting, fd, offset, sizeof(uint16_t), &now) || answer > static_cast<uint8_t>(answers[0])) {
        continue;
      }
      const uint16_t count = static_cast<uint16_t>(std::min(counts[offset], 65535));
      const char bytes[2] = {static_cast<char>(count & 0xFF), static_cast<char>(count >> 8)};
      if (now == std::string_view(bytes, 2)) continue;
      if (Fs().Seek(fd, offset, 0) < 0 || Fs().Write(fd, bytes, 2) != 2) {
        ReportFileError(errno, voting);
        continue;
      }
      written_.insert(voting);
      ++report_->restored;
    }
    Let();
  }

 private:
  // The file of consecutive entries stays held between them, for at most
  // a brief hold, so a pass's undo is not a thousand opens.
  int Held(const std::string& path) {
    const int64_t now = platform::clock().MonotonicMs();
    if (held_fd_ >= 0 && (held_path_ != path || now - held_since_ >= kTakeBackHoldMs)) Let();
    if (held_fd_ < 0) {
      held_fd_ = OpenExisting(path, kModeReadWrite);
      held_path_ = path;
      held_since_ = now;
    }
    return held_fd_;
  }
  void Done(int) {}
  void Let() {
    if (held_fd_ >= 0) Fs().Close(held_fd_);
    held_fd_ = -1;
  }

  JournalTakeBack* report_;
  std::set<std::string> folders_;
  std::set<uint32_t> strangers_;
  const std::vector<journal_format::Entry>* entries_ = nullptr;
  std::map<uint32_t, bool> decided_;
  std::map<std::pair<std::string, int64_t>, std::vector<std::pair<std::size_t, const Span*>>> olders_;
  std::size_t index_ = 0;
  std::set<uint32_t> recount_;
  std::set<int64_t> vote_recount_;  // offsets of VOTING.DAT's counts to count again
  bool mail_changed_ = false;       // the command changed e-mail: its waiting counts follow
  bool votes_changed_ = false;      // the command changed votes: its vote counts follow
  std::string blocker_ = "a file kept aside was made again since";
  std::set<std::string> written_;
  int held_fd_ = -1;
  std::string held_path_;
  int64_t held_since_ = 0;
};

// Takes back command `number` of `parsed`, newest entry first, and marks it
// taken back.  The journal is locked.
void TakeBackCommand(const Parsed& parsed, uint32_t number, JournalTakeBack* report) {
  for (const JournalCommand& c : parsed.commands) {
    if (c.number == number) report->command = c;
  }
  JournalUnhooked quiet;
  TakeBack take(report);
  const auto found = parsed.entries.find(number);
  if (found != parsed.entries.end()) {
    take.FindStrangers(found->second);
    take.UseEntries(found->second);
    for (std::size_t k = found->second.size(); k-- > 0;) take.Entry(found->second[k], k);
  }
  if (found != parsed.entries.end()) {
    for (const journal_format::Entry& e : found->second) {
      if (e.type == kRecChange && IsUserList(e.path)) {
        take.Recount(e.path);
        break;
      }
    }
    take.RecountVotes();
  }
  take.SyncFiles();
  take.SyncFolders();
  // A take-back that cannot note its end is done again at the next start;
  // doing it twice changes nothing.
  AppendMark(kRecUndone, number);
}

void LogTakeBack(const char* how, const JournalTakeBack& r) {
  Log("%s: command %u (%s, account %d): %d put back, %d kept as changed since.", how,
      r.command.number, r.command.text, r.command.account, r.restored, r.kept);
}

// Removes the files kept aside by the entries of `number`.
void DropKeptFiles(const Parsed& parsed, uint32_t number) {
  const auto found = parsed.entries.find(number);
  if (found == parsed.entries.end()) return;
  for (const journal_format::Entry& e : found->second) {
    if (e.type == kRecRename && Fs().Stat(e.to, nullptr) == 0) Fs().Remove(e.to);
  }
}

// Drops the oldest commands, with their kept files, until the journal and
// the files kept aside fit the limit.  The journal holds only ended or
// taken-back commands here.  The kept records are copied down in place: a
// copy cut short leaves old records behind them, whose numbers come out of
// order and end the journal there.
bool Compact(Parsed& parsed) {
  const uint64_t limit = JournalSizeLimit();
  std::vector<uint64_t> kept_bytes(parsed.commands.size(), 0);
  for (std::size_t k = 0; k < parsed.commands.size(); ++k) {
    const auto found = parsed.entries.find(parsed.commands[k].number);
    if (found == parsed.entries.end()) continue;
    for (const journal_format::Entry& e : found->second) {
      platform::FileInfo info;
      if (e.type == kRecRename && Fs().Stat(e.to, &info) == 0) kept_bytes[k] += info.size;
    }
  }
  uint64_t total = parsed.valid_end;
  for (uint64_t b : kept_bytes) total += b;
  if (total <= limit) return true;
  // Down to three quarters of the limit, so the copy is not made again at
  // the next command.
  const uint64_t target = limit / 4 * 3;
  std::size_t first = 0;
  while (first < parsed.commands.size() && total > target) {
    const uint64_t next = first + 1 < parsed.starts.size() ? parsed.starts[first + 1] : parsed.valid_end;
    total -= (next - parsed.starts[first]) + kept_bytes[first];
    ++first;
  }
  const uint64_t from = first < parsed.starts.size() ? parsed.starts[first] : parsed.valid_end;
  platform::Files& fs = Fs();
  std::string chunk;
  uint64_t to = sizeof kMagic;
  for (uint64_t at = from; at < parsed.valid_end;) {
    const std::size_t n = static_cast<std::size_t>(std::min<uint64_t>(kCopyChunk, parsed.valid_end - at));
    chunk.resize(n);
    if (fs.Seek(g.fd, int64_t(at), 0) < 0 || fs.Read(g.fd, chunk.data(), n) != int64_t(n) ||
        fs.Seek(g.fd, int64_t(to), 0) < 0 || fs.Write(g.fd, chunk.data(), n) != int64_t(n)) {
      ReportFileError(errno, kJournalName);
      return false;
    }
    at += n;
    to += n;
  }
  if (fs.Truncate(g.fd, int64_t(to)) != 0 || fs.Sync(g.fd) != 0) {
    ReportFileError(errno, kJournalName);
    return false;
  }
  g.end = to;
  g.cached = false;
  for (std::size_t k = 0; k < first; ++k) DropKeptFiles(parsed, parsed.commands[k].number);
  Log("%s: the %d oldest commands were dropped to keep it within %u bytes.", kJournalName,
      static_cast<int>(first), limit);
  // The summary as a read of the journal would give it now.
  for (std::size_t k = 0; k < first; ++k) parsed.entries.erase(parsed.commands[k].number);
  parsed.commands.erase(parsed.commands.begin(), parsed.commands.begin() + static_cast<std::ptrdiff_t>(first));
  parsed.starts.erase(parsed.starts.begin(), parsed.starts.begin() + static_cast<std::ptrdiff_t>(first));
  for (uint64_t& start : parsed.starts) start -= from - sizeof kMagic;
  parsed.valid_end = to;
  return true;
}

// Takes back every command of `parsed` that is neither ended nor taken back,
// and every take-back cut short.
void RecoverParsed(const Parsed& parsed, std::vector<JournalTakeBack>* report) {
  for (auto c = parsed.commands.rbegin(); c != parsed.commands.rend(); ++c) {
    if (c->undone) continue;
    if (c->ended && parsed.undo_begun.count(c->number) == 0) continue;
    JournalTakeBack r;
    TakeBackCommand(parsed, c->number, &r);
    LogTakeBack("Recovered", r);
    if (report) report->push_back(std::move(r));
  }
}

// Whether the journal open on `fd` is finished, judged from its ends alone:
// it holds no record, or its last record is an end mark or the mark of a
// take-back done.  Every command and every undo first takes back what an
// earlier run left unfinished (and is refused while it cannot), so what is
// unfinished is always the newest thing in the journal: a start need not
// read the whole journal to know there is nothing to recover.
bool EndsFinished(int fd) {
  const int64_t length = Fs().Length(fd);
  constexpr int64_t kMark = 1 + 4 + 4 + 4;  // type, length, number, checksum
  std::string head, tail;
  if (length < int64_t{sizeof kMagic} || !ReadAtFd(kJournalName, fd, 0, sizeof kMagic, &head) ||
      std::memcmp(head.data(), kMagic, sizeof kMagic) != 0) {
    return false;
  }
  if (length == int64_t{sizeof kMagic}) return true;
  if (length < int64_t{sizeof kMagic} + kMark || !ReadAtFd(kJournalName, fd, length - kMark, kMark, &tail)) return false;
  Reader r{tail};
  uint8_t type = 0;
  uint32_t size = 0, number = 0, sum = 0;
  r.Get8(&type);
  r.Get32(&size);
  r.Get32(&number);
  r.Get32(&sum);
  return (type == kRecEnd || type == kRecUndone) && size == 4 &&
         sum == Checksum(type, std::string_view(tail).substr(5, 4));
}

bool NeedsRecovery(const Parsed& parsed) {
  for (const JournalCommand& c : parsed.commands) {
    if (!c.undone && (!c.ended || parsed.undo_begun.count(c.number) != 0)) return true;
  }
  return false;
}

bool WriteCommandRecord() {
  std::string p;
  Put32(p, g.command);
  g.time = platform::clock().Now();
  Put64(p, static_cast<uint64_t>(g.time));
  Put64(p, static_cast<uint64_t>(int64_t{g.account}));
  PutBytes(p, g.key);
  PutBytes(p, g.text);
  if (!AppendRaw(Frame(kRecCommand, p))) return false;
  g.started = true;
  return true;
}

bool AppendEntry(Entry& e) {
  e.account = g.tag;
  e.group = g.group;
  ++g.appended;
  if ((!g.started && !WriteCommandRecord()) || !AppendRaw(EncodeEntry(e)) ||
      (g.batch == 0 && !SyncJournal())) {
    g.failed = true;
    return false;
  }
  return true;
}

bool Hooked(std::string_view path) { return g.depth > 0 && g.unhooked == 0 && Journaled(path); }

uint64_t ParseSize(std::string_view text, bool* ok) {
  *ok = false;
  uint64_t value = 0;
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  const std::size_t digits = i;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    value = value * 10 + uint64_t(text[i] - '0');
    ++i;
  }
  if (i == digits) return 0;
  if (i < text.size()) {
    const char unit = static_cast<char>(std::toupper(static_cast<unsigned char>(text[i])));
    if (unit == 'K') value <<= 10;
    else if (unit == 'M') value <<= 20;
    else if (unit == 'G') value <<= 30;
    else return 0;
    ++i;
  }
  *ok = true;
  return value;
}

}  // namespace

// ---- Running a command ----------------------------------------------------------

namespace {

// Takes the journal's lock and reads its heads. A command left unfinished by
// a run that ended without a recovery (a command line, a second editor) is
// taken back first, and `recovered` says so. False, with the lock let go,
// when the journal cannot be had or read.
bool LockAndLoad(Parsed* parsed, bool* recovered) {
  *recovered = false;
  g.recovered.clear();
  if (!Lock(true)) return false;
  if (!Load(parsed, true)) {
    Release();
    return false;
  }
  if (!NeedsRecovery(*parsed)) return true;
  if (!Load(parsed)) {
    Release();
    return false;
  }
  RecoverParsed(*parsed, &g.recovered);
  *recovered = true;
  if (!Load(parsed, true)) {
    Release();
    return false;
  }
  if (NeedsRecovery(*parsed)) {
    // Nothing new goes behind a take-back that could not be finished.
    Log("%s: a command could not be taken back whole; nothing is done until it is.", kJournalName);
    Release();
    return false;
  }
  return true;
}

}  // namespace

int JournalBegin(std::string_view key, std::string_view log_text, int account) {
  if (g.depth > 0) {
    ++g.depth;
    return 1;
  }
  Parsed parsed;
  bool recovered = false;
  if (!LockAndLoad(&parsed, &recovered)) return 0;
  if (recovered) reset_files();
  if (!Compact(parsed)) {
    Log("%s could not be made smaller; it keeps every command.", kJournalName);
    if (!Load(&parsed, true)) {
      Release();
      return 0;
    }
  }
  g.summary = std::move(parsed);
  g.renames.clear();
  g.depth = 1;
  g.started = false;
  g.failed = false;
  g.command = g.summary.max_command + 1;
  g.entry = 0;
  g.key = std::string(key);
  g.text = std::string(log_text);
  g.account = account;
  g.written.clear();
  g.last_written.clear();
  g.folders.clear();
  g.appended = 0;
  g.tag = 0;
  g.group = 0;
  g.groups = 0;
  // The command record goes in now: a journal that cannot take it refuses
  // the command before anything changed.  It is synced with the first entry.
  g.command_start = g.end;
  if (!WriteCommandRecord() || !FlushJournal()) {
    Log("Not done: the journal %s cannot be written, so the command was refused.", kJournalName);
    g.depth = 0;
    Release();
    return 0;
  }
  return 1;
}

void JournalFail() {
  if (g.depth > 0) g.failed = true;
}

bool JournalRunning() { return g.depth > 0; }
bool JournalFailed() { return g.depth > 0 && g.failed; }

int JournalEnd() {
  if (g.depth == 0) return 1;
  if (--g.depth > 0) return g.failed ? 0 : 1;
  int result = 1;
  if (g.started && g.appended == 0) {
    // A command that changed nothing leaves nothing in the journal.
    g.out.clear();
    Fs().Truncate(g.fd, int64_t(g.command_start));
    g.end = g.command_start;
    g.started = false;
    g.unsynced = false;
    RememberJournal();
  } else {
    g.cached = false;
  }
  if (g.started && g.failed) {
    SyncJournal();
    std::string bytes;
    JournalTakeBack r;
    if (ReadJournal(g.fd, &bytes)) {
      const Parsed parsed = Parse(bytes);
      TakeBackCommand(parsed, g.command, &r);
      LogTakeBack("Not done, taken back", r);
    }
    result = 0;
  } else if (g.started) {
    platform::Files& fs = Fs();
    // The files first, then the end mark: a mark on disk promises them.
    bool ok = SyncJournal();
    for (const std::string& path : g.written) {
      const int fd = fs.Open(path, platform::kOpenRead);
      if (fd < 0) continue;  // renamed aside since, or removed by a node
      if (fs.Sync(fd) != 0) ok = false;
      fs.Close(fd);
    }
    for (const std::string& folder : g.folders) {
      const int fd = fs.Open(folder, platform::kOpenRead);
      if (fd < 0) continue;
      fs.Sync(fd);
      fs.Close(fd);
    }
    ok = ok && AppendMark(kRecEnd, g.command);
    if (ok) {
      // The summary gains the command, as a read of the journal would.
      JournalCommand c;
      c.number = g.command;
      c.time = g.time;
      c.account = g.account;
      c.key = g.key;
      c.text = g.text;
      c.entries = g.appended;
      c.ended = true;
      g.summary.commands.push_back(std::move(c));
      g.summary.starts.push_back(g.command_start);
      if (!g.renames.empty()) g.summary.entries[g.command] = std::move(g.renames);
      g.summary.valid_end = g.end;
      g.summary.max_command = g.command;
      RememberJournal();
    }
    if (!ok) {
      // Without its mark the command is taken back at the next start; a
      // journal that takes nothing more is taken back now.
      std::string bytes;
      JournalTakeBack r;
      if (ReadJournal(g.fd, &bytes)) {
        TakeBackCommand(Parse(bytes), g.command, &r);
        LogTakeBack("Not done, taken back", r);
      }
      result = 0;
    }
  } else if (g.failed) {
    result = 0;
  }
  g.started = false;
  g.failed = false;
  Release();
  return result;
}

int RunJournaled(std::string_view key, std::string_view log_text, int account,
                 const std::function<int()>& work) {
  if (!JournalBegin(key, log_text, account)) return 0;
  if (!work()) JournalFail();
  const bool failed = JournalFailed();
  const int result = JournalEnd();
  if (result == 0 && failed) reset_files();
  return result;
}

void JournalSetWaitHandler(std::function<bool()> still_waiting) { g.wait = std::move(still_waiting); }
void JournalSetWaitSeconds(int seconds) { g.wait_seconds = seconds; }

// ---- Hooks ------------------------------------------------------------------------

namespace {

// The identity of a USER.LST record before and after a change; a record
// whose handle and first-on date stay is hashed once.
void PutIdent(std::string& out, uint32_t record, const char* before, const char* after) {
  Put32(out, record);
  Put64(out, IdentityHash(reinterpret_cast<const unsigned char*>(before)));
  Put64(out, IdentityHash(reinterpret_cast<const unsigned char*>(after)));
}

// Journals a write of `after` at `at` of `path`, a file of `file_length`
// bytes whose bytes there are `before` (as many as lie within the file),
// and syncs it unless a batch is open.  Built in place at the end of the
// journal's gathered records, laid out as EncodeEntry lays out a change.
int JournalChange(std::string_view path, int64_t at, int64_t file_length, std::string_view before,
                  std::string_view after, uint64_t changed = ~uint64_t{0}) {
  const std::size_t inside = before.size();
  const int64_t end = at + int64_t(after.size());
  std::string& p = g.out;
  const std::size_t from = p.size();
  const std::size_t payload = OpenFrame(p, kRecChange);
  Put32(p, g.command);
  Put32(p, g.entry + 1);
  Put32(p, g.tag);
  Put32(p, g.group);
  PutBytes(p, path);
  Put64(p, static_cast<uint64_t>(file_length));
  Put64(p, static_cast<uint64_t>(std::max(file_length, end)));
  // The bytes added, with the zeros of a gap before them.
  const std::size_t gap = end > file_length ? static_cast<std::size_t>(std::max<int64_t>(0, at - file_length)) : 0;
  const std::size_t tail = end > file_length ? gap + (after.size() - inside) : 0;
  Put32(p, static_cast<uint32_t>(tail));
  if (tail > 0) {
    const std::size_t tail_at = p.size();
    p.append(gap, '\0');
    p.append(after.substr(inside));
    MaskInPlace(p.data() + tail_at, tail);
  }
  const std::size_t count_at = p.size();
  Put32(p, 0);
  thread_local std::vector<uint32_t> records;
  records.clear();
  SpanSink spans{&p, &records};
  DiffFields(path, before, after.substr(0, inside), at, &spans, changed);
  if (spans.count == 0 && tail == 0) {
    p.resize(from);
    return 1;
  }
  for (std::size_t i = 0; i < 4; ++i) p[count_at + i] = static_cast<char>((spans.count >> (8 * i)) & 0xFF);
  const std::size_t idents_at = p.size();
  Put32(p, 0);
  uint32_t idents = 0;
  if (IsUserList(path)) {
    for (uint32_t r : records) {
      const int64_t start = int64_t{r} * int64_t{kUserRecSize};
      if (start < at || start + int64_t{kUserRecSize} > at + int64_t(inside)) continue;
      const std::size_t k = static_cast<std::size_t>(start - at);
      PutIdent(p, r, before.data() + k, after.data() + k);
      ++idents;
    }
  }
  for (std::size_t i = 0; i < 4; ++i) p[idents_at + i] = static_cast<char>((idents >> (8 * i)) & 0xFF);
  CloseFrame(p, payload);
  ++g.entry;
  ++g.appended;
  if (!Appended(from) || (g.batch == 0 && !SyncJournal())) {
    g.failed = true;
    return 0;
  }
  if (g.last_written != path) {
    g.last_written = std::string(path);
    g.written.insert(g.last_written);
  }
  return 1;
}

}  // namespace

int JournalBeforeWrite(std::string_view path, int fd, const void* data, std::size_t length) {
  if (!Hooked(path) || length == 0) return 1;
  if (g.failed) return 0;
  platform::Files& fs = Fs();
  const int64_t at = fs.Seek(fd, 0, 1);
  const int64_t file_length = fs.Length(fd);
  if (at < 0 || file_length < 0) {
    g.failed = true;
    return 0;
  }
  const int64_t end = at + int64_t(length);
  const std::size_t inside =
      at >= file_length ? 0 : static_cast<std::size_t>(std::min(end, file_length) - at);
  thread_local std::string before;
  if (!ReadAtFd(path, fd, at, inside, &before)) {
    ReportFileError(errno, path);
    g.failed = true;
    return 0;
  }
  return JournalChange(path, at, file_length, before, std::string_view(static_cast<const char*>(data), length));
}

int JournalBeforeWriteOver(std::string_view path, int fd, int64_t offset, const void* before, const void* data,
                           std::size_t length, uint64_t changed) {
  if (!Hooked(path) || length == 0) return 1;
  if (g.failed) return 0;
  const int64_t file_length = Fs().Length(fd);
  if (file_length < 0) {
    g.failed = true;
    return 0;
  }
  if (offset + int64_t(length) > file_length) {
    // Beyond the end: the bytes that are there are read.
    const int64_t here = Fs().Seek(fd, 0, 1);
    if (here < 0 || Fs().Seek(fd, offset, 0) < 0) {
      g.failed = true;
      return 0;
    }
    const int result = JournalBeforeWrite(path, fd, data, length);
    Fs().Seek(fd, here, 0);
    return result;
  }
  return JournalChange(path, offset, file_length, std::string_view(static_cast<const char*>(before), length),
                       std::string_view(static_cast<const char*>(data), length), changed);
}

int JournalBeforeTruncate(std::string_view path, int fd, int64_t length) {
  if (!Hooked(path)) return 1;
  if (g.failed) return 0;
  const int64_t file_length = Fs().Length(fd);
  if (file_length < 0) {
    g.failed = true;
    return 0;
  }
  if (file_length == length) return 1;
  Entry e;
  e.type = kRecChange;
  e.command = g.command;
  e.number = ++g.entry;
  e.path = std::string(path);
  e.old_length = file_length;
  e.new_length = length;
  if (length < file_length) {
    if (!ReadAtFd(path, fd, length, static_cast<std::size_t>(file_length - length), &e.tail)) {
      ReportFileError(errno, path);
      g.failed = true;
      return 0;
    }
  } else {
    e.tail.assign(static_cast<std::size_t>(length - file_length), '\0');
  }
  if (!AppendEntry(e)) return 0;
  g.written.insert(e.path);
  return 1;
}

int JournalRemove(const std::string& path) {
  if (!Hooked(path)) return Fs().Remove(path);
  if (g.failed) {
    errno = EIO;
    return -1;
  }
  Entry e;
  e.type = kRecRename;
  e.command = g.command;
  e.number = ++g.entry;
  // The name as it is on disk (DOS names match case-blind), so the file
  // gets back its own spelling.
  e.path = platform::MapDosPath(path);
  e.to = e.path.find('/') == std::string::npos ? std::string() : FolderOf(e.path);
  e.to += kst::CheckedFormat("~KJ%u-%u.KPT", e.command, e.number);
  if (!AppendEntry(e)) {
    errno = EIO;
    return -1;
  }
  if (Fs().Rename(e.path, e.to) != 0) return -1;
  g.folders.insert(FolderOf(e.path));
  g.renames.push_back(e);
  return 0;
}

int JournalBeforeReplace(const std::string& path, const std::string& old_content,
                         const std::string& new_content) {
  if (!Hooked(path) || old_content == new_content) return 1;
  if (g.failed) return 0;
  Entry e;
  e.type = kRecReplace;
  e.command = g.command;
  e.number = ++g.entry;
  e.path = path;
  e.before_whole = old_content;
  e.after_whole = new_content;
  if (!AppendEntry(e)) return 0;
  g.written.insert(path);
  // The new content is renamed over the old file: its folder is synced too.
  g.folders.insert(FolderOf(path));
  return 1;
}

int JournalBeforeCreate(const std::string& path, const std::string& content) {
  if (!Hooked(path)) return 1;
  if (g.failed) return 0;
  Entry e;
  e.type = kRecCreate;
  e.command = g.command;
  e.number = ++g.entry;
  e.path = path;
  e.after_whole = content;
  if (!AppendEntry(e)) return 0;
  g.written.insert(path);
  g.folders.insert(FolderOf(path));
  return 1;
}

JournalGroup::JournalGroup() : outer_(g.group != 0) {
  if (!outer_) g.group = ++g.groups;
}
JournalGroup::~JournalGroup() {
  if (!outer_) g.group = 0;
}

JournalForAccount::JournalForAccount(int account) : saved_(g.tag) { g.tag = static_cast<uint32_t>(account); }
JournalForAccount::~JournalForAccount() { g.tag = saved_; }

JournalBatch::JournalBatch() { ++g.batch; }
JournalBatch::~JournalBatch() { --g.batch; }

int JournalSync() {
  if (g.depth == 0 || g.fd < 0) return 1;
  if (!SyncJournal()) {
    g.failed = true;
    return 0;
  }
  return 1;
}

JournalUnhooked::JournalUnhooked() { ++g.unhooked; }
JournalUnhooked::~JournalUnhooked() { --g.unhooked; }

bool IsJournalKeptName(std::string_view file_name) {
  const std::string name = BaseName(file_name);
  if (name.size() < 9 || name.compare(0, 3, "~KJ") != 0 || !EndsWith(name, ".KPT")) return false;
  const std::string_view middle = std::string_view(name).substr(3, name.size() - 7);
  const std::size_t dash = middle.find('-');
  if (dash == std::string_view::npos || dash == 0 || dash + 1 == middle.size()) return false;
  for (std::size_t i = 0; i < middle.size(); ++i) {
    if (i != dash && (middle[i] < '0' || middle[i] > '9')) return false;
  }
  return true;
}

// ---- Reading, recovering and undoing ----------------------------------------------

std::vector<JournalCommand> JournalList() {
  // A journal as this process left it is not read again (CTRL-U asks at
  // once, over a journal of tens of megabytes).
  if (g.cached && g.depth == 0) {
    platform::FileInfo info;
    if (Fs().Stat(kJournalName, &info) == 0 && info.size == g.summary.valid_end && info.mtime == g.cached_mtime) {
      return g.summary.commands;
    }
  }
  const int fd = Fs().Open(kJournalName, platform::kOpenRead);
  if (fd < 0) return {};
  std::string bytes;
  const bool read = ReadJournal(fd, &bytes);
  Fs().Close(fd);
  if (!read) return {};
  return Parse(bytes, true).commands;
}

bool JournalNewestUndoable(JournalCommand* command) {
  const std::vector<JournalCommand> commands = JournalList();
  for (auto c = commands.rbegin(); c != commands.rend(); ++c) {
    if (c->ended && !c->undone && c->entries > 0) {
      *command = *c;
      return true;
    }
  }
  return false;
}

int JournalRecover(std::vector<JournalTakeBack>* report) {
  if (g.depth > 0) return 1;
  platform::FileInfo info;
  if (Fs().Stat(kJournalName, &info) != 0) return 1;  // no journal: nothing ran
  // A journal another Kestrel2 holds is that one's running command: it is
  // not this run's to take back.
  if (!Lock(false)) return errno == EWOULDBLOCK || errno == EAGAIN ? 1 : 0;
  if (EndsFinished(g.fd)) {
    Release();
    return 1;
  }
  Parsed parsed;
  if (!Load(&parsed)) {
    Release();
    return 0;
  }
  const bool needed = NeedsRecovery(parsed);
  if (needed) RecoverParsed(parsed, report);
  Release();
  if (needed) reset_files();
  return 1;
}

// The entries of command `number` of the journal read as `headers`, read
// from where the command begins: a journal of many passes is not decoded
// whole to take back the newest.
bool LoadCommand(const Parsed& headers, uint32_t number, Parsed* one) {
  for (std::size_t k = 0; k < headers.commands.size(); ++k) {
    if (headers.commands[k].number != number) continue;
    const uint64_t from = headers.starts[k];
    std::string slice;
    if (!ReadAtFd(kJournalName, g.fd, int64_t(from), static_cast<std::size_t>(headers.valid_end - from), &slice)) {
      ReportFileError(errno, kJournalName);
      return false;
    }
    *one = Parse(std::string(kMagic, sizeof kMagic) + slice);
    return true;
  }
  return false;
}

int JournalUndoNewest(JournalTakeBack* report) {
  if (g.depth > 0) return 0;
  Parsed parsed;
  bool recovered = false;
  if (!LockAndLoad(&parsed, &recovered)) return 0;
  const JournalCommand* newest = nullptr;
  for (auto c = parsed.commands.rbegin(); c != parsed.commands.rend(); ++c) {
    if (c->ended && !c->undone && c->entries > 0) {
      newest = &*c;
      break;
    }
  }
  if (newest == nullptr) {
    Release();
    return 0;
  }
  // The mark lets a start after a crash finish this take-back.
  if (!AppendMark(kRecUndoBegin, newest->number)) {
    Release();
    return 0;
  }
  JournalTakeBack r;
  Parsed one;
  if (!LoadCommand(parsed, newest->number, &one)) {
    Release();
    return 0;
  }
  const uint32_t number = newest->number;
  TakeBackCommand(one, number, &r);
  r.command.undone = true;
  LogTakeBack("Undone", r);
  // The summary knows the take-back, as a read of the journal would.
  for (JournalCommand& c : parsed.commands) {
    if (c.number == number) c.undone = true;
  }
  parsed.undo_begun.insert(number);
  parsed.undone.insert(number);
  parsed.valid_end = g.end;
  g.summary = std::move(parsed);
  RememberJournal();
  Release();
  reset_files();
  if (report) *report = std::move(r);
  return 1;
}

const std::vector<JournalTakeBack>& JournalRecoveredFirst() { return g.recovered; }

uint64_t JournalSizeLimit() {
  bool ok = false;
  if (const std::optional<std::string> value = FindExtraSetting(kJournalSizeSetting, kJournalSizeEnv)) {
    const uint64_t v = ParseSize(*value, &ok);
    if (ok) return v;
    Log("%s=%s is not a size; the journal keeps %u bytes.", kJournalSizeSetting, *value,
        kJournalDefaultSize);
  }
  return kJournalDefaultSize;
}

void ResetJnlGlobals() {
  Release();
  g = State{};
}
