// SPDX-License-Identifier: Apache-2.0
// Test doubles for the platform seam.
#include "platform/doubles.h"

#include <algorithm>
#include <cctype>
#include <cerrno>

namespace platform {
namespace {

// Folds a path to one spelling, so "DATA\Users.DAT" and "data/users.dat" both become
// "data/users.dat".
std::string Normal(std::string_view path) {
  std::string out(path);
  for (char& c : out) {
    c = c == '\\' ? '/' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return out;
}

// A plain suffix test that knows nothing of folder borders: "user.dat" also matches
// "data/newuser.dat", while "/user.dat" does not. An empty `name` matches every path.
bool EndsWith(const std::string& path, const std::string& name) {
  const std::string p = Normal(path), n = Normal(name);
  return p.size() >= n.size() && p.compare(p.size() - n.size(), n.size(), n) == 0;
}

}  // namespace

// `n` must be 1 or more: a countdown of 0 marks a plan as matched by name, and the empty name
// stored here would then match every path.
void FaultFiles::FailNth(Op op, int n, int error) { plans_.push_back({op, n, "", error}); }

// The countdown of 0 makes this a by-name plan, which is not used up when it fires and stays until
// Clear().
void FaultFiles::FailFile(Op op, const std::string& name, int error) {
  plans_.push_back({op, 0, name, error});
}

void FaultFiles::ShortWrite(const std::string& name, std::size_t bytes) {
  short_writes_[name] = bytes;
}

// The paths of open descriptors and streams are kept, because files opened before the call must
// still match plans and hooks added after it.
void FaultFiles::Clear() {
  plans_.clear();
  hooks_.clear();
  short_writes_.clear();
  calls_.clear();
}

int FaultFiles::Calls(Op op) const {
  auto it = calls_.find(op);
  return it == calls_.end() ? 0 : it->second;
}

void FaultFiles::BeforeCall(Op op, const std::string& name, std::function<void()> hook) {
  hooks_.push_back({op, name, std::move(hook)});
}

// The gate the forwarding calls pass before they touch `base_`. The call is counted first, so
// failed calls count too; then the matching hooks run, in the order added, even when a plan goes
// on to fail the call. A hook must not add hooks or call Clear(), since the loop is still walking
// `hooks_`.
bool FaultFiles::ShouldFail(Op op, const std::string& path) {
  ++calls_[op];
  for (const Hook& hook : hooks_) {
    if (hook.op == op && EndsWith(path, hook.name)) hook.run();
  }
  // Plans are tried in the order added and the first that fires ends the walk, so a counted plan
  // further down does not count that call.
  for (auto it = plans_.begin(); it != plans_.end(); ++it) {
    if (it->op != op) continue;
    if (it->countdown > 0) {
      if (--it->countdown == 0) {
        // The error is copied out because erase() destroys the plan that `it` points to. A counted
        // plan fires once and is gone.
        const int error = it->error;
        plans_.erase(it);
        errno = error;
        return true;
      }
    } else if (EndsWith(path, it->name)) {
      errno = it->error;
      return true;
    }
  }
  return false;
}

// A descriptor not opened through Open() has the path "", which only an empty name matches.
std::string FaultFiles::PathOf(int fd) const {
  auto it = fd_paths_.find(fd);
  return it == fd_paths_.end() ? "" : it->second;
}

std::string FaultFiles::StreamPath(int stream) const {
  auto it = stream_paths_.find(stream);
  return it == stream_paths_.end() ? "" : it->second;
}

int FaultFiles::Open(const std::string& path, int flags) {
  if (ShouldFail(Op::kOpen, path)) return -1;
  const int fd = base_.Open(path, flags);
  if (fd >= 0) fd_paths_[fd] = path;
  return fd;
}

int FaultFiles::LockExclusive(int fd) {
  if (ShouldFail(Op::kLock, PathOf(fd))) return -1;
  return base_.LockExclusive(fd);
}

int64_t FaultFiles::Seek(int fd, int64_t offset, int whence) {
  if (ShouldFail(Op::kSeek, PathOf(fd))) return -1;
  return base_.Seek(fd, offset, whence);
}

int64_t FaultFiles::Read(int fd, void* buffer, std::size_t length) {
  if (ShouldFail(Op::kRead, PathOf(fd))) return -1;
  return base_.Read(fd, buffer, length);
}

int64_t FaultFiles::Write(int fd, const void* buffer, std::size_t length) {
  const std::string path = PathOf(fd);
  if (ShouldFail(Op::kWrite, path)) return -1;
  // With a limit of 100, a write of 512 bytes passes 100 on and returns what the base reports.
  // When several names match, the first in the map's sorted order sets the limit.
  for (const auto& [name, bytes] : short_writes_) {
    if (EndsWith(path, name)) return base_.Write(fd, buffer, std::min(length, bytes));
  }
  return base_.Write(fd, buffer, length);
}

int FaultFiles::Close(int fd) {
  // The path is fetched before its entry is erased, since ShouldFail() needs it for matching. The
  // entry goes even when the close is made to fail.
  const std::string path = PathOf(fd);
  fd_paths_.erase(fd);
  if (ShouldFail(Op::kClose, path)) {
    // The planned errno is saved because the real close may overwrite it.
    const int error = errno;
    base_.Close(fd);  // the descriptor is gone either way, as with close(2)
    errno = error;
    return -1;
  }
  return base_.Close(fd);
}

int64_t FaultFiles::Length(int fd) {
  if (ShouldFail(Op::kLength, PathOf(fd))) return -1;
  return base_.Length(fd);
}

int FaultFiles::Truncate(int fd, int64_t length) {
  if (ShouldFail(Op::kTruncate, PathOf(fd))) return -1;
  return base_.Truncate(fd, length);
}

int FaultFiles::Sync(int fd) {
  if (ShouldFail(Op::kSync, PathOf(fd))) return -1;
  return base_.Sync(fd);
}

int FaultFiles::CopyAttributes(const std::string& path, int fd) {
  // Matched on the path `fd` was opened with, not on the `path` argument.
  if (ShouldFail(Op::kCopyAttributes, PathOf(fd))) return -1;
  return base_.CopyAttributes(path, fd);
}

int FaultFiles::StatOpen(int fd, FileInfo* info) {
  if (ShouldFail(Op::kStatOpen, PathOf(fd))) return -1;
  return base_.StatOpen(fd, info);
}

int FaultFiles::Stat(const std::string& path, FileInfo* info) {
  if (ShouldFail(Op::kStat, path)) return -1;
  return base_.Stat(path, info);
}

int FaultFiles::Remove(const std::string& path) {
  if (ShouldFail(Op::kRemove, path)) return -1;
  return base_.Remove(path);
}

int FaultFiles::Rename(const std::string& from, const std::string& to) {
  // Plans and hooks are matched on the new name, not the old one.
  if (ShouldFail(Op::kRename, to) ) return -1;
  return base_.Rename(from, to);
}

int FaultFiles::MakeDir(const std::string& path) {
  if (ShouldFail(Op::kMakeDir, path)) return -1;
  return base_.MakeDir(path);
}

int FaultFiles::List(const std::string& dir, std::vector<std::string>* names) {
  if (ShouldFail(Op::kList, dir)) return -1;
  return base_.List(dir, names);
}

int FaultFiles::SetTime(const std::string& path, std::time_t when) {
  if (ShouldFail(Op::kSetTime, path)) return -1;
  return base_.SetTime(path, when);
}

int FaultFiles::OpenText(const std::string& path, TextMode mode) {
  if (ShouldFail(Op::kOpenText, path)) return -1;
  const int stream = base_.OpenText(path, mode);
  if (stream >= 0) stream_paths_[stream] = path;
  return stream;
}

bool FaultFiles::ReadLine(int stream, std::string* line, std::size_t max) {
  if (ShouldFail(Op::kReadLine, StreamPath(stream))) {
    line->clear();
    return false;
  }
  return base_.ReadLine(stream, line, max);
}

int FaultFiles::WriteText(int stream, std::string_view text) {
  if (ShouldFail(Op::kWriteText, StreamPath(stream))) return -1;
  return base_.WriteText(stream, text);
}

int FaultFiles::FlushText(int stream) {
  if (ShouldFail(Op::kFlushText, StreamPath(stream))) return -1;
  return base_.FlushText(stream);
}

int FaultFiles::CloseText(int stream) {
  const std::string path = StreamPath(stream);
  stream_paths_.erase(stream);
  if (ShouldFail(Op::kCloseText, path)) {
    const int error = errno;
    base_.CloseText(stream);
    errno = error;
    return -1;
  }
  return base_.CloseText(stream);
}

// Has no Op of its own, so it is neither counted nor made to fail.
int FaultFiles::CloseAll() {
  fd_paths_.clear();
  stream_paths_.clear();
  return base_.CloseAll();
}

std::tm TestClock::LocalTime(std::time_t when) {
  std::tm tm{};
  ::gmtime_r(&when, &tm);
  return tm;
}

// A pause of 0 or less is recorded and reported to the hook but leaves the monotonic time alone.
// Now() does not move in either case.
void TestClock::Pause(int milliseconds) {
  pauses_.push_back(milliseconds);
  if (milliseconds > 0) monotonic_ms_ += milliseconds;
  if (pause_hook_) pause_hook_(milliseconds);
}

// Markers left by Later() are dropped only here, at the front of the queue. After Type("a"),
// Later(), Type("b"), the first read gives "a" and KeyWaiting() is then false; the next read skips
// the marker and gives "b". A queue holding only markers counts as run out.
int ScriptedKeyboard::ReadByte() {
  while (!bytes_.empty() && bytes_.front() == kLater) bytes_.pop_front();
  if (bytes_.empty()) throw KeysExhausted();
  const int b = bytes_.front();
  bytes_.pop_front();
  return b;
}

void ScriptedKeyboard::Type(std::string_view text) {
  // Going through unsigned char keeps byte 0xFF at 255; as a signed char it could become -1, the
  // value of kLater.
  for (unsigned char c : text) bytes_.push_back(c);
}

void ScriptedKeyboard::Extended(int scan_code) {
  bytes_.push_back(0);
  bytes_.push_back(scan_code);
}

int RecordingProcesses::Run(const std::string& command_line) {
  commands_.push_back(command_line);
  // A hook takes the place of the queued statuses, which stay in the queue unused.
  if (on_run_) return on_run_(command_line);
  if (statuses_.empty()) return 0;
  const int status = statuses_.front();
  statuses_.pop_front();
  return status;
}

int RecordingProcesses::RunInteractive() {
  ++interactive_runs_;
  return on_interactive_ ? on_interactive_() : 0;
}

// Answers from the test's own map, not the real environment. A variable set to "" is still found,
// unlike one never set.
std::optional<std::string> RecordingProcesses::GetEnv(const std::string& name) {
  auto it = env_.find(name);
  if (it == env_.end()) return std::nullopt;
  return it->second;
}

int RecordingProcesses::SetEnv(const std::string& name, const std::string& value) {
  env_[name] = value;
  return 0;
}

int RecordingProcesses::UnsetEnv(const std::string& name) {
  env_.erase(name);
  return 0;
}

}  // namespace platform
