// SPDX-License-Identifier: Apache-2.0
// Account look-up and plausibility checks.
//
// FindUser reads NAMES.LST (never USER.LST) and asks on row 24; CheckUser
// only measures USER.LST, without a lock, so it works while the BBS holds the
// file; CheckPhone and CheckPasswords speak on row 23.  None of them writes a
// file.
#include "kstr_chk.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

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
constexpr int kMsgPhoneForm = 343;        // shown: the phone is not ###-###-####
constexpr int kMsgPhoneRefused = 344;     // extended log: the refused phone
constexpr int kMsgSamePasswords = 345;    // confirm: both passwords are the same
constexpr int kMsgPartialMatch = 346;     // confirm: the handle found
constexpr int kMsgUserLstMissing = 347;   // USER.LST cannot be opened; the path
constexpr int kMsgUserLstLength = 348;    // debug: path and length
constexpr int kMsgRecordLength = 349;     // debug: record length
constexpr int kMsgAccountCount = 350;     // debug: path and account count


// Prompt rows and the colours of their texts ("^Cl" light red, "^Co" white).
constexpr int kQuestionRow = 24;
constexpr int kQuestionBlankWidth = 80;
constexpr char kMatchColour[] = "\x03l";
constexpr char kWarningColour[] = "\x03o";

// ###-###-####: twelve characters with hyphens at positions 3 and 7.
constexpr std::size_t kPhoneLength = 12;
constexpr std::size_t kPhoneHyphens[] = {3, 7};

bool HasLetter(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  });
}


// The first `status.users` entries of NAMES.LST, as far as the file holds
// them.  False when the file cannot be read (or measured).
bool ReadIndex(const std::string& path, int fd, std::vector<SmallRec>* entries) {
  const int64_t length = platform::files().Length(fd);
  if (length < 0) {
    ReportFileError(errno, path);
    return false;
  }
  const int64_t in_file = length / static_cast<int64_t>(sizeof(SmallRec));
  entries->resize(static_cast<std::size_t>(std::min<int64_t>(status.users, in_file)));
  if (entries->empty()) return true;
  return Lseek(path, fd, 0, 0) == 1 &&
         Read(path, fd, entries->data(), entries->size() * sizeof(SmallRec)) == 1;
}

// Offers one handle that contains the text looked for: 1 yes, 0 no, -1
// when Q or ESC ends the offers.
int ConfirmMatch(const std::string& name) {
  print(1, kQuestionRow, kMatchColour + std::string(get_stringx(1, kMsgPartialMatch)), name);
  const int answer = YesNoOrQuit();
  Cover_Up(1, kQuestionRow, kQuestionBlankWidth, 0);
  return answer;
}

}  // namespace

int AccountsIn(int64_t length) {
  if (syscfg.userreclen <= 0) return 0;
  return static_cast<int>(std::clamp<int64_t>(length / syscfg.userreclen - 1, 0, kMaxAccounts));
}

int32_t FindUser(std::string_view UserName, int Exact) {
  const std::string path = DataPath("NAMES.LST");
  const int fd = Open(path, kModeRead);
  if (fd < 0) return -1;
  if (!HasLetter(UserName)) {
    platform::files().Close(fd);
    return AtoiValue(UserName);
  }
  // The index is read whole and let go before any question is asked, so the
  // BBS is not kept from NAMES.LST while the SysOp thinks.
  std::vector<SmallRec> entries;
  const bool read = ReadIndex(path, fd, &entries);
  platform::files().Close(fd);
  if (!read) return -1;
  for (const SmallRec& entry : entries) {
    const std::string name = GetText(entry.name);
    if (Exact != 0) {
      if (name == UserName) return entry.number;
    } else if (name.find(UserName) != std::string::npos) {
      const int answer = ConfirmMatch(name);
      if (answer > 0) return entry.number;
      if (answer < 0) return 0;  // nothing chosen: the account stays
    }
  }
  return 0;
}

int CheckUser() {
  platform::Files& files = platform::files();
  // A plain open that shares the file: the BBS may hold USER.LST right now.
  const int fd = files.Open(USERLST_path, platform::kOpenRead);
  if (fd < 0) bye(exit_number::kUserLstUnreadable, get_stringx(1, kMsgUserLstMissing), USERLST_path);
  // Accounts are records of a plain file: a FIFO or device is no USER.LST.
  platform::FileInfo info;
  const bool looked = files.StatOpen(fd, &info) == 0;
  if (!looked || !info.is_regular) {
    if (!looked) {
      ReportFileError(errno, USERLST_path);
    } else {
      Log("%s is not a regular file; it is not opened.", USERLST_path);
    }
    files.Close(fd);
    bye(exit_number::kUserLstUnreadable, get_stringx(1, kMsgUserLstMissing), USERLST_path);
  }
  // A length that cannot be told would count no accounts at all: the file
  // is as unusable as one that cannot be opened.
  const int64_t length = files.Length(fd);
  if (length < 0) {
    ReportFileError(errno, USERLST_path);
    files.Close(fd);
    bye(exit_number::kUserLstUnreadable, get_stringx(1, kMsgUserLstMissing), USERLST_path);
  }
  if (OkDebug) Debug(get_stringx(1, kMsgUserLstLength), USERLST_path, static_cast<long>(length));
  const int accounts = AccountsIn(length);
  files.Close(fd);
  if (OkDebug) {
    Debug(get_stringx(1, kMsgRecordLength), static_cast<int>(syscfg.userreclen));
    Debug(get_stringx(1, kMsgAccountCount), USERLST_path, static_cast<unsigned>(accounts));
  }
  return accounts;
}

int CheckPhone(std::string_view PhoneNumber) {
  if ((syscfg.sysconfig & kSysconfigFreePhone) != 0) return 1;
  const bool form = PhoneNumber.size() == kPhoneLength &&
                    std::all_of(std::begin(kPhoneHyphens), std::end(kPhoneHyphens),
                                [&](std::size_t at) { return PhoneNumber[at] == '-'; });
  if (form) return 1;
  // The refusal replaces the prompt on its row.
  Cover_Up(1, kPromptRow, kQuestionBlankWidth, 0);
  print(1, kPromptRow, get_stringx(1, kMsgPhoneForm));
  WaitForKey();
  ELog(get_stringx(1, kMsgPhoneRefused), std::string(PhoneNumber));
  return 0;
}

int CheckPasswords(std::string_view PU, std::string_view BUP) {
  if (PU != BUP) return 1;
  Cover_Up(1, kPromptRow, kQuestionBlankWidth, 0);
  print(1, kPromptRow, kWarningColour + std::string(get_stringx(1, kMsgSamePasswords)));
  return YesNo();
}
