// SPDX-License-Identifier: Apache-2.0
// Host data access.  Owns syscfg, status, User, the account numbers and the
// path of USER.LST; reads and writes CONFIG.DAT, STATUS.DAT, USER.LST,
// LANGUAGE.DAT and USER.QSC, one open-transfer-close each.
#include "kstr_rw.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "kstr_jnl.h"
#include "kstr_ldb.h"
#include "kstr_llv.h"
#include "kstr_mne.h"
#include "kstr_wwv.h"
#include "platform/platform.h"

ConfigRec syscfg{};
StatusRec status{};
UserRec User{};
UserRec UserShown{};
int UserNumber = 1;
int TotalNumberUsers = 0;
std::string USERLST_path;

namespace {

constexpr char kConfigName[] = "CONFIG.DAT";
constexpr char kQscName[] = "QSC";  // the name in the wrappers' reports for USER.QSC

constexpr int kMsgFileMissing = 422;
constexpr int kMsgLanguageOpen = 426;
constexpr int kMsgLanguageFile = 427;
constexpr int kMsgLanguageLength = 428;
constexpr int kMsgLanguageCount = 429;
constexpr int kMsgNoLanguage = 430;
constexpr int kMsgLanguageSeek = 431;
constexpr int kMsgLanguageRead = 432;

// Set once the language file's figures have gone to the debug log.
bool Already = false;

// The merge itself, on a file the caller holds as `fd`: the record as it is
// now, with every field in which `after` differs from `before` put in whole.
// `merge` tells which fields went in, were kept or replaced a node's value.
int MergeHeld(const std::string& path, int fd, int64_t offset, const RecordFields& fields,
              const void* before, const void* after, std::size_t length, FieldMerge* merge) {
  *merge = FieldMerge{};
  if (std::memcmp(before, after, length) == 0) return 1;
  std::vector<unsigned char> disk(length);
  if (Lseek(path, fd, offset, 0) != 1 || Read(path, fd, disk.data(), length) != 1) return 0;
  *merge = MergeFields(fields, before, after, disk.data(), length);
  return Lseek(path, fd, offset, 0) == 1 && Write(path, fd, disk.data(), length) == 1;
}

int MergeWrite(const std::string& path, int64_t offset, const RecordFields& fields,
               const void* before, const void* after, std::size_t length, FieldMerge* merge) {
  *merge = FieldMerge{};
  if (std::memcmp(before, after, length) == 0) return 1;
  const int fd = Open(path, kModeReadWrite);
  if (fd < 0) return 0;
  // Read and written under the same hold.
  const int ok = MergeHeld(path, fd, offset, fields, before, after, length, merge);
  platform::files().Close(fd);
  return ok;
}

// The log lines of a stored merge of `what` ("Account 3"): in debug mode the
// fields kept from disk, and always the fields in which the command's value
// replaced one a node stored meanwhile.
void LogMerge(const std::string& what, const FieldMerge& merge) {
  if (!merge.replaced.empty()) {
    Log("%s: the command's value replaced a node's in %s", what, FieldNames(merge.replaced));
  }
  if (OkDebug && !merge.kept.empty()) {
    Debug("%s: kept from disk as a node changed them: %s", what, FieldNames(merge.kept));
  }
}

// "DATA\EMAIL.DAT entry 4": the record of `length` bytes at `offset`.
std::string EntryName(const std::string& path, int64_t offset, std::size_t length) {
  return path + " entry " + std::to_string(length == 0 ? 0 : offset / static_cast<int64_t>(length));
}

// Reads or writes one whole record at `offset` of the file open as `fd`,
// and closes it.
int TransferOpen(const std::string& path, int fd, int mode, int64_t offset, void* record,
                 std::size_t length) {
  int ok = Lseek(path, fd, offset, 0) == 1;
  if (ok) {
    ok = mode == kModeRead ? Read(path, fd, record, length) == 1
                           : Write(path, fd, record, length) == 1;
  }
  platform::files().Close(fd);
  return ok;
}

// Reads or writes one whole record at `offset` of the file at `path`.
int TransferRecord(const std::string& path, int mode, int64_t offset, void* record,
                   std::size_t length) {
  const int fd = Open(path, mode);
  if (fd < 0) return 0;
  return TransferOpen(path, fd, mode, offset, record, length);
}

// Like TransferRecord, for a file that must exist: a missing one logs 422.
// The open itself tells a missing file, so no existence test costs every
// transfer another look-up.
int TransferExisting(const std::string& path, int mode, int64_t offset, void* record,
                     std::size_t length) {
  const int fd = OpenExisting(path, mode);
  if (fd < 0) {
    if (DosErrorCode(errno) == kDosNotFound) Log(get_stringx(1, kMsgFileMissing), path);
    return 0;
  }
  return TransferOpen(path, fd, mode, offset, record, length);
}

// The bytes of one USER.LST record that fit the 1024-byte record buffer.
std::size_t UserTransferLength() {
  return static_cast<std::size_t>(std::clamp<int>(syscfg.userreclen, 0, kUserRecSize));
}

int64_t UserOffset(int number) { return int64_t{number} * syscfg.userreclen; }

}  // namespace

std::string DataPath(std::string_view name) {
  std::string path = GetText(syscfg.datadir);
  path += name;
  return path;
}

int ReadConfigDat() {
  if (!FileExist(kConfigName)) {
    Log("Could not find CONFIG.DAT -- please run from main BBS directory!");
    return 0;
  }
  return TransferRecord(kConfigName, kModeRead, 0, &syscfg, sizeof syscfg);
}

int ReadStatusDat() {
  return TransferExisting(DataPath("STATUS.DAT"), kModeRead, 0, &status, sizeof status);
}

int WriteStatusUsers(uint16_t users) {
  const std::string path = DataPath("STATUS.DAT");
  if (!FileExist(path)) {
    Log(get_stringx(1, kMsgFileMissing), path);
    return 0;
  }
  const int fd = Open(path, kModeReadWrite);
  if (fd < 0) return 0;
  // Read and written under the same hold: a node cannot slip a change in
  // between.
  StatusRec now{};
  int ok = Lseek(path, fd, 0, 0) == 1 && Read(path, fd, &now, sizeof now) == 1;
  if (ok && now.users != users) {
    now.users = users;
    ok = Lseek(path, fd, 0, 0) == 1 && Write(path, fd, &now, sizeof now) == 1;
  }
  platform::files().Close(fd);
  if (ok) status = now;
  return ok;
}

int WriteStatusDat() { return WriteStatusUsers(status.users); }

int ReadUserRecord(int UserNumber, UserRec* Users) {
  if (!TransferExisting(USERLST_path, kModeRead, UserOffset(UserNumber), Users,
                        UserTransferLength()))
    return 0;
  fix_user_rec(Users);
  return 1;
}

int WriteUserRecord(int UserNumber, const UserRec* Users) {
  return TransferExisting(USERLST_path, kModeWrite, UserOffset(UserNumber),
                          const_cast<UserRec*>(Users), UserTransferLength());
}

int MergeWriteRecord(const std::string& path, int64_t offset, const RecordFields& fields,
                     const void* before, const void* after, std::size_t length) {
  FieldMerge merge;
  const int ok = MergeWrite(path, offset, fields, before, after, length, &merge);
  if (ok) LogMerge(EntryName(path, offset, length), merge);
  return ok;
}

int MergeWriteHeld(const std::string& path, int fd, int64_t offset, const RecordFields& fields,
                   const void* before, const void* after, std::size_t length) {
  FieldMerge merge;
  const int ok = MergeHeld(path, fd, offset, fields, before, after, length, &merge);
  if (ok) LogMerge(EntryName(path, offset, length), merge);
  return ok;
}

int WriteUserRecordMerged(int UserNumber, const UserRec* before, const UserRec* after) {
  if (UserNumber < 1) return 0;
  FieldMerge merge;
  const int ok = MergeWrite(USERLST_path, UserOffset(UserNumber), UserRecFields(), before, after,
                            UserTransferLength(), &merge);
  if (ok) LogMerge("Account " + std::to_string(UserNumber), merge);
  return ok;
}

int WriteCurrentUser() {
  if (!WriteUserRecordMerged(UserNumber, &UserShown, &User)) return 0;
  UserShown = User;
  return 1;
}

void fix_user_rec(UserRec* Users) {
  TerminateText(Users->name);
  TerminateText(Users->realname);
  TerminateText(Users->callsign);
  TerminateText(Users->phone);
  TerminateText(Users->pw);
  TerminateText(Users->laston);
  TerminateText(Users->note);
  for (auto& macro : Users->macros) TerminateText(macro);
}

std::string ReadLanguages(int LanguageNumber) {
  const std::string path = DataPath("LANGUAGE.DAT");
  const int fd = OpenExisting(path, kModeRead);
  if (fd < 0) {
    if (DosErrorCode(errno) == kDosNotFound) return get_stringx(1, kMsgNoLanguage);
    bye(exit_number::kLanguageDatBroken, get_stringx(1, kMsgLanguageOpen), path);
  }
  platform::Files& files = platform::files();
  const int64_t length = files.Length(fd);
  const int64_t count = length / static_cast<int64_t>(sizeof(LanguageRec));
  if (!Already) {
    if (OkDebug == 1) {
      Debug(get_stringx(1, kMsgLanguageFile), path);
      Debug(get_stringx(1, kMsgLanguageLength), path, length);
      Debug("Size of each record is %d bytes", static_cast<int>(sizeof(LanguageRec)));
      Debug(get_stringx(1, kMsgLanguageCount), count);
    }
    Already = true;
  }
  if (count < 2) {
    files.Close(fd);
    return get_stringx(1, kMsgNoLanguage);
  }
  // A number outside the file's entries has an empty name.
  if (LanguageNumber < 0 || LanguageNumber >= count) {
    files.Close(fd);
    return "";
  }
  if (Lseek(path, fd, int64_t{LanguageNumber} * int64_t{sizeof(LanguageRec)}, 0) != 1) {
    files.Close(fd);
    bye(exit_number::kLanguageDatBroken, get_stringx(1, kMsgLanguageSeek), path);
  }
  LanguageRec language{};
  if (Read(path, fd, &language, sizeof language) != 1) {
    files.Close(fd);
    bye(exit_number::kLanguageDatBroken, get_stringx(1, kMsgLanguageRead), path);
  }
  files.Close(fd);
  return GetText(language.name);
}

void read_qscn(int UserNumber, void* qscn) {
  const int fd = Open(DataPath("USER.QSC"), kModeRead);
  if (fd < 0) return;
  const int64_t position = int64_t{UserNumber} * syscfg.qscn_len;
  const int64_t length = platform::files().Length(fd);
  if (position >= 0 && position + syscfg.qscn_len <= length) {
    if (Lseek(kQscName, fd, position, 0) == 1) Read(kQscName, fd, qscn, syscfg.qscn_len);
  }
  platform::files().Close(fd);
}

void write_qscn(int UserNumber, const void* qscn) {
  const std::string path = DataPath("USER.QSC");
  const int fd = Open(path, kModeWrite);
  if (fd < 0) return;
  const int64_t position = int64_t{UserNumber} * syscfg.qscn_len;
  // The journal keeps the change by the file's path; the reports name it QSC.
  if (Lseek(kQscName, fd, position, 0) == 1 && JournalBeforeWrite(path, fd, qscn, syscfg.qscn_len) == 1) {
    JournalUnhooked journaled;
    Write(kQscName, fd, qscn, syscfg.qscn_len);
  }
  platform::files().Close(fd);
}

void ResetRwGlobals() {
  syscfg = ConfigRec{};
  status = StatusRec{};
  User = UserRec{};
  UserShown = UserRec{};
  UserNumber = 1;
  TotalNumberUsers = 0;
  USERLST_path.clear();
  Already = false;
}
