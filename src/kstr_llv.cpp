// The file wrappers.  Each is one platform call (Open: an open and a lock,
// retried while the file is held elsewhere); each failure is logged once by
// its errno and answered with -1.
#include "kstr_llv.h"

#include <cerrno>
#include <string>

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

// One attempt: open, then take the lock.  Returns the handle, or -1 with the
// errno of the step that failed (a lock held elsewhere gives EWOULDBLOCK).
int TryOpen(const std::string& path, int flags, int* error) {
  platform::Files& files = platform::files();
  const int fd = files.Open(path, flags);
  if (fd < 0) {
    *error = errno;
    return -1;
  }
  if (files.LockExclusive(fd) != 0) {
    *error = errno;
    files.Close(fd);
    return -1;
  }
  return fd;
}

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
    fd = TryOpen(name, flags, &error);
    if (fd >= 0) break;
    if (quiet_if_missing && DosErrorCode(error) == kDosNotFound) {
      if (OkDebug == 1) ReportFileError(error, path);
      errno = error;
      return -1;
    }
    // The pause follows every failed attempt, the last one too, so a
    // caller's own retry never comes sooner than 10 ms.
    platform::clock().Pause(kOpenRetryMs);
    if (attempt >= kOpenAttempts || DosErrorCode(error) != kDosAccessDenied) {
      ReportFileError(error, path);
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
  if (platform::files().Read(file_handle, from_what, length) < 0) {
    ReportFileError(errno, file_name);
    return -1;
  }
  return 1;
}

int Write(std::string_view file_name, int file_handle, const void* from_what, std::size_t length) {
  const int64_t stored = platform::files().Write(file_handle, from_what, length);
  if (stored < 0) {
    ReportFileError(errno, file_name);
    return -1;
  }
  if (static_cast<uint64_t>(stored) < length) {
    Log("Short write on %s: %u of %u bytes", file_name, static_cast<uint64_t>(stored),
        static_cast<uint64_t>(length));
    return -1;
  }
  return 1;
}
