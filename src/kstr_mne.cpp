// SPDX-License-Identifier: Apache-2.0
// Small utilities, files side: the existence test, the logging of system
// errors by their DOS condition, the file-sharing check, and reading a
// typed number.  Shows nothing
// on the screen; every report goes to the log.
#include "kstr_mne.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <set>

#include "kstr_ldb.h"
#include "kstr_wwv.h"
#include "platform/dospath.h"
#include "platform/platform.h"

namespace {

// One DOS condition: its catalogue text, and whether the text takes the name.
struct Condition {
  int code;
  int message;
  bool with_name;
};

constexpr Condition kConditions[] = {
    {kDosNotFound, 364, true},        {kDosNoMemory, 365, true},
    {kDosEnvTooLong, 366, false},     {kDosBadExecutable, 367, false},
    {kDosAccessDenied, 368, true},    {kDosTooManyOpen, 369, false},
    {kDosBadAccessCode, 370, false},  {kDosBadHandle, 371, false},
    {kDosInvalidArgument, 372, false},
};

constexpr int kMsgShareInstalled = 376;

// The program's own files already taken from the installation this run, so
// the log says it once per file.
std::set<std::string> g_installed_announced;

// Puts errno back as it was when it goes out of scope.
struct ErrnoKept {
  int saved = errno;
  ~ErrnoKept() { errno = saved; }
};

}  // namespace

std::string InstalledProgramFile(std::string_view FileName) {
  const std::string dir = platform::processes().InstalledDataDir();
  if (dir.empty()) return "";
  const std::string path = dir + "/" + std::string(FileName);
  return platform::files().Stat(path, nullptr) == 0 ? path : "";
}

std::string ProgramFile(std::string_view FileName) {
  const std::string name(FileName);
  if (platform::files().Stat(name, nullptr) == 0) return name;
  // Only a file that is not there is looked for elsewhere; one that cannot
  // be looked at fails where it is used, as any other.
  if (errno != ENOENT && errno != ENOTDIR) return name;
  const std::string installed = InstalledProgramFile(name);
  if (!installed.empty()) NoteInstalledProgramFile(name, installed);
  return installed.empty() ? name : installed;
}

void NoteInstalledProgramFile(std::string_view FileName, std::string_view Path) {
  if (g_installed_announced.insert(std::string(FileName)).second) {
    Log("%s is not in this folder: using the installed %s", FileName, Path);
  }
}

void ResetMneGlobals() { g_installed_announced.clear(); }

namespace {

bool IsProgramFile(const std::string& path) {
  platform::FileInfo info;
  return platform::files().Stat(path, &info) == 0 && !info.is_dir && (info.mode & 0111) != 0;
}

}  // namespace

std::string FindProgram(std::string_view name) {
  const std::string path = platform::processes().GetEnv("PATH").value_or("/usr/bin:/bin");
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    const std::string dir = end > start ? path.substr(start, end - start) : ".";
    if (!dir.empty() && dir[0] == '/') {
      const std::string found = platform::MapDosPath(dir + "/" + std::string(name));
      if (IsProgramFile(found)) return found;
    }
    start = end + 1;
  }
  const std::string local = platform::MapDosPath(platform::processes().CurrentDir() + "/" + std::string(name));
  return IsProgramFile(local) ? local : "";
}

bool CommandCanRun(std::string_view command_line) {
  const std::size_t first = command_line.find_first_not_of(" \t");
  if (first == std::string_view::npos) return false;
  const std::size_t end = command_line.find_first_of(" \t", first);
  const std::string word(command_line.substr(first, end == std::string_view::npos ? end : end - first));
  if (word.find_first_of("/\\:") == std::string::npos) return !FindProgram(word).empty();
  return IsProgramFile(platform::MapDosPath(word));
}

int FileExist(std::string_view FileName) {
  if (platform::files().Stat(std::string(FileName), nullptr) == 0) return 1;
  const int error = errno;
  // Only these mean the file is not there; any other failure (EIO, ENOMEM,
  // EOVERFLOW, EACCES on the folder) says nothing about it.
  if (error == ENOENT || error == ENOTDIR) {
    if (OkDebug == 1) ReportFileError(error, FileName);
    return 0;
  }
  Log("Could not look at %s: %s", FileName, std::strerror(error));
  errno = error;
  return -1;
}

void SystemError(int Error, std::string_view File) {
  for (const Condition& c : kConditions) {
    if (c.code != Error) continue;
    if (c.with_name) {
      Log(get_stringx(1, c.message), File);
    } else {
      Log(get_stringx(1, c.message));
    }
    return;
  }
}

int DosErrorCode(int errnum) {
  switch (errnum) {
    case ENOENT:
    case ENOTDIR:
      return kDosNotFound;
    case ENOMEM:
      return kDosNoMemory;
    case E2BIG:
      return kDosEnvTooLong;
    case ENOEXEC:
      return kDosBadExecutable;
    case EACCES:
    case EPERM:
    case EWOULDBLOCK:
      return kDosAccessDenied;
    case EMFILE:
    case ENFILE:
      return kDosTooManyOpen;
    case EBADF:
      return kDosBadHandle;
    case EINVAL:
      return kDosInvalidArgument;
    default:
      return 0;
  }
}

bool IsDataLossError(int errnum) {
  return errnum == ENOSPC || errnum == EDQUOT || errnum == EFBIG || errnum == EIO ||
         errnum == EROFS;
}

void ReportFileError(int errnum, std::string_view File) {
  // The caller may still want the reason after the log line is written.
  const ErrnoKept kept;
  // A condition the DOS table does not know still leaves its reason in the
  // log: a SysOp told "see the log" must find it there.
  if (IsDataLossError(errnum) || DosErrorCode(errnum) == 0) {
    Log("File error on %s: %s", File, std::strerror(errnum));
  } else {
    SystemError(DosErrorCode(errnum), File);
  }
}

int share_installed() {
  // The exclusive lock every Open takes is always available on Linux.
  Log(get_stringx(1, kMsgShareInstalled));
  return 1;
}

bool StartDosemu2Sharing(std::string_view drive_root, std::string* reason) {
  if (drive_root.empty()) return true;
  platform::Files::Dosemu2Sharing sharing;
  sharing.drive_root = std::string(drive_root);
  sharing.lock_base = platform::processes().GetEnv("KST_DOSEMU2_LOCKS").value_or(platform::DefaultDosemu2LockBase());
  std::string why;
  if (platform::files().ShareWithDosemu2(&sharing, &why) != 0) {
    *reason = "dosemu2 file sharing refused: " + why + " -- the nodes would not see the editor.";
    Log("%s", *reason);
    return false;
  }
  Log("dosemu2 file sharing on for the drive root %s: lock folders under %s (dosemu2_sh, dosemu2_ex) "
      "and OFD byte locks at 0x100000000 + k, with a whole-file OFD write lock",
      sharing.drive_root, sharing.lock_base);
  return true;
}

void StopDosemu2Sharing() { platform::files().ShareWithDosemu2(nullptr, nullptr); }

bool HeldByDosNode(std::string_view path) { return platform::files().HeldByDosNode(std::string(path)); }

int32_t AtoiValue(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int64_t value = 0;
  constexpr int64_t kLimit = int64_t{std::numeric_limits<int32_t>::max()} + 1;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = std::min(value * 10 + (text[i] - '0'), kLimit);
  }
  if (negative) return static_cast<int32_t>(-value);
  return static_cast<int32_t>(std::min<int64_t>(value, std::numeric_limits<int32_t>::max()));
}
