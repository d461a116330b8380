// SPDX-License-Identifier: Apache-2.0
// kstr_llv.h -- the file wrappers: Open, Lseek, Read, Write.
//
// Every binary BBS file is opened, positioned, read and written through these
// four.  Open takes the file for exclusive use (an exclusive lock) and retries
// a file held elsewhere 100 times, 10 ms apart.  Every failure is logged as
// one line (ReportFileError, kstr_mne.h) and answered with -1, so callers
// only test for -1.  The wrappers keep no state: callers close the handles
// they opened with platform::files().Close.  The file name argument is used
// only in the error report.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

// Open modes.
inline constexpr int kModeRead = 1;          // read only; the file must exist
inline constexpr int kModeWrite = 2;         // write only; the file must exist
inline constexpr int kModeReadWrite = 3;     // read and write; the file must exist
inline constexpr int kModeTruncate = 4;      // read and write, cut to 0 bytes once locked
inline constexpr int kModeCreate = 5;        // write only, created when missing, never cut

// The retry budget for a file held elsewhere.
inline constexpr int kOpenAttempts = 100;
inline constexpr int kOpenRetryMs = 10;

// Opens `path` in `mode` (1 to 5) for exclusive use.  Returns the handle
// (0 or greater) or -1, the failure logged.  Only a lock held elsewhere is
// retried; so is a file replaced (renamed over) between the open and the
// lock, since the handle must be the file now at `path`.  A refusal of the
// open itself for lack of permission (EACCES, EPERM, EROFS) is logged as
// such at once, and anything but a regular file (a folder, FIFO, device)
// is refused unopened.
int Open(std::string_view path, int mode);

// Open for a file whose absence is no error of the wrappers (its caller
// says what it means): a file that is not there gives -1 at once with errno
// ENOENT or ENOTDIR, logged only in debug mode, as FileExist does.  Every
// other failure is as Open's.  One call instead of FileExist and Open.
int OpenExisting(std::string_view path, int mode);

// Opens `path` for reading without taking it from anyone (no lock, no
// retries): for commands that only read beside a running BBS.  The handle,
// or -1; a missing file (errno ENOENT or ENOTDIR) is logged only in debug
// mode, every other failure always.
int OpenShared(std::string_view path);

// Reads the whole file `path` through a shared open into `bytes`.  1 on
// success, 0 when the file does not exist (`bytes` empty), -1 on any other
// failure (logged; `bytes` empty).
int ReadWholeShared(std::string_view path, std::string* bytes);

// Positions the file: `fromwhere` 0 from the start, 1 from the current
// position, 2 from the end.  1 on success, -1 on failure.  A position beyond
// the end is not a failure.
int32_t Lseek(std::string_view file_name, int file_handle, int64_t offset, int32_t fromwhere);

// Reads `length` bytes into `from_what`.  1 when all of them were read; -1
// on failure, a read that got fewer bytes (at or near the end of the file)
// included, which is logged as "Short read on ...": its buffer is not to be
// used.  Callers that may ask past the end measure the file first.
int Read(std::string_view file_name, int file_handle, void* from_what, std::size_t length);

// Writes `length` bytes.  1 when all were stored; -1 on an error or a short
// write, which is logged as "Short write on ...".
int Write(std::string_view file_name, int file_handle, const void* from_what, std::size_t length);

// Cuts or extends the file to `length` bytes (journaled like a write).  1 on
// success, -1 on failure (logged).
int TruncateFile(std::string_view file_name, int file_handle, int64_t length);

// Replaces the whole file `path` with `length` bytes of `data`, beside
// programs that may be reading or writing it.  The old file is held for
// exclusive use throughout.  The new content goes to a temporary file in the
// same folder, written whole and synced, and takes the old file's mode, owner
// and group; it is then renamed over the old one.  Where owner or group cannot
// be given (the editor is neither root nor the owner), the old file keeps its
// inode, and with it owner, group and mode: the complete, synced content is
// copied over it in place under the hold.  A missing old file is simply
// created.  Where `path` is a symbolic link (or a chain of them), the file it
// points to is replaced, in its own folder, and the link stays a link.  1 on success.  On any failure (logged) the result is 0, the
// temporary file is removed and the old file is left whole; only a failure
// in the middle of the in-place copy, after the old file's own space was
// found, can leave it part new, and then the temporary file is kept with the
// whole new content and the log names it.
int ReplaceWholeFile(const std::string& path, const void* data, std::size_t length);

// What the last failed replacement could not do, for its caller's message.
struct ReplaceFailure {
  bool opened = false;  // the old file was opened (or was not there): a later step failed
  std::string what;     // "KST.$$$ could not be written: No space left on device"
};
const ReplaceFailure& LastReplaceFailure();

// The same for a new content made from the old one (a link followed alike):
// the existing file `path` is read and replaced under one hold, so nothing another opener writes in
// between is lost.  `change` gets the old bytes and answers 1 with the new
// content in `replacement`, 0 to leave the file as it is, or -1 to give up.
// 1 when the file was replaced or left as it is; 0 on any failure (logged),
// the old file whole.
int ReplaceWholeFileFrom(const std::string& path,
                         const std::function<int(const std::string& old, std::string* replacement)>& change);

// ---- Reports ------------------------------------------------------------------
//
// A text report the SysOp names (a listing, the duplicate report).  It never
// replaces a file the BBS or the editor uses; it is written to a temporary
// file beside it (its name with ".$$$" added), created readable and writable
// by its owner alone (0600), and takes the report's name only when whole, so
// a failed report leaves what stood there before.
struct ReportFile {
  std::string path;     // the report's name, as given
  std::string temp;     // the file written meanwhile
  int stream = -1;
  std::string failure;  // the first failure: the report's name and the reason
};

// True when `path` is an existing file the BBS or the editor uses, judged by
// device and inode (a second spelling or a link is caught too): CONFIG.DAT,
// every file of the data folder and of the mail store, the settings, the
// log, the catalogue, the manual, the pick lists, the journal.
bool IsBbsFile(const std::string& path);

// The identities of those files, collected once for a run of reports (a
// file per account) instead of once per report.
struct BbsFileSet {
  std::set<std::pair<uint64_t, uint64_t>> files;  // device, inode
  bool Holds(const std::string& path) const;
};
BbsFileSet CollectBbsFiles();

// Starts the report `path`; with `append` the old report's bytes come first.
// 1 when it can be written; -1 when `path` is a file of the BBS or the
// editor (refused, logged); 0 when the temporary file could not be made.
// `failure` then says why.
int OpenReport(ReportFile* report, const std::string& path, bool append,
               const BbsFileSet* known = nullptr);
// Writes more of the report; false once anything failed (logged).
bool WriteReport(ReportFile* report, std::string_view text);
// Puts the report in place.  False, with `failure` set and the temporary
// file removed, when any write failed or it could not be put there.
bool FinishReport(ReportFile* report);
// Gives the report up: the temporary file goes, the old file stays.
void DropReport(ReportFile* report);
