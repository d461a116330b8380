// SPDX-License-Identifier: Apache-2.0
// kstr_wwv.h -- message catalogue, mail store and date helpers.
//
// The catalogue KESTREL2.DAT holds the program's texts as fixed-length
// records, numbered from 1.  It is never held open: every fetch opens it,
// reads one record and closes it, so it can be replaced while the program
// runs.  A fetch returns its text in one shared buffer (str_buf) that the
// next fetch overwrites; any failure gives an empty text, never a log line.
//
// The mail store: delmail marks one EMAIL.DAT entry (data folder) deleted,
// takes it off its recipient's waiting count and releases its text through
// remove_link, which deletes a text file or frees a block chain in the
// message store (msgsdir EMAIL.DAT) through its allocation tables.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>
#include <string_view>

#include "catalogue_stamp.h"
#include "records.h"

// ---- Message catalogue ----------------------------------------------------------

// The record length of a catalogue without header, and the header's mark.
inline constexpr long kCatalogueRecordLength = 161;
inline constexpr unsigned char kCatalogueHeaderMark = 0xFF;
inline constexpr long kCatalogueHeaderSize = 3;
inline constexpr std::size_t kStrBufSize = 256;
inline constexpr int kCatalogueSlots = 2;

// One catalogue slot.
struct StrFile_t {
  int str_f = -1;       // open handle of the catalogue file; -1 = not open
  long str_l = 0;       // record length in bytes; 0 = not yet known
  long str_o = 0;       // byte offset of record 1 (0 or 3)
  long str_num = 0;     // number of whole records, as of the last open
  int allowwrite = 0;   // recorded, not used by reading
  std::string fn;       // full path of the catalogue; empty = not set up
};

extern StrFile_t fileinfo[kCatalogueSlots];
// The text of the last fetch; always terminated (a record is at most 255 bytes).
extern char str_buf[kStrBufSize];

// Sets up slot `filen` (0 or 1) for the file `fn` in folder `dir` (may be
// empty).  Returns 0, or -1 when the slot number is wrong or the file cannot
// be opened (the slot is then left empty).
int set_strings_fn(int filen, std::string_view dir, std::string_view fn, int allowwrite);
// Text number `n` (from 1) of slot `filen`, in str_buf; an empty text on any
// failure.
const char* get_stringx(int filen, int n);

// Texts `first` to `first + count - 1` of slot `filen`, each as get_stringx
// gives it, fetched with one open and one read (a report that shows a run
// of texts).  An empty text for each that cannot be had.
std::vector<std::string> get_stringsx(int filen, int first, int count);

// The program's own catalogue is slot 1.
inline constexpr int kProgramCatalogue = 1;
// Text n of the program's catalogue, in the shared buffer (the next fetch
// overwrites it).
inline const char* CatalogueText(int n) { return get_stringx(kProgramCatalogue, n); }
// Opens the slot's catalogue if it is not open; returns the handle or -1.
int open_strfile(int sfi);
// Closes the slot's catalogue if it is open.
void close_strfile(int sfi);

// ---- Mail store ---------------------------------------------------------------

inline constexpr int kGatEntries = 2048;
inline constexpr int kGatBytes = kGatEntries * 2;        // 4096
inline constexpr int kMessageBlockSize = 512;
inline constexpr int64_t kGatSectionSize = kGatBytes + int64_t{kGatEntries} * kMessageBlockSize;
static_assert(kGatSectionSize == 1052672);

// The allocation table of section gat_section of the open store;
// kNoGatSection after a table failed to load or to be created.
inline constexpr int kNoGatSection = -1;
extern int16_t gat[kGatEntries];
extern int gat_section;

// Deletes entry `loc` of the data folder's EMAIL.DAT, open in `File` (read
// and write) by the caller: marks it deleted, then releases its text and
// lowers its recipient's waiting count, so an entry whose mark could not be
// written has lost nothing and one that was marked is never taken back twice.
void delmail(int File, long loc);
// Releases the stored text of a message of store `aux` ("EMAIL").
void remove_link(const MessageRec& Message1, std::string_view aux);
// Opens the store msgsdir + fn + ".DAT" (mode 3) with section 0's table in
// gat; the handle, or -1 when it cannot be opened or its table read.
int open_file(std::string_view fn);
// Loads the table of `section` into gat, creating an empty section beyond the
// end of the store.  On a failure gat_section becomes kNoGatSection.
void set_gat_section(int File, int section);
// Writes gat back to its section (nothing when it holds none).
void save_gat(int File);

// ---- Dates and texts ------------------------------------------------------------

// Age in whole years today of someone born on m/d/(1900 + y).
uint8_t years_old(uint8_t m, uint8_t d, uint8_t y);
// Today as "mm/dd/yy" with the year minus 1900 ("12/31/100" from 2000 on);
// the next call overwrites the text.
const char* date();
// `len` copies of `rc` (at most 160); empty when rc is 0 or len below 1.  The
// next call overwrites the text.
const char* charstr(int len, char rc);

// Puts the catalogue slots, the buffers and the table back to their start.
void ResetWwvGlobals();

// The stamp that ends the catalogue file at `path` (catalogue_stamp.h): its
// last whole record, when that is a stamp counting the records before it.
// Nothing for a file that cannot be read, is cut short or carries none.
std::optional<CatalogueStamp> ReadCatalogueStamp(const std::string& path);

// The version of the catalogue file at `path`, or -1 when it carries no
// stamp; a BBS folder's catalogue is compared with the installed one so.
int CatalogueFileVersion(const std::string& path);
