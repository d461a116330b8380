// SPDX-License-Identifier: Apache-2.0
// kstgen.h -- writes a complete, consistent WWIV 4.24 BBS folder, and checks one.
//
// Used by build/kstgen (the demo BBS), by the test harness and by the
// benchmarks.  The same options always give the same bytes: the generator
// draws from its own small random generator and never looks at the clock.
//
// The folder: CONFIG.DAT, KST.INI, KST.CT and the program's own files
// (catalogue, manual, pick lists, copied from the data folder) in
// the main folder; the data files in DATA\, the text files, attachments and
// add-on files in GFILES\, the mail texts and the block store in MSGS\.
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "records.h"

namespace kstgen {

inline constexpr int kMinUsers = 1;
inline constexpr int kMaxUsers = 65535;

struct Options {
  int users = 40;      // accounts, kMinUsers to kMaxUsers
  uint32_t seed = 1;   // the same seed gives the same folder
};

// The folder of the editor's catalogue and data files beside the running
// program: share/kestrel2/ in its own folder (the build folder's layout), else
// ../share/kestrel2/ (installed).  Empty when neither holds KESTREL2.DAT; then
// `looked_in` names the folders tried.
std::string ProgramDataDir(std::string* looked_in = nullptr);

// Writes the BBS into `dir`, which must be missing or empty (the generator
// never writes over an existing folder's files), with the catalogue and the
// data files from ProgramDataDir().  Returns true on success; on failure
// `error` says what went wrong (data files not found included) and what was
// written is removed again.
bool GenerateBbs(const std::string& dir, const Options& options, std::string* error);

// The same, with the catalogue and the data files (KSTDOC.CLR, the pick
// lists, KST.CT when there is one) copied from `data_dir`, which must hold
// them.
bool GenerateBbs(const std::string& dir, const Options& options, const std::string& data_dir,
                 std::string* error);

// The generated BBS's "today": 15 June 2026 00:00 UTC, the day of the test
// clock.  Every logon and every mail lies before 10:00 of this day.
inline constexpr uint32_t kToday = 1781481600;

// The folders CONFIG.DAT names, as the BBS writes them.
inline constexpr char kDataDir[] = "DATA\\";
inline constexpr char kGfilesDir[] = "GFILES\\";
inline constexpr char kMsgsDir[] = "MSGS\\";

// The generated CONFIG.DAT's message and file areas, and the quick-scan block
// they give: one word of scan state, a bit per directory, a bit per sub and a
// last-read pointer per sub.
inline constexpr uint16_t kMaxSubs = 64;
inline constexpr uint16_t kMaxDirs = 64;
inline constexpr uint16_t kQscnLen = 4 * (1 + kMaxDirs / 32 + kMaxSubs / 32 + kMaxSubs);

inline constexpr int kIniRevision = 615;

// The block store of storage type 2: sections of an allocation table of
// 2048 16-bit entries followed by 2048 blocks of 512 bytes.
inline constexpr int kBlocksPerSection = 2048;
inline constexpr std::size_t kBlockSize = 512;
inline constexpr std::size_t kGatBytes = kBlocksPerSection * sizeof(int16_t);
inline constexpr std::size_t kSectionSize = kGatBytes + kBlocksPerSection * kBlockSize;

// "MM/DD/YY" of a time in seconds since 1970, taken in UTC (the generator's
// and the test clock's local time), with the year's last two digits so that
// the date fits the 9-byte text fields.
std::string TextDate(uint32_t daten);

// The file name of a stored-as-file mail text: `stored_as` in lower-case
// hexadecimal without leading zeros.
std::string MessageFileName(uint32_t stored_as);

// ---------------------------------------------------------------------------
// Reading a folder back.

// Every whole record of a file (none when it cannot be read).
template <typename T>
std::vector<T> ReadRecords(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::vector<T> records(bytes.size() / sizeof(T));
  if (!records.empty()) std::memcpy(records.data(), bytes.data(), records.size() * sizeof(T));
  return records;
}

// The Linux folders a BBS's CONFIG.DAT names, each ending in '/'.
struct BbsPaths {
  std::string data;
  std::string gfiles;
  std::string msgs;
};

// Reads `dir`/CONFIG.DAT and finds its data, text-files and message folders
// (relative DOS paths, matched case-blind as DOS would).
bool FindBbsPaths(const std::string& dir, BbsPaths* paths, std::string* error);

// The path of `name` inside `folder` (ending in '/'), matched case-blind when
// the exact spelling is missing; "" when there is no such file.
std::string FindFile(const std::string& folder, const std::string& name);

// Checks the cross-file facts of the BBS in `dir` and returns one line per
// fault found (none for a consistent folder):
//  - CONFIG.DAT gives 1024-byte records and STATUS.DAT version 424;
//  - NAMES.LST lists exactly the accounts not deleted, by name in byte order,
//    equal names later account first, and STATUS.DAT `users` is its length;
//  - each account's `waiting` is the number of live EMAIL.DAT entries to it
//    on this system;
//  - each VOTING.DAT `numresponses` is the number of accounts choosing it
//    (a vote for an answer its question does not have counts nowhere and is
//    no fault);
//  - each live type-2 text is a chain within one section of the block store,
//    texts sharing blocks are the same text with status bit 0 on every entry,
//    and no block is in use outside a chain;
//  - each live type-0 and type-1 text is a file with the lower-case
//    hexadecimal name; each ATTACH.DAT entry's file exists with its size;
//  - USER.QSC holds a block per record;
//  - KST.INI is of revision 615 with its 15 value lines, each of the kind
//    its position takes (CR LF line ends read as DOS did);
//  - SMW.DAT messages go to live accounts, whose "SSM's waiting" bit says so;
//  - deleted accounts own nothing: no mail, votes, messages, attachments,
//    address-book entries or add-on files.
std::vector<std::string> CheckBbs(const std::string& dir);

}  // namespace kstgen
