// SPDX-License-Identifier: Apache-2.0
// The file wrappers.  Each is one platform call (Open: an open and a lock,
// retried while the file is held elsewhere); each failure is logged once by
// its errno and answered with -1.
#include "kstr_llv.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <string>

#include "kstr_jnl.h"
#include "kstr_ldb.h"
#include "kstr_mne.h"
#include "platform/platform.h"

namespace {

// The platform flags of an open mode; 0 for a mode that does not exist.
int FlagsOf(int mode) {
  switch (mode) {
    case kModeRead:
      return platform::kOpenRead;
    case kModeWrite:
      return platform::kOpenWrite;
    case kModeReadWrite:
    case kModeTruncate:
      return platform::kOpenRead | platform::kOpenWrite;
    case kModeCreate:
      return platform::kOpenWrite | platform::kOpenCreate;
    default:
      return 0;
  }
}

// How one attempt ended.
enum class Attempt {
  kOpened,
  kAgain,       // held elsewhere, or replaced meanwhile: try again
  kRefused,     // not a regular file (logged)
  kFailed,      // `error` tells why
};

// kOpened when the file at `path` is still the file locked (`held`), kAgain
// when it is not: a whole-file replacement renames a new file over the old
// one while holding the old one's lock, and whoever waited for that lock
// would then hold a removed file.  A path that is gone is not the same file
// either.
Attempt CheckSameFile(const std::string& path, const platform::FileInfo& held, int* error) {
  platform::FileInfo now;
  if (platform::files().Stat(path, &now) != 0) {
    *error = errno;
    if (*error == ENOENT || *error == ENOTDIR) return Attempt::kAgain;
    return Attempt::kFailed;
  }
  return now.device == held.device && now.inode == held.inode ? Attempt::kOpened : Attempt::kAgain;
}

// One attempt: open, take the lock, and check what was locked.
Attempt TryOpen(const std::string& path, int flags, int* fd, int* error) {
  platform::Files& files = platform::files();
  *fd = files.Open(path, flags);
  if (*fd < 0) {
    *error = errno;
    return Attempt::kFailed;
  }
  platform::FileInfo held;
  Attempt result = Attempt::kOpened;
  if (files.StatOpen(*fd, &held) != 0) {
    *error = errno;
    result = Attempt::kFailed;
  } else if (!held.is_regular) {
    // Records are read from plain files only: a FIFO would wait for a
    // writer and a device never ends.
    Log("%s is not a regular file; it is not opened.", path);
    result = Attempt::kRefused;
  } else if (files.LockExclusive(*fd) != 0) {
    *error = errno;
    result = DosErrorCode(*error) == kDosAccessDenied ? Attempt::kAgain : Attempt::kFailed;
  } else {
    result = CheckSameFile(path, held, error);
    if (result == Attempt::kAgain) *error = EWOULDBLOCK;
  }
  if (result != Attempt::kOpened) {
    files.Close(*fd);
    *fd = -1;
  }
  return result;
}

// A failure of the open itself that no wait mends: the file or folder
// does not let this user in, or the disk is read-only.
bool IsPermissionError(int error) { return error == EACCES || error == EPERM || error == EROFS; }

// Open, and OpenExisting when `quiet_if_missing`.
int OpenFor(std::string_view path, int mode, bool quiet_if_missing) {
  const int flags = FlagsOf(mode);
  if (flags == 0) {
    ReportFileError(EINVAL, path);
    return -1;
  }
  const std::string name(path);
  int error = 0;
  int fd = -1;
  for (int attempt = 1;; ++attempt) {
    const Attempt result = TryOpen(name, flags, &fd, &error);
    if (result == Attempt::kOpened) break;
    if (result == Attempt::kFailed && quiet_if_missing && DosErrorCode(error) == kDosNotFound) {
      if (OkDebug == 1) ReportFileError(error, path);
      errno = error;
      return -1;
    }
    // The pause follows every failed attempt, the last one too, so a
    // caller's own retry never comes sooner than 10 ms.
    platform::clock().Pause(kOpenRetryMs);
    if (result == Attempt::kRefused) {
      errno = EINVAL;
      return -1;
    }
    if (result == Attempt::kFailed && IsPermissionError(error)) {
      Log("No permission to open %s: %s", path, std::strerror(error));
      errno = error;
      return -1;
    }
    if (attempt >= kOpenAttempts || result == Attempt::kFailed) {
      ReportFileError(error, path);
      errno = error;
      return -1;
    }
  }
  // Mode 4 cuts the file only once it is ours.
  if (mode == kModeTruncate && platform::files().Truncate(fd, 0) != 0) {
    error = errno;
    platform::files().Close(fd);
    ReportFileError(error, path);
    return -1;
  }
  return fd;
}

}  // namespace

int Open(std::string_view path, int mode) { return OpenFor(path, mode, false); }

int OpenExisting(std::string_view path, int mode) { return OpenFor(path, mode, true); }

int32_t Lseek(std::string_view file_name, int file_handle, int64_t offset, int32_t fromwhere) {
  if (platform::files().Seek(file_handle, offset, fromwhere) < 0) {
    ReportFileError(errno, file_name);
    return -1;
  }
  return 1;
}

int Read(std::string_view file_name, int file_handle, void* from_what, std::size_t length) {
  const int64_t got = platform::files().Read(file_handle, from_what, length);
  if (got < 0) {
    ReportFileError(errno, file_name);
    return -1;
  }
  // Fewer bytes than asked (a file that shrank, a record past the end) is
  // a failed read: the buffer does not hold what the caller asked for.
  if (static_cast<uint64_t>(got) < length) {
    Log("Short read on %s: %u of %u bytes", file_name, static_cast<uint64_t>(got),
        static_cast<uint64_t>(length));
    return -1;
  }
  return 1;
}

int Write(std::string_view file_name, int file_handle, const void* from_what, std::size_t length) {
  // Write-ahead: what the write changes is in the journal, synced, first.
  if (JournalBeforeWrite(file_name, file_handle, from_what, length) != 1) {
    Log("Not written to %s: the journal %s could not take the change.", file_name, kJournalName);
    return -1;
  }
  const int64_t stored = platform::files().Write(file_handle, from_what, length);
  if (stored < 0) {
    ReportFileError(errno, file_name);
    return -1;
  }
  if (static_cast<uint64_t>(stored) < length) {
    Log("Short write on %s: %u of %u bytes", file_name, static_cast<uint64_t>(stored),
        static_cast<uint64_t>(length));
    errno = 0;  // no reason is known beyond the count
    return -1;
  }
  return 1;
}

// ---- Replacing a whole file ----------------------------------------------------

namespace {

// The temporary file of a replacement: the same name with this extension,
// in the same folder (so the rename never crosses file systems).
constexpr char kTempExtension[] = ".$$$";

std::string TempPathFor(const std::string& path) {
  const std::size_t name_start = path.find_last_of("\\/:");
  const std::size_t dot = path.rfind('.');
  const bool has_extension =
      dot != std::string::npos && (name_start == std::string::npos || dot > name_start);
  return (has_extension ? path.substr(0, dot) : path) + kTempExtension;
}

ReplaceFailure g_replace_failure;

// Notes what the replacement could not do, with the system's reason when
// there is one (a short write has none).
void NoteFailure(const std::string& file, const char* verb, int error) {
  g_replace_failure.what = file + " could not be " + verb;
  if (error != 0) g_replace_failure.what += std::string(": ") + std::strerror(error);
}

// True when a call of the files seam worked; otherwise logs its failure.
bool Worked(int result, std::string_view file) {
  if (result == 0) return true;
  ReportFileError(errno, file);
  return false;
}

// How the new content can take the old file's place.
enum class Attributes { kGiven, kNotGiven };

// Writes the temporary file whole, gives it the old file's attributes where
// there is an old file, syncs it and lets it go.  False on any failure.
// `made` tells whether the file was ours to remove: one that cannot be
// opened may be another program's.
bool WriteTemporary(const std::string& temp, const std::string& path, bool old_exists,
                    const void* data, std::size_t length, bool* made, Attributes* attributes) {
  platform::Files& files = platform::files();
  // Mode 5 creates the file, or opens a stale one left by a crash, which is
  // cut only once the lock is held.
  const int fd = Open(temp, kModeCreate);
  *made = fd >= 0;
  if (fd < 0) {
    NoteFailure(temp, "opened", errno);
    return false;
  }
  bool ok = Worked(files.Truncate(fd, 0), temp) &&
            (length == 0 || Write(temp, fd, data, length) == 1);
  *attributes = Attributes::kGiven;
  // Owner and group first (giving them may clear set-id bits), then the
  // mode; where they cannot all be given the old inode is kept instead.
  if (ok && old_exists && files.CopyAttributes(path, fd) != 0) *attributes = Attributes::kNotGiven;
  ok = ok && Worked(files.Sync(fd), temp);
  if (!ok) NoteFailure(temp, "written", errno);
  const bool closed = Worked(files.Close(fd), temp);
  if (ok && !closed) NoteFailure(temp, "written", errno);
  return closed && ok;
}

// Copies the new content over the old file in place, on `old_fd`, which
// holds the lock.  What lies beyond the old end is written first: where the
// disk has no room for it the old file is cut back to its length, whole.
// 0 when done; 1 when it failed with the old file whole; 2 when it failed
// with the old file part new.
int CopyInPlace(const std::string& path, int old_fd, const void* data, std::size_t length) {
  platform::Files& files = platform::files();
  const int64_t old_length = files.Length(old_fd);
  if (old_length < 0) {
    ReportFileError(errno, path);
    return 1;
  }
  const auto* bytes = static_cast<const unsigned char*>(data);
  const std::size_t head = static_cast<std::size_t>(std::min<int64_t>(old_length, int64_t(length)));
  if (length > head) {
    if (Lseek(path, old_fd, int64_t(head), 0) != 1 ||
        Write(path, old_fd, bytes + head, length - head) != 1) {
      files.Truncate(old_fd, old_length);
      return 1;
    }
  }
  const bool ok = (head == 0 || (Lseek(path, old_fd, 0, 0) == 1 &&
                                 Write(path, old_fd, bytes, head) == 1)) &&
                  Worked(files.Truncate(old_fd, int64_t(length)), path) &&
                  Worked(files.Sync(old_fd), path);
  return ok ? 0 : 2;
}

}  // namespace

namespace {

// The replacement itself, with the old file (when it exists) held as
// `old_fd` by the caller.
int ReplaceHeld(const std::string& path, bool old_exists, int old_fd, const void* data,
                std::size_t length) {
  platform::Files& files = platform::files();
  const std::string temp = TempPathFor(path);
  bool made = false;
  Attributes attributes = Attributes::kGiven;
  int result = 0;
  if (WriteTemporary(temp, path, old_exists, data, length, &made, &attributes)) {
    if (attributes == Attributes::kGiven) {
      result = Worked(files.Rename(temp, path), path) ? 1 : 0;
      if (result == 0) NoteFailure(path, "replaced", errno);
    } else {
      const int copied = CopyInPlace(path, old_fd, data, length);
      if (copied != 0) NoteFailure(path, "written", errno);
      if (copied == 0) {
        result = 1;
      } else if (copied == 2) {
        // The old file is part new: the temporary file holds the whole new
        // content, so it is kept for the SysOp.
        Log("%s was left part written; its new content is in %s", path, temp);
        made = false;
      }
    }
  }
  if (result != 1 || attributes == Attributes::kNotGiven) {
    if (made) files.Remove(temp);
  }
  return result;
}

}  // namespace

namespace {

// Journals a whole-file replacement with the old content read under the
// hold `old_fd` (-1: no old file).  False when the journal refused it.
bool JournalOldContent(const std::string& path, int old_fd, const void* data, std::size_t length) {
  if (!JournalRunning()) return true;
  std::string old;
  if (old_fd >= 0) {
    const int64_t size = platform::files().Length(old_fd);
    if (size < 0) {
      ReportFileError(errno, path);
      return false;
    }
    old.assign(static_cast<std::size_t>(size), '\0');
    if (size > 0 && (Lseek(path, old_fd, 0, 0) != 1 || Read(path, old_fd, old.data(), old.size()) != 1)) {
      return false;
    }
  }
  return JournalBeforeReplace(path, old, std::string(static_cast<const char*>(data), length)) == 1;
}

}  // namespace

namespace {

// The file a replacement of `name` replaces: where `name` is a symbolic link,
// the file it points to (the rename goes over that file, in its own folder,
// and the link stays as it was).  False, logged, when the link cannot be
// followed.
bool FileBehindLinks(const std::string& name, std::string* path) {
  if (platform::files().LinkTarget(name, path) == 0) return true;
  const int error = errno;
  ReportFileError(error, name);
  NoteFailure(name, "followed", error);
  return false;
}

}  // namespace

const ReplaceFailure& LastReplaceFailure() { return g_replace_failure; }

int ReplaceWholeFile(const std::string& name, const void* data, std::size_t length) {
  platform::Files& files = platform::files();
  g_replace_failure = ReplaceFailure{};
  std::string path;
  if (!FileBehindLinks(name, &path)) return 0;
  const bool old_exists = files.Stat(path, nullptr) == 0;
  // The old file is ours for the whole replacement: no other opener sees it
  // half replaced, and none writes to it meanwhile.
  const int old_fd = old_exists ? Open(path, kModeReadWrite) : -1;
  if (old_exists && old_fd < 0) {
    NoteFailure(path, "opened", errno);
    return 0;
  }
  g_replace_failure.opened = true;
  if (!JournalOldContent(path, old_fd, data, length)) {
    if (old_fd >= 0) files.Close(old_fd);
    return 0;
  }
  JournalUnhooked journaled;
  const int result = ReplaceHeld(path, old_exists, old_fd, data, length);
  if (old_fd >= 0) files.Close(old_fd);
  return result;
}

int ReplaceWholeFileFrom(const std::string& name,
                         const std::function<int(const std::string& old, std::string* replacement)>& change) {
  platform::Files& files = platform::files();
  g_replace_failure = ReplaceFailure{};
  std::string path;
  if (!FileBehindLinks(name, &path)) return 0;
  // Read and replaced under one hold: what a node adds between the two
  // cannot be lost.
  const int old_fd = Open(path, kModeReadWrite);
  if (old_fd < 0) {
    NoteFailure(path, "opened", errno);
    return 0;
  }
  g_replace_failure.opened = true;
  const int64_t length = files.Length(old_fd);
  if (length < 0) ReportFileError(errno, path);
  std::string old(length > 0 ? static_cast<std::size_t>(length) : 0, '\0');
  int result = 0;
  if (length >= 0 &&
      (old.empty() || (Lseek(path, old_fd, 0, 0) == 1 && Read(path, old_fd, old.data(), old.size()) == 1))) {
    std::string replacement;
    const int decided = change(old, &replacement);
    if (decided == 0) result = 1;
    if (decided > 0 && JournalBeforeReplace(path, old, replacement) == 1) {
      JournalUnhooked journaled;
      result = ReplaceHeld(path, true, old_fd, replacement.data(), replacement.size());
    }
  }
  files.Close(old_fd);
  return result;
}

int TruncateFile(std::string_view file_name, int file_handle, int64_t length) {
  if (JournalBeforeTruncate(file_name, file_handle, length) != 1 ||
      platform::files().Truncate(file_handle, length) != 0) {
    ReportFileError(errno, file_name);
    return -1;
  }
  return 1;
}

int OpenShared(std::string_view path) {
  const std::string name(path);
  const int fd = platform::files().Open(name, platform::kOpenRead);
  if (fd >= 0) return fd;
  const int error = errno;
  if (DosErrorCode(error) != kDosNotFound || OkDebug == 1) ReportFileError(error, path);
  errno = error;
  return -1;
}

int ReadWholeShared(std::string_view path, std::string* bytes) {
  bytes->clear();
  const int fd = OpenShared(path);
  if (fd < 0) return DosErrorCode(errno) == kDosNotFound ? 0 : -1;
  platform::Files& files = platform::files();
  const int64_t length = files.Length(fd);
  int result = 1;
  if (length < 0) {
    ReportFileError(errno, path);
    result = -1;
  } else {
    bytes->resize(static_cast<std::size_t>(length));
    if (length > 0 && Read(path, fd, bytes->data(), bytes->size()) != 1) result = -1;
  }
  files.Close(fd);
  if (result != 1) bytes->clear();
  return result;
}
