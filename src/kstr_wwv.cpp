// SPDX-License-Identifier: Apache-2.0
// Message catalogue, mail store and date helpers.
//
// The catalogue slots keep a path, a record length and an offset; the file
// itself is open only inside one call.  The mail store functions work on the
// data folder's EMAIL.DAT through the caller's handle and on the message
// store (msgsdir) one message at a time.  Nothing here shows anything.
#include "kstr_wwv.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "checked_format.h"
#include "kstr_jnl.h"
#include "kstr_ldb.h"
#include "kstr_llv.h"
#include "kstr_mne.h"
#include "kstr_rw.h"
#include "platform/platform.h"

StrFile_t fileinfo[kCatalogueSlots];
char str_buf[kStrBufSize];
int16_t gat[kGatEntries];
int gat_section = 0;

namespace {

bool ValidSlot(int slot) { return slot >= 0 && slot < kCatalogueSlots; }

const char* EmptyText() { return ""; }

}  // namespace

// ---- Message catalogue ----------------------------------------------------------

int set_strings_fn(int filen, std::string_view dir, std::string_view fn, int allowwrite) {
  if (!ValidSlot(filen)) return -1;
  close_strfile(filen);
  StrFile_t& slot = fileinfo[filen];
  slot = StrFile_t{};
  slot.allowwrite = allowwrite;
  if (!dir.empty()) {
    slot.fn = dir;
    if (slot.fn.back() != '\\') slot.fn += '\\';
  }
  slot.fn += fn;
  if (open_strfile(filen) < 0) {
    slot = StrFile_t{};
    return -1;
  }
  // A fresh catalogue starts on a clean buffer, so a text that fills its
  // record is followed by zeros whatever the previous catalogue left.
  std::memset(str_buf, 0, sizeof str_buf);
  if (filen != 0) close_strfile(filen);
  return 0;
}

int open_strfile(int sfi) {
  if (!ValidSlot(sfi)) return -1;
  StrFile_t& slot = fileinfo[sfi];
  if (slot.str_f >= 0) return slot.str_f;
  if (slot.fn.empty()) return -1;
  platform::Files& files = platform::files();
  slot.str_f = files.Open(slot.fn, platform::kOpenRead);
  if (slot.str_f < 0) {
    slot.str_f = -1;
    return -1;
  }
  if (slot.str_l == 0) {
    unsigned char header[2] = {0, 0};
    files.Read(slot.str_f, header, sizeof header);
    if (header[0] == kCatalogueHeaderMark && header[1] == kCatalogueHeaderMark) {
      unsigned char length = 0;
      files.Read(slot.str_f, &length, 1);
      slot.str_l = length;
      slot.str_o = kCatalogueHeaderSize;
    } else {
      slot.str_l = kCatalogueRecordLength;
      slot.str_o = 0;
    }
  }
  // Counted afresh on every open, so a catalogue that grows is seen at once.
  if (slot.str_l != 0) {
    const int64_t length = files.Length(slot.str_f);
    slot.str_num = length < slot.str_o ? 0 : static_cast<long>((length - slot.str_o) / slot.str_l);
  }
  return slot.str_f;
}

void close_strfile(int sfi) {
  if (!ValidSlot(sfi)) return;
  StrFile_t& slot = fileinfo[sfi];
  if (slot.str_f >= 0) {
    platform::files().Close(slot.str_f);
    slot.str_f = -1;
  }
}

std::optional<CatalogueStamp> ReadCatalogueStamp(const std::string& path) {
  platform::Files& files = platform::files();
  const int fd = files.Open(path, platform::kOpenRead);
  if (fd < 0) return std::nullopt;
  std::optional<CatalogueStamp> stamp;
  unsigned char header[kCatalogueHeaderSize] = {0, 0, 0};
  const int64_t length = files.Length(fd);
  const int64_t got = files.Read(fd, header, sizeof header);
  int64_t record = kCatalogueRecordLength;
  int64_t first = 0;
  if (got >= 3 && header[0] == kCatalogueHeaderMark && header[1] == kCatalogueHeaderMark) {
    record = header[2];
    first = kCatalogueHeaderSize;
  }
  const int64_t records = record > 0 && length > first ? (length - first) / record : 0;
  if (records > 0) {
    std::string last(static_cast<std::size_t>(record), '\0');
    if (files.Seek(fd, first + (records - 1) * record, SEEK_SET) >= 0 &&
        files.Read(fd, last.data(), last.size()) == record) {
      last.resize(std::min(last.find('\0'), last.size()));
      stamp = ParseCatalogueStamp(last);
      if (stamp && stamp->texts != records - 1) stamp.reset();
    }
  }
  files.Close(fd);
  return stamp;
}

int CatalogueFileVersion(const std::string& path) {
  const std::optional<CatalogueStamp> stamp = ReadCatalogueStamp(path);
  return stamp ? stamp->version : -1;
}

const char* get_stringx(int filen, int n) {
  if (!ValidSlot(filen)) return EmptyText();
  const long i = static_cast<long>(n) - 1;
  if (i < 0) return EmptyText();
  StrFile_t& slot = fileinfo[filen];
  if (i >= slot.str_num) return EmptyText();
  if (open_strfile(filen) < 0) return EmptyText();
  platform::Files& files = platform::files();
  const std::size_t length = static_cast<std::size_t>(slot.str_l);
  int64_t got = -1;
  if (files.Seek(slot.str_f, slot.str_o + int64_t{i} * slot.str_l, 0) >= 0) {
    got = files.Read(slot.str_f, str_buf, length);
  }
  // The part of the record that could not be read comes back empty, never
  // as the tail of an earlier text.
  const std::size_t kept = got < 0 ? 0 : static_cast<std::size_t>(got);
  if (kept < length) std::memset(str_buf + kept, 0, length - kept);
  close_strfile(filen);
  return str_buf;
}

std::vector<std::string> get_stringsx(int filen, int first, int count) {
  std::vector<std::string> texts(static_cast<std::size_t>(std::max(count, 0)));
  if (!ValidSlot(filen) || count <= 0) return texts;
  StrFile_t& slot = fileinfo[filen];
  // The texts that lie in the file as last counted, as get_stringx has them.
  const long from = std::max(static_cast<long>(first) - 1, 0L);
  const long to = std::min(static_cast<long>(first) - 1 + count, slot.str_num);
  if (from >= to || open_strfile(filen) < 0) return texts;
  platform::Files& files = platform::files();
  const std::size_t length = static_cast<std::size_t>(slot.str_l);
  std::vector<char> records(length * static_cast<std::size_t>(to - from));
  int64_t got = -1;
  if (files.Seek(slot.str_f, slot.str_o + int64_t{from} * slot.str_l, 0) >= 0) {
    got = files.Read(slot.str_f, records.data(), records.size());
  }
  close_strfile(filen);
  const std::size_t kept = got < 0 ? 0 : static_cast<std::size_t>(got);
  for (long i = from; i < to; ++i) {
    const std::size_t at = static_cast<std::size_t>(i - from) * length;
    if (at >= kept) break;
    const char* record = records.data() + at;
    texts[static_cast<std::size_t>(i - (first - 1))].assign(record, strnlen(record, std::min(length, kept - at)));
  }
  return texts;
}

// ---- Mail store ---------------------------------------------------------------

namespace {

constexpr char kEmailStore[] = "EMAIL";
constexpr std::size_t kMailRecSize = sizeof(MailRec);
// Entries read at a time when looking for other users of a shared text.
constexpr long kMailScanBatch = 256;

// The open store's path, for the wrappers' reports.
std::string& StorePath() {
  static std::string path;
  return path;
}

std::string MsgsPath(std::string_view name) {
  std::string path = GetText(syscfg.msgsdir);
  path += name;
  return path;
}

// The name of a stored-as-file text: stored_as in lower-case hexadecimal.
std::string TextFileName(uint32_t stored_as) { return fmt::format("{:x}", stored_as); }

bool SameText(const MessageRec& a, const MessageRec& b) {
  return a.storage_type == b.storage_type && a.stored_as == b.stored_as;
}

// True when an entry of EMAIL.DAT other than `loc` still uses `msg`, or may:
// entries that cannot be read keep the text, since releasing it could take
// another recipient's message.
bool TextStillUsed(const std::string& path, int File, long loc, const MessageRec& msg) {
  const int64_t length = platform::files().Length(File);
  if (length < 0) return true;
  const long count = static_cast<long>(length / int64_t{kMailRecSize});
  std::vector<MailRec> batch(kMailScanBatch);
  for (long first = 0; first < count; first += kMailScanBatch) {
    const long n = std::min(kMailScanBatch, count - first);
    if (Lseek(path, File, int64_t{first} * kMailRecSize, 0) != 1) return true;
    if (Read(path, File, batch.data(), static_cast<std::size_t>(n) * kMailRecSize) != 1) return true;
    for (long k = 0; k < n; ++k) {
      const MailRec& other = batch[static_cast<std::size_t>(k)];
      if (first + k == loc) continue;
      if (SameText(other.msg, msg) && other.daten != kMailDeleted) return true;
    }
  }
  return false;
}

// Takes one e-mail off the waiting count of account `number`.
void DecreaseWaiting(int number) {
  // Record 0 and numbers past the end are not accounts.
  if (number < 1 || number > TotalNumberUsers) return;
  UserRec account{};
  if (!ReadUserRecord(number, &account)) return;
  if (account.waiting == 0) return;
  const UserRec before = account;
  --account.waiting;
  WriteUserRecordMerged(number, &before, &account);
}

}  // namespace

void delmail(int File, long loc) {
  const std::string path = DataPath("EMAIL.DAT");
  const int64_t position = int64_t{loc} * kMailRecSize;
  // An entry outside the file is no entry: acting on it would release the
  // text a zeroed record names and grow EMAIL.DAT by a made-up entry.
  const int64_t length = platform::files().Length(File);
  if (length < 0) {
    ReportFileError(errno, path);
    return;
  }
  if (loc < 0 || position + static_cast<int64_t>(kMailRecSize) > length) {
    Log("%s has no entry %ld; nothing was deleted", path, loc);
    return;
  }
  MailRec entry{};
  // An entry that cannot be read is left alone: an empty buffer would name
  // another text to release, and its write would wipe the entry.
  if (Lseek(path, File, position, 0) != 1 || Read(path, File, &entry, kMailRecSize) != 1) return;
  const MailRec read = entry;
  // The entry, its text and the waiting count go back together.
  const JournalGroup together;

  const bool shared = (entry.status & kMailStatusShared) != 0;
  const bool release = !shared || !TextStillUsed(path, File, loc, entry.msg);

  // The entry is marked first: a mark that fails leaves the text and the
  // count as they were, and a second attempt finds the entry live and does
  // it all once; a marked entry is never taken back again.
  entry.touser = 0;
  entry.tosys = 0;
  entry.daten = kMailDeleted;
  entry.msg.storage_type = kStorageFile;
  entry.msg.stored_as = kMailDeleted;
  // Only the fields deleting changes go in, onto the entry as it is now.
  if (!MergeWriteHeld(path, File, position, read, entry)) return;

  if (release) remove_link(read.msg, kEmailStore);
  if (read.tosys == 0) DecreaseWaiting(read.touser);
}

void remove_link(const MessageRec& Message1, std::string_view aux) {
  const MessageRec msg = Message1;
  switch (msg.storage_type) {
    case kStorageFile:
      // A text that is already gone is not an error.
      JournalRemove(MsgsPath(TextFileName(msg.stored_as)));
      break;
    case kStorageSubdirFile: {
      std::string name(aux);
      name += '\\';
      name += TextFileName(msg.stored_as);
      JournalRemove(MsgsPath(name));
      break;
    }
    case kStorageBlocks: {
      const int store = open_file(aux);
      if (store < 0) return;
      const int section = static_cast<int>(msg.stored_as / kGatEntries);
      // A chain lies in a section the store holds: a damaged entry naming one
      // beyond the end has nothing to free, and must not grow the store (by
      // up to 2 TB) to reach it.
      const bool held = section == gat_section ||
                        int64_t{section} * kGatSectionSize + kGatBytes <= platform::files().Length(store);
      if (held) set_gat_section(store, section);
      // Only a table that was read is changed and written back: freeing in a
      // table that failed to load would free another text's blocks.
      if (!held || gat_section != section) {
        platform::files().Close(store);
        return;
      }
      // Every entry visited is freed before it is followed, so even a chain
      // that loops back on itself ends.
      int block = static_cast<int>(msg.stored_as % kGatEntries);
      while (block >= 1 && block < kGatEntries) {
        const int next = gat[block];
        gat[block] = 0;
        block = next;
      }
      save_gat(store);
      platform::files().Close(store);
      break;
    }
    default:
      break;
  }
}

int open_file(std::string_view fn) {
  std::string path = MsgsPath(fn);
  path += ".DAT";
  const int store = Open(path, kModeReadWrite);
  if (store < 0) return -1;
  StorePath() = path;
  // A store shorter than one table reads as free blocks, not as old data.
  std::memset(gat, 0, sizeof gat);
  // A table that cannot be read is not taken as free blocks: written back,
  // it would free every text of the section.
  const int64_t length = platform::files().Length(store);
  if (length < 0) ReportFileError(errno, path);
  const std::size_t held = static_cast<std::size_t>(std::clamp<int64_t>(length, 0, sizeof gat));
  if (length < 0 || Lseek(path, store, 0, 0) != 1 ||
      (held > 0 && Read(path, store, gat, held) != 1)) {
    platform::files().Close(store);
    gat_section = kNoGatSection;
    return -1;
  }
  gat_section = 0;
  return store;
}

void set_gat_section(int File, int section) {
  if (section == gat_section) return;
  const std::string& path = StorePath();
  platform::Files& files = platform::files();
  const int64_t start = int64_t{section} * kGatSectionSize;
  int64_t length = files.Length(File);
  if (length < start) {
    TruncateFile(path, File, start);
    length = start;
  }
  bool loaded = Lseek(path, File, start, 0) == 1;
  if (loaded && start + kGatBytes <= length) {
    loaded = Read(path, File, gat, sizeof gat) == 1;
  } else if (loaded) {
    // A section beyond the end starts as an empty table.
    std::memset(gat, 0, sizeof gat);
    loaded = Write(path, File, gat, sizeof gat) == 1;
  }
  // After a failure gat belongs to no section, so it is never saved over one.
  gat_section = loaded ? section : kNoGatSection;
}

void save_gat(int File) {
  if (gat_section == kNoGatSection) return;
  const std::string& path = StorePath();
  if (Lseek(path, File, int64_t{gat_section} * kGatSectionSize, 0) == 1) Write(path, File, gat, sizeof gat);
}

// ---- Dates and texts ------------------------------------------------------------

namespace {
constexpr std::size_t kDateSize = 10;
constexpr int kCharstrMax = 160;
char g_date[kDateSize];
char g_charstr[kCharstrMax + 1];

std::tm Today() {
  platform::Clock& clock = platform::clock();
  return clock.LocalTime(clock.Now());
}
}  // namespace

uint8_t years_old(uint8_t m, uint8_t d, uint8_t y) {
  const std::tm today = Today();
  const int year = today.tm_year;  // years since 1900
  const int month = today.tm_mon + 1;
  const int day = today.tm_mday;
  const bool birthday_ahead = month < m || (month == m && day < d);
  if (y > year || (y == year && birthday_ahead)) return 0;
  int age = year - y;
  if (birthday_ahead) --age;
  return static_cast<uint8_t>(age);
}

const char* date() {
  const std::tm today = Today();
  const std::string text =
      kst::CheckedFormat("%02d/%02d/%02d", today.tm_mon + 1, today.tm_mday, today.tm_year);
  const std::size_t n = std::min(text.size(), kDateSize - 1);
  std::memcpy(g_date, text.data(), n);
  g_date[n] = '\0';
  return g_date;
}

const char* charstr(int len, char rc) {
  if (rc == 0 || len < 1) {
    g_charstr[0] = '\0';
    return g_charstr;
  }
  len = std::min(len, kCharstrMax);
  std::memset(g_charstr, rc, static_cast<std::size_t>(len));
  g_charstr[len] = '\0';
  return g_charstr;
}

void ResetWwvGlobals() {
  for (StrFile_t& slot : fileinfo) slot = StrFile_t{};
  std::memset(str_buf, 0, sizeof str_buf);
  std::memset(gat, 0, sizeof gat);
  gat_section = 0;
  StorePath().clear();
  g_date[0] = '\0';
  g_charstr[0] = '\0';
}
