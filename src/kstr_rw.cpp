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
constexpr int kLanguageError = 10;

// Set once the language file's figures have gone to the debug log.
bool Already = false;

// The fields of a UserRec by offset, to name in the debug log the fields a
// merged write kept from disk.
struct FieldName {
  std::size_t offset;
  std::size_t size;
  const char* name;
};
#define KST_USER_FIELD(f) FieldName{offsetof(UserRec, f), sizeof(UserRec::f), #f}
constexpr FieldName kUserFields[] = {
    KST_USER_FIELD(name), KST_USER_FIELD(realname), KST_USER_FIELD(callsign), KST_USER_FIELD(phone),
    KST_USER_FIELD(dataphone), KST_USER_FIELD(street), KST_USER_FIELD(city), KST_USER_FIELD(state),
    KST_USER_FIELD(countrie), KST_USER_FIELD(zipcode), KST_USER_FIELD(pw), KST_USER_FIELD(laston),
    KST_USER_FIELD(firston), KST_USER_FIELD(note), KST_USER_FIELD(macros), KST_USER_FIELD(sex),
    KST_USER_FIELD(res_char), KST_USER_FIELD(age), KST_USER_FIELD(inact), KST_USER_FIELD(comp_type),
    KST_USER_FIELD(defprot), KST_USER_FIELD(defed), KST_USER_FIELD(screenchars),
    KST_USER_FIELD(screenlines), KST_USER_FIELD(num_extended), KST_USER_FIELD(optional_val),
    KST_USER_FIELD(sl), KST_USER_FIELD(dsl), KST_USER_FIELD(exempt), KST_USER_FIELD(colors),
    KST_USER_FIELD(bwcolors), KST_USER_FIELD(votes), KST_USER_FIELD(illegal),
    KST_USER_FIELD(waiting), KST_USER_FIELD(ontoday), KST_USER_FIELD(month), KST_USER_FIELD(day),
    KST_USER_FIELD(year), KST_USER_FIELD(language), KST_USER_FIELD(cbv), KST_USER_FIELD(res_byte),
    KST_USER_FIELD(homeuser), KST_USER_FIELD(homesys), KST_USER_FIELD(forwardusr),
    KST_USER_FIELD(forwardsys), KST_USER_FIELD(net_num), KST_USER_FIELD(msgpost),
    KST_USER_FIELD(emailsent), KST_USER_FIELD(feedbacksent), KST_USER_FIELD(fsenttoday1),
    KST_USER_FIELD(posttoday), KST_USER_FIELD(etoday), KST_USER_FIELD(ar), KST_USER_FIELD(dar),
    KST_USER_FIELD(restrict), KST_USER_FIELD(ass_pts), KST_USER_FIELD(uploaded),
    KST_USER_FIELD(downloaded), KST_USER_FIELD(lastrate), KST_USER_FIELD(logons),
    KST_USER_FIELD(emailnet), KST_USER_FIELD(postnet), KST_USER_FIELD(deletedposts),
    KST_USER_FIELD(chainsrun), KST_USER_FIELD(gfilesread), KST_USER_FIELD(banktime),
    KST_USER_FIELD(homenet), KST_USER_FIELD(res_short), KST_USER_FIELD(msgread), KST_USER_FIELD(uk),
    KST_USER_FIELD(dk), KST_USER_FIELD(daten), KST_USER_FIELD(sysstatus),
    KST_USER_FIELD(wwiv_regnum), KST_USER_FIELD(filepoints), KST_USER_FIELD(registered),
    KST_USER_FIELD(expires), KST_USER_FIELD(res_long), KST_USER_FIELD(timeontoday),
    KST_USER_FIELD(extratime), KST_USER_FIELD(timeon), KST_USER_FIELD(pos_account),
    KST_USER_FIELD(neg_account), KST_USER_FIELD(gold), KST_USER_FIELD(res_float),
    KST_USER_FIELD(res_gp), KST_USER_FIELD(qwk_max_msgs), KST_USER_FIELD(qwk_max_msgs_per_sub),
    KST_USER_FIELD(qwk_bits),
};
#undef KST_USER_FIELD

// The names of the fields of `fields` that hold a byte flagged in `kept`,
// comma-separated.
std::string FieldsOf(const std::vector<bool>& kept, const FieldName* fields, std::size_t count) {
  std::string names;
  for (std::size_t f = 0; f < count; ++f) {
    const std::size_t end = std::min(fields[f].offset + fields[f].size, kept.size());
    for (std::size_t i = fields[f].offset; i < end; ++i) {
      if (!kept[i]) continue;
      if (!names.empty()) names += ", ";
      names += fields[f].name;
      break;
    }
  }
  return names;
}

// The merged write; `kept` gets a flag for every byte that changed on disk
// since `before` and that the disk's value kept.
// The merge itself, on a file the caller holds as `fd`: the record as it is
// now, with the bytes in which `after` differs from `before` put in.
int MergeHeld(const std::string& path, int fd, int64_t offset, const void* before,
              const void* after, std::size_t length, std::vector<bool>* kept) {
  const auto* was = static_cast<const unsigned char*>(before);
  const auto* now = static_cast<const unsigned char*>(after);
  kept->assign(length, false);
  if (std::equal(was, was + length, now)) return 1;
  std::vector<unsigned char> disk(length);
  if (Lseek(path, fd, offset, 0) != 1 || Read(path, fd, disk.data(), length) != 1) return 0;
  for (std::size_t i = 0; i < length; ++i) {
    if (now[i] != was[i]) {
      disk[i] = now[i];
    } else if (disk[i] != was[i]) {
      (*kept)[i] = true;
    }
  }
  return Lseek(path, fd, offset, 0) == 1 && Write(path, fd, disk.data(), length) == 1;
}

int MergeWrite(const std::string& path, int64_t offset, const void* before, const void* after,
               std::size_t length, std::vector<bool>* kept) {
  if (std::memcmp(before, after, length) == 0) {
    kept->assign(length, false);
    return 1;
  }
  const int fd = Open(path, kModeReadWrite);
  if (fd < 0) return 0;
  // Read and written under the same hold.
  const int ok = MergeHeld(path, fd, offset, before, after, length, kept);
  platform::files().Close(fd);
  return ok;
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

int MergeWriteRecord(const std::string& path, int64_t offset, const void* before,
                     const void* after, std::size_t length) {
  std::vector<bool> kept;
  const int ok = MergeWrite(path, offset, before, after, length, &kept);
  const auto count = std::count(kept.begin(), kept.end(), true);
  if (ok && OkDebug && count > 0) {
    Debug("Merged write of %s at %ld kept %u bytes a node changed", path, static_cast<long>(offset),
          static_cast<unsigned>(count));
  }
  return ok;
}

int MergeWriteHeld(const std::string& path, int fd, int64_t offset, const void* before,
                   const void* after, std::size_t length) {
  std::vector<bool> kept;
  return MergeHeld(path, fd, offset, before, after, length, &kept);
}

int WriteUserRecordMerged(int UserNumber, const UserRec* before, const UserRec* after) {
  if (UserNumber < 1) return 0;
  std::vector<bool> kept;
  const int ok = MergeWrite(USERLST_path, UserOffset(UserNumber), before, after,
                            UserTransferLength(), &kept);
  if (ok && OkDebug) {
    const std::string names = FieldsOf(kept, kUserFields, std::size(kUserFields));
    if (!names.empty()) Debug("Account %d: kept from disk as a node changed them: %s", UserNumber, names);
  }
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
    bye(kLanguageError, get_stringx(1, kMsgLanguageOpen), path);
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
    bye(kLanguageError, get_stringx(1, kMsgLanguageSeek), path);
  }
  LanguageRec language{};
  if (Read(path, fd, &language, sizeof language) != 1) {
    files.Close(fd);
    bye(kLanguageError, get_stringx(1, kMsgLanguageRead), path);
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
