// The names index: rebuilding NAMES.LST from USER.LST.
//
// One rebuild reads USER.LST in a single pass, held open (and locked) for the
// pass, collects the handles of the active accounts, sorts them once and
// replaces NAMES.LST as a whole.  STATUS.DAT's `users` is made to match the
// old index first and the new one last.  The running count is drawn on row
// 23 and blanked at the end.  Nothing of the index survives the call.
#include "kstr_rst.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "kstr_chk.h"
#include "kstr_ldb.h"
#include "kstr_llv.h"
#include "kstr_mne.h"
// The input widgets are still being written; until they are here, the
// two calls into them wait.
#if __has_include("kstr_prt.h")
#include "kstr_prt.h"
#define KST_HAVE_PRT 1
#endif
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

// USER.LST is read this many records at a time.
constexpr int kRecordsPerChunk = 256;

// The temporary file of a whole-file replacement: the same name with this
// extension, in the same folder (so the rename never crosses file systems).
constexpr char kTempExtension[] = ".$$$";

// The length of an open file, 0 when it cannot be told.
int64_t LengthOf(int fd) {
  const int64_t length = platform::files().Length(fd);
  return length > 0 ? length : 0;
}

// Steps 1 to 3: the old index must exist; make `users` match its length.
bool MatchUsersToOldIndex(const std::string& names_path) {
  const int fd = Open(names_path, kModeRead);
  if (fd < 0) return false;
  const int64_t entries =
      std::min<int64_t>(LengthOf(fd) / static_cast<int64_t>(sizeof(SmallRec)), kMaxAccounts);
  platform::files().Close(fd);
  if (entries == status.users) return true;
  status.users = static_cast<uint16_t>(entries);
  return WriteStatusDat() != 0;
}

// The entry of one account: its handle as the record access repairs it (the
// terminator forced into the field's last byte), zero after the terminator.
SmallRec EntryOf(const unsigned char* record, std::size_t record_length, int number) {
  char raw[sizeof(SmallRec::name)] = {};
  std::memcpy(raw, record, std::min(sizeof raw, record_length));
  TerminateText(raw);
  SmallRec entry;
  SetText(entry.name, GetText(raw));
  entry.number = static_cast<uint16_t>(number);
  return entry;
}

bool IsDeletedRecord(const unsigned char* record, std::size_t record_length) {
  constexpr std::size_t kInactOffset = offsetof(UserRec, inact);
  return kInactOffset < record_length && (record[kInactOffset] & kInactDeleted) != 0;
}

// Steps 4 to 6: one pass over USER.LST, collecting the active accounts in
// account order and drawing the running count.  False when USER.LST cannot be
// opened or read, or the table cannot be had.
bool CollectEntries(std::vector<SmallRec>* entries, int* deleted) {
  const std::string& path = USERLST_path;
  const int fd = Open(path, kModeRead);
  if (fd < 0) return false;
  const int accounts = AccountsIn(LengthOf(fd));
  const std::size_t record_length = static_cast<std::size_t>(std::max(int16_t{syscfg.userreclen}, int16_t{0}));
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
  bool ok = accounts == 0 ||
            Lseek(path, fd, static_cast<int32_t>(record_length), 0) == 1;
  for (int first = 1; ok && first <= accounts; first += kRecordsPerChunk) {
    const int count = std::min(kRecordsPerChunk, accounts - first + 1);
    if (Read(path, fd, chunk.data(), record_length * static_cast<std::size_t>(count)) != 1) {
      ok = false;
      break;
    }
    for (int k = 0; k < count; ++k) {
      const unsigned char* record = chunk.data() + record_length * static_cast<std::size_t>(k);
      const int number = first + k;
      if (IsDeletedRecord(record, record_length)) {
        ++*deleted;
      } else {
        entries->push_back(EntryOf(record, record_length, number));
      }
      print(kCountColumn, kCountRow, count_format, number);
    }
  }
  platform::files().Close(fd);
  return ok;
}

// Ascending by handle, bytes compared as unsigned values; among equal handles
// the account found later (the higher number) first.
void SortEntries(std::vector<SmallRec>* entries) {
  std::sort(entries->begin(), entries->end(), [](const SmallRec& a, const SmallRec& b) {
    const int order = std::strcmp(a.name, b.name);  // compares as unsigned char
    return order != 0 ? order < 0 : a.number > b.number;
  });
}

std::string TempPathFor(const std::string& path) {
  const std::size_t name_start = path.find_last_of("\\/:");
  const std::size_t dot = path.rfind('.');
  const bool has_extension =
      dot != std::string::npos && (name_start == std::string::npos || dot > name_start);
  return (has_extension ? path.substr(0, dot) : path) + kTempExtension;
}

}  // namespace

void oom(const void* x) {
  if (x == nullptr) Log(get_stringx(1, kMsgOutOfMemory));
}

int ReplaceWholeFile(const std::string& path, const void* data, std::size_t length) {
  platform::Files& files = platform::files();
  const std::string temp = TempPathFor(path);
  // Mode 5 creates the file or opens a stale one left by a crash; it is cut
  // only once the lock is held.
  const int fd = Open(temp, kModeCreate);
  if (fd < 0) return 0;
  bool ok = files.Truncate(fd, 0) == 0 || (ReportFileError(errno, temp), false);
  ok = ok && (length == 0 || Write(temp, fd, data, length) == 1);
  // The mode and owner are copied where they can be; a failure costs nothing.
  if (ok) files.CopyAttributes(path, fd);
  ok = ok && (files.Sync(fd) == 0 || (ReportFileError(errno, temp), false));
  ok = (files.Close(fd) == 0 || (ReportFileError(errno, temp), false)) && ok;
  ok = ok && (files.Rename(temp, path) == 0 || (ReportFileError(errno, path), false));
  if (!ok) files.Remove(temp);
  return ok ? 1 : 0;
}

int reset_files() {
  const std::string names_path = DataPath("NAMES.LST");
  if (!MatchUsersToOldIndex(names_path)) return 0;

  std::vector<SmallRec> entries;
  int deleted = 0;
  if (!CollectEntries(&entries, &deleted)) return 0;
  SortEntries(&entries);

  // `users` changes only together with the index it counts.
  if (ReplaceWholeFile(names_path, entries.data(), entries.size() * sizeof(SmallRec)) == 0) {
    return 0;
  }
  status.users = static_cast<uint16_t>(entries.size());
  if (WriteStatusDat() == 0) return 0;

  if (OkDebug) Debug(get_stringx(1, kMsgRebuildDone), static_cast<int>(entries.size()), deleted);
#ifdef KST_HAVE_PRT
  Cover_Up(kCountColumn, kCountRow, kCountBlankWidth, 0);
#endif
  return 1;
}
