// SPDX-License-Identifier: Apache-2.0
// kstr_jnl_internal.h -- the journal's records as the module reads and writes
// them; shared with its tests only.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "kstr_jnl.h"

namespace journal_format {

inline constexpr char kMagic[8] = {'K', 'S', 'T', '2', 'J', 'N', 'L', '1'};

// Record types.
enum : uint8_t {
  kRecCommand = 1,    // number, time, account, key, log text
  kRecChange = 2,     // changed spans of a file, its length before and after
  kRecRename = 3,     // a removed file kept aside under the journal's name
  kRecReplace = 4,    // a whole file replaced: its old and new content
  kRecEnd = 5,        // the command is whole on disk
  kRecUndoBegin = 6,  // a take-back of an ended command has begun
  kRecUndone = 7,     // the command is taken back
  kRecCreate = 8,     // a new file made, with its content
};

// Bytes at `offset`: what the command found there and what it put.  A
// flag of a bit word has its `mask`: only those bits are the span's.
struct Span {
  int64_t offset = 0;
  std::string before, after;
  uint32_t mask = 0;
};

// An account of USER.LST the command touched: its handle and first-on date
// before and after, hashed, so a take-back knows the record still holds it
// (it knows the hash of journals of earlier versions too).
struct Ident {
  uint32_t record = 0;
  uint64_t before = 0, after = 0;
};

struct Entry {
  uint8_t type = 0;
  uint32_t command = 0;
  uint32_t number = 0;
  uint32_t account = 0;  // the account the entry belongs to; 0: none
  uint32_t group = 0;    // the entries that go back together; 0: none
  std::string path;
  // kRecChange: the length before and after; `tail` holds the bytes added
  // (longer) or cut off (shorter).
  int64_t old_length = 0, new_length = 0;
  std::string tail;
  std::vector<Span> spans;
  std::vector<Ident> idents;
  std::string to;  // kRecRename: the name kept aside
  std::string before_whole, after_whole;  // kRecReplace; kRecCreate: after_whole
};

struct Parsed {
  std::vector<JournalCommand> commands;
  std::vector<uint64_t> starts;  // where each command's record begins
  std::map<uint32_t, std::vector<Entry>> entries;
  std::set<uint32_t> undo_begun, undone;
  uint64_t valid_end = 0;  // the end of the last whole record; 0: no journal
  uint32_t max_command = 0;
};

struct Reader {
  std::string_view data;
  std::size_t at = 0;
  bool Get8(uint8_t* v);
  bool Get32(uint32_t* v);
  bool Get64(uint64_t* v);
  bool GetBytes(std::string* bytes);
  bool GetVarint(uint64_t* v);
  bool GetMasked(std::string* bytes);  // bytes of a BBS file, unmasked
};

uint32_t Checksum(uint8_t type, std::string_view payload);
// A record of `type`: its frame (type, length, checksum) around `payload`.
std::string Frame(uint8_t type, const std::string& payload);
std::string EncodeEntry(const Entry& e);
// The payload of a record of `type` (its frame taken off) as an entry.
bool DecodeEntry(uint8_t type, std::string_view payload, Entry* e);
// With `headers_only`, entries are checked but not kept, renames apart.
Parsed Parse(const std::string& bytes, bool headers_only = false);

}  // namespace journal_format
