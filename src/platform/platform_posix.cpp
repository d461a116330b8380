// SPDX-License-Identifier: Apache-2.0
// The real files, clock and processes: the only code that calls POSIX for
// them.  Descriptors and text streams opened here are tracked so CloseAll can
// end them all.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <thread>

#include "platform/dospath.h"
#include "platform/dosemu2_share.h"
#include "platform/platform.h"

namespace platform {
namespace {

// A text file read is a regular file: a FIFO would block the open (the
// open does not wait here) and a device such as /dev/zero never ends.
FILE* OpenRegularForReading(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st {};
  // The check is made on the open descriptor rather than on the name, so the file tested is the
  // very one that will be read, even if the name is replaced in between.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    // A folder opens for reading without complaint, so it is refused here. The cause is kept in a
    // variable because close may overwrite errno.
    const int error = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    ::close(fd);
    errno = error;
    return nullptr;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  // Once fdopen succeeds the stream owns the descriptor and fclose ends both. When it fails the
  // descriptor is still ours and has to be closed by hand.
  FILE* f = ::fdopen(fd, "rb");
  if (f == nullptr) {
    const int error = errno;
    ::close(fd);
    errno = error;
  }
  return f;
}

// A new or cut file that only its owner may read: the mode is given to an
// existing file too, which open(2) leaves as it was.
FILE* OpenPrivateForWriting(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  // The mode passed to open counts only for a file it creates. When fchmod fails, f stays null and
  // takes the same clean-up path as a failed fdopen; the file has been cut by then.
  FILE* f = ::fchmod(fd, 0600) == 0 ? ::fdopen(fd, "wb") : nullptr;
  if (f == nullptr) {
    const int error = errno;
    ::close(fd);
    errno = error;
  }
  return f;
}

// Keeps two separate kinds of handle: kernel descriptors in fds_ and paths_, and text streams
// under numbers of its own in streams_. The descriptor inside a stream is not entered in fds_, so
// CloseAll closes nothing twice. The path recorded by Open is what LockExclusive later uses to
// decide between a flock and a dosemu2 hold.
class PosixFiles final : public Files {
 public:
  int Open(const std::string& path, int flags) override {
    int oflags = O_CLOEXEC;
    // Flags with neither kOpenRead nor kOpenWrite end up read-only. For example kOpenWrite,
    // kOpenCreate and kOpenTruncate together (2 + 4 + 8 = 14) become O_WRONLY, O_CREAT and
    // O_TRUNC.
    if ((flags & kOpenRead) && (flags & kOpenWrite)) {
      oflags |= O_RDWR;
    } else if (flags & kOpenWrite) {
      oflags |= O_WRONLY;
    } else {
      oflags |= O_RDONLY;
    }
    if (flags & kOpenCreate) oflags |= O_CREAT;
    if (flags & kOpenTruncate) oflags |= O_TRUNC;
    const std::string mapped = MapDosPath(path);
    // Opening the file again forgets an earlier refusal, so HeldByDosNode does not report a stale
    // one. It must compare the mapped path, the form in which LockExclusive stores it.
    if (mapped == node_held_) node_held_.clear();
    // Without O_NONBLOCK opening a FIFO waits for its other end, for ever.
    const int fd = ::open(mapped.c_str(), oflags | O_NONBLOCK, 0664);
    if (fd < 0) return fd;
    struct stat st {};
    // Only regular files go back to blocking mode. A FIFO or device keeps O_NONBLOCK, so a Read
    // with no data ready there returns -1 with EAGAIN instead of waiting.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    }
    fds_.insert(fd);
    paths_[fd] = mapped;
    return fd;
  }

  int LockExclusive(int fd) override {
    if (!share_) return ::flock(fd, LOCK_EX | LOCK_NB);
    const auto path = paths_.find(fd);
    // A descriptor that Open did not record gets an empty name and so falls through to the flock
    // below.
    const std::string name = path == paths_.end() ? "" : share_->LockName(path->second);
    // Off the nodes' drive no node can open the file: the flock keeps other
    // editors out as before.
    if (name.empty()) return ::flock(fd, LOCK_EX | LOCK_NB);
    // The access mode is asked of the descriptor itself. After the read-only case has returned,
    // only O_RDWR and O_WRONLY are left, which is the difference passed to Hold.
    const int access = ::fcntl(fd, F_GETFL) & O_ACCMODE;
    if (access == O_RDONLY) return 0;
    if (share_->Hold(fd, name, access == O_RDWR) == 0) {
      // Only a refusal of this same file is cleared; one recorded for another path stays.
      if (path->second == node_held_) node_held_.clear();
      return 0;
    }
    if (errno == EWOULDBLOCK) {
      // The path is stored, not the descriptor, so HeldByDosNode can still answer after the caller
      // has closed the file it failed to lock.
      node_held_ = path->second;
    } else {
      errno = ENOLCK;  // the lock folders, not the file, failed
    }
    return -1;
  }

  int64_t Seek(int fd, int64_t offset, int whence) override {
    return ::lseek(fd, static_cast<off_t>(offset), whence);
  }

  int64_t Read(int fd, void* buffer, std::size_t length) override {
    // One read may deliver less than was asked, so the loop goes on until the buffer is full or
    // the file ends. With 60 bytes left and 100 asked, the first read gives 60, the next gives 0,
    // and the result is 60. An error part way gives -1 although the file position has already
    // moved.
    std::size_t done = 0;
    char* p = static_cast<char*>(buffer);
    while (done < length) {
      const ssize_t n = ::read(fd, p + done, length - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        return -1;
      }
      if (n == 0) break;
      done += static_cast<std::size_t>(n);
    }
    return static_cast<int64_t>(done);
  }

  int64_t Write(int fd, const void* buffer, std::size_t length) override {
    std::size_t done = 0;
    const char* p = static_cast<const char*>(buffer);
    while (done < length) {
      const ssize_t n = ::write(fd, p + done, length - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        // Unlike Read, a failure after some progress returns the bytes written so far. If 200 of
        // 512 bytes fit before the disk is full, the result is 200 and not -1, so callers must
        // compare the result with the length they asked for.
        return done > 0 ? static_cast<int64_t>(done) : -1;
      }
      if (n == 0) break;
      done += static_cast<std::size_t>(n);
    }
    return static_cast<int64_t>(done);
  }

  int Close(int fd) override {
    // A dosemu2 hold goes with its descriptor, as a flock does.
    if (share_) share_->Release(fd);
    // The records go before the close and whatever its result, because Linux frees the number even
    // when close reports an error, and the next Open may be given the same one.
    fds_.erase(fd);
    paths_.erase(fd);
    return ::close(fd);
  }

  int64_t Length(int fd) override {
    struct stat st;
    if (::fstat(fd, &st) != 0) return -1;
    return st.st_size;
  }

  int Truncate(int fd, int64_t length) override {
    return ::ftruncate(fd, static_cast<off_t>(length));
  }

  int Sync(int fd) override { return ::fsync(fd); }

  int StartWriteback(int fd, int64_t offset, int64_t length) override {
    // This flag alone starts the writing and does not wait for it to finish. It makes neither data
    // nor file size durable, so Sync is still needed. The kernel takes a length of 0 as "to the
    // end of the file".
    return ::sync_file_range(fd, static_cast<off_t>(offset), static_cast<off_t>(length), SYNC_FILE_RANGE_WRITE);
  }

  int CopyAttributes(const std::string& path, int fd) override {
    struct stat st;
    if (::stat(MapDosPath(path).c_str(), &st) != 0) return -1;
    // Owner first: fchown may clear set-id bits, which fchmod puts back.
    const bool owned = ::fchown(fd, st.st_uid, st.st_gid) == 0;
    // EPERM alone is let through, so that an ordinary user still gets the mode copied. It is
    // reported at the end, with errno set again after the fchmod.
    if (!owned && errno != EPERM) return -1;
    if (::fchmod(fd, st.st_mode & 07777) != 0) return -1;
    if (owned) return 0;
    errno = EPERM;
    return -1;
  }

  int StatOpen(int fd, FileInfo* info) override {
    struct stat st;
    if (::fstat(fd, &st) != 0) return -1;
    if (info != nullptr) Fill(st, info);
    return 0;
  }

  int Stat(const std::string& path, FileInfo* info) override {
    struct stat st;
    if (::stat(MapDosPath(path).c_str(), &st) != 0) return -1;
    if (info != nullptr) Fill(st, info);
    return 0;
  }

  // unlink removes a symbolic link itself, not the file it names, whereas Stat follows the link.
  // It does not remove folders.
  int Remove(const std::string& path) override { return ::unlink(MapDosPath(path).c_str()); }

  int Rename(const std::string& from, const std::string& to) override {
    // An existing `to` is replaced in one step, so other programs see either the old file or the
    // new one. Both names must be on the same file system, else the call fails with EXDEV.
    return ::rename(MapDosPath(from).c_str(), MapDosPath(to).c_str());
  }

  int LinkTarget(const std::string& path, std::string* target) override {
    // As many links in a row as the system itself follows.
    constexpr int kMaxLinks = 40;
    std::string at = MapDosPath(path);
    bool linked = false;
    for (int links = 0;; ++links) {
      struct stat st;
      // The walk ends at the first name that is no link or does not exist, which is how a dangling
      // link still yields its target.
      if (::lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
      // At this point 40 links have been followed and `at` is yet another one, so the 41st gives
      // ELOOP.
      if (links == kMaxLinks) {
        errno = ELOOP;
        return -1;
      }
      // The buffer is one byte larger than the link's text, because readlink cuts without notice:
      // a 10-byte link gets 11 bytes, and a result of 11 means the text has grown. Links that
      // report size 0, as those in /proc do, get 256 bytes.
      std::string to(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
      const ssize_t n = ::readlink(at.c_str(), to.data(), to.size());
      if (n < 0) return -1;
      if (static_cast<std::size_t>(n) == to.size()) {  // grew meanwhile: look again
        // Cancels the loop's increment, so looking again at the same link does not count as
        // following one.
        --links;
        continue;
      }
      to.resize(static_cast<std::size_t>(n));
      // A relative target counts from the folder holding the link, not from the current folder:
      // "/a/b/link" pointing to "../c" becomes "/a/b/../c". The ".." is left for the kernel to
      // resolve.
      if (to.empty() || to[0] != '/') {
        const std::size_t slash = at.find_last_of('/');
        to = (slash == std::string::npos ? std::string() : at.substr(0, slash + 1)) + to;
      }
      at = std::move(to);
      linked = true;
    }
    if (!linked) {
      *target = path;
      return 0;
    }
    // Absolute, so the path is taken as a Linux one wherever it goes.
    if (at.empty() || at[0] != '/') {
      std::string cwd(4096, '\0');
      if (::getcwd(cwd.data(), cwd.size()) == nullptr) return -1;
      // Cuts the 4096-byte buffer back to the text before its first NUL; otherwise the padding
      // would become part of the path.
      cwd.resize(std::strlen(cwd.c_str()));
      at = cwd + "/" + at;
    }
    *target = std::move(at);
    return 0;
  }

  int MakeDir(const std::string& path) override { return ::mkdir(MapDosPath(path).c_str(), 0775); }

  int List(const std::string& dir, std::vector<std::string>* names) override {
    DIR* d = ::opendir(MapDosPath(dir).c_str());
    if (d == nullptr) return -1;
    // Cleared only once the folder is open, so a failed call leaves the caller's list as it was.
    // The names come in the order the file system gives them, unsorted.
    names->clear();
    while (const dirent* e = ::readdir(d)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") names->push_back(name);
    }
    ::closedir(d);
    return 0;
  }

  int SetTime(const std::string& path, std::time_t when) override {
    struct timeval tv[2];
    // Element 0 is the access time and element 1 the modification time; both are set to the same
    // whole second.
    tv[0].tv_sec = when;
    tv[0].tv_usec = 0;
    tv[1] = tv[0];
    return ::utimes(MapDosPath(path).c_str(), tv);
  }

  int OpenText(const std::string& path, TextMode mode) override {
    FILE* f = nullptr;
    if (mode == TextMode::kRead) {
      f = OpenRegularForReading(MapDosPath(path));
    } else if (mode == TextMode::kWritePrivate) {
      f = OpenPrivateForWriting(MapDosPath(path));
    } else {
      // The "e" closes the stream's descriptor on exec, so child programs started through
      // Processes do not inherit it.
      f = std::fopen(MapDosPath(path).c_str(), mode == TextMode::kWrite ? "wbe" : "abe");
    }
    if (f == nullptr) return -1;
    // Numbers only count up and are not reused, even after CloseAll, so a stale number fails with
    // EBADF instead of reaching a newer stream.
    const int id = next_stream_++;
    streams_[id] = f;
    return id;
  }

  bool ReadLine(int stream, std::string* line, std::size_t max) override {
    FILE* f = Find(stream);
    line->clear();
    // As with fgets, one byte of `max` is set aside for a terminator, so a value below 2 leaves no
    // room for a character. With 81, a line holds at most 80 bytes including its "\n".
    if (f == nullptr || max < 2) {
      errno = EBADF;
      return false;
    }
    while (line->size() < max - 1) {
      int c = std::getc(f);
      if (c == EOF) break;
      if (c == '\r') {
        // The byte after "\r" is read in the same step, so a pair is not split between two calls
        // at the length limit and counts as one byte. "A\r\n" becomes "A\n", while in "A\rB" the
        // "\r" is kept and "B" is put back.
        const int d = std::getc(f);
        if (d == '\n') {
          c = '\n';
        } else if (d != EOF) {
          std::ungetc(d, f);
        }
      }
      line->push_back(static_cast<char>(c));
      if (c == '\n') break;
    }
    // A read error gives false even when part of a line was collected. A last line without "\n" is
    // returned as true, and the call after it gives false.
    if (std::ferror(f)) return false;
    return !line->empty();
  }

  int WriteText(int stream, std::string_view text) override {
    FILE* f = Find(stream);
    if (f == nullptr) {
      errno = EBADF;
      return -1;
    }
    // The text normally goes into the stream's buffer first, so 0 does not mean it is in the file.
    // A full disk may show only at FlushText or CloseText, whose results therefore matter.
    if (std::fwrite(text.data(), 1, text.size(), f) != text.size()) return -1;
    return 0;
  }

  int FlushText(int stream) override {
    FILE* f = Find(stream);
    if (f == nullptr) {
      errno = EBADF;
      return -1;
    }
    return std::fflush(f) == 0 ? 0 : -1;
  }

  int CloseText(int stream) override {
    FILE* f = Find(stream);
    if (f == nullptr) {
      errno = EBADF;
      return -1;
    }
    // The entry goes first because fclose ends the stream even when it reports a failure, after
    // which the pointer must not be used again.
    streams_.erase(stream);
    return std::fclose(f) == 0 ? 0 : -1;
  }

  int CloseAll() override {
    int count = 0;
    // fclose also writes out buffered text. The count is of handles found open, whether or not
    // closing them succeeded.
    for (auto& [id, f] : streams_) {
      std::fclose(f);
      ++count;
    }
    streams_.clear();
    // The holds are given up while their descriptors are still open, the same order as in Close.
    // The share protocol itself stays on.
    if (share_) share_->ReleaseAll();
    for (int fd : fds_) {
      ::close(fd);
      ++count;
    }
    fds_.clear();
    paths_.clear();
    return count;
  }

  int ShareWithDosemu2(const Dosemu2Sharing* sharing, std::string* error) override {
    // The earlier setting is dropped before the new one is tried, and the new object is stored
    // only after Start succeeds, so a failure leaves the protocol off rather than half set up.
    share_.reset();
    node_held_.clear();
    if (sharing == nullptr) return 0;
    auto share = std::make_unique<Dosemu2Share>(sharing->drive_root, sharing->lock_base);
    std::string why;
    if (!share->Start(&why)) {
      if (error != nullptr) *error = why;
      return -1;
    }
    share_ = std::move(share);
    return 0;
  }

  bool HeldByDosNode(const std::string& path) override {
    // Mapping the argument first lets a DOS spelling match the Linux path stored by LockExclusive.
    return share_ && !node_held_.empty() && MapDosPath(path) == node_held_;
  }

 private:
  static void Fill(const struct stat& st, FileInfo* info) {
    info->is_dir = S_ISDIR(st.st_mode);
    info->is_regular = S_ISREG(st.st_mode);
    info->size = static_cast<uint64_t>(st.st_size);
    info->mtime = st.st_mtime;
    // Keeps the permission, set-id and sticky bits and drops the file type: 0100644 becomes 0644.
    info->mode = st.st_mode & 07777;
    info->device = static_cast<uint64_t>(st.st_dev);
    info->inode = static_cast<uint64_t>(st.st_ino);
  }

  FILE* Find(int stream) {
    auto it = streams_.find(stream);
    return it == streams_.end() ? nullptr : it->second;
  }

  std::set<int> fds_;
  std::map<int, std::string> paths_;  // the Linux path each descriptor was opened by
  std::unique_ptr<Dosemu2Share> share_;
  std::string node_held_;  // the file whose last hold a DOS node refused
  std::map<int, FILE*> streams_;
  int next_stream_ = 1;
};

class SystemClock final : public Clock {
 public:
  std::time_t Now() override { return std::time(nullptr); }
  std::tm LocalTime(std::time_t when) override {
    std::tm tm{};
    ::localtime_r(&when, &tm);
    return tm;
  }
  void Pause(int milliseconds) override {
    // Zero or a negative pause returns at once.
    if (milliseconds > 0) std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
  }
  int64_t MonotonicMs() override {
    // The steady clock does not jump when the system time is changed, so differences between two
    // results are reliable; the value has no relation to Now.
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
};

bool CanRun(const std::string& program) {
  if (program.empty()) return false;
  if (program.find('/') == std::string::npos) {
    // A bare name is looked up on PATH.
    const char* path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    // With "/usr/bin:/bin" (13 characters) the first part ends at 8, the second runs from 9 to 13,
    // and start then becomes 14, which ends the loop.
    while (start <= dirs.size()) {
      std::size_t end = dirs.find(':', start);
      if (end == std::string::npos) end = dirs.size();
      const std::string candidate = dirs.substr(start, end - start) + "/" + program;
      if (::access(candidate.c_str(), X_OK) == 0) return true;
      start = end + 1;
    }
    return false;
  }
  return ::access(program.c_str(), X_OK) == 0;
}

class PosixProcesses final : public Processes {
 public:
  int Run(const std::string& command_line) override {
    const std::string shell = Interpreter();
    if (shell.empty()) {
      errno = ENOENT;
      return -1;
    }
    // The whole command line is one argument that the interpreter parses, so file names in it need
    // ShellQuote. A command the shell cannot find comes back as the shell's own exit status, not
    // as -1.
    return Spawn({shell, "-c", command_line});
  }

  int RunInteractive() override {
    const std::string shell = Interpreter();
    if (shell.empty()) {
      errno = ENOENT;
      return -1;
    }
    return Spawn({shell});
  }

  std::string Interpreter() override {
    for (const char* name : {"COMSPEC", "SHELL"}) {
      const char* value = std::getenv(name);
      // A variable that is set but cannot be run is passed over. A DOS value such as
      // C:\COMMAND.COM has no "/", so it is looked up on PATH, and when it is not there SHELL is
      // tried.
      if (value != nullptr && CanRun(value)) return value;
    }
    return CanRun("/bin/sh") ? "/bin/sh" : "";
  }

  std::optional<std::string> GetEnv(const std::string& name) override {
    const char* value = std::getenv(name.c_str());
    // A variable that is set but empty gives an empty string, which is distinct from no value.
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  }

  int SetEnv(const std::string& name, const std::string& value) override {
    return ::setenv(name.c_str(), value.c_str(), 1);
  }

  int UnsetEnv(const std::string& name) override { return ::unsetenv(name.c_str()); }

  std::string CurrentDir() override {
    std::vector<char> buf(4096);
    while (::getcwd(buf.data(), buf.size()) == nullptr) {
      // Only ERANGE, a buffer that is too small, is worth another try with double the size. Other
      // failures, such as a current folder that has been removed, give an empty string.
      if (errno != ERANGE) return "";
      buf.resize(buf.size() * 2);
    }
    return buf.data();
  }

  int ChangeDir(const std::string& path) override { return ::chdir(path.c_str()); }

  std::string InstalledDataDir() override {
    std::vector<char> buf(4096);
    const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
    if (n <= 0) return "";
    // readlink writes no terminating NUL, so the length must come from its result.
    std::string exe(buf.data(), static_cast<std::size_t>(n));
    // .../bin/kestrel2 -> .../share/kestrel2
    for (int up = 0; up < 2; ++up) {
      const std::size_t slash = exe.rfind('/');
      if (slash == std::string::npos) return "";
      exe.erase(slash);
    }
    const std::string dir = exe + "/share/kestrel2";
    struct stat st {};
    return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? dir : "";
  }

 private:
  // Starts argv[0] (a path, else looked up on PATH) and waits for it.  An
  // interpreter that cannot be started is reported as -1 with its errno,
  // which the child sends back through a pipe that closes on a successful
  // exec; the exit status of a started one is the command's business.
  static int Spawn(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    // The pointers refer to the strings in argv, which outlive the call; exec does not change
    // them. The list is built before the fork so the child has nothing to allocate.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    int report[2];
    // Close-on-exec is what signals success: a started interpreter closes the child's end, and the
    // parent's read then returns 0 bytes.
    if (::pipe2(report, O_CLOEXEC) < 0) return -1;
    // As system(3) does: the keyboard's interrupt and quit go to the child
    // while the editor waits, and do not end the editor.
    struct sigaction ignore {}, old_int {}, old_quit {};
    // Ignored before the fork, so no key press can end the parent in between. The child puts the
    // old handling back because ignored signals stay ignored across exec.
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGINT, &ignore, &old_int);
    ::sigaction(SIGQUIT, &ignore, &old_quit);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::sigaction(SIGINT, &old_int, nullptr);
      ::sigaction(SIGQUIT, &old_quit, nullptr);
      ::close(report[0]);
      ::execv(args[0], args.data());
      if (std::strchr(args[0], '/') == nullptr) ::execvp(args[0], args.data());
      const int error = errno;
      // So few bytes go through a pipe in one piece, so the parent gets the whole number or
      // nothing. The child then leaves with _exit, which skips the exit handlers and does not
      // write out stream buffers copied from the parent.
      [[maybe_unused]] const ssize_t sent = ::write(report[1], &error, sizeof error);
      ::_exit(127);
    }
    // Saved before close can change it. The parent must close its own writing end before it reads,
    // or the read would never see the end of the pipe.
    const int fork_error = errno;
    ::close(report[1]);
    int result = -1;
    int error = fork_error;
    if (pid > 0) {
      int exec_error = 0;
      ssize_t got;
      while ((got = ::read(report[0], &exec_error, sizeof exec_error)) < 0 && errno == EINTR) {
      }
      int status = 0;
      pid_t waited;
      // The child is waited for even when its exec failed, so no zombie process is left.
      while ((waited = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
      }
      // The pipe is looked at before the exit status, because a child whose exec failed leaves
      // with 127, a status a command may also return by itself.
      if (got == static_cast<ssize_t>(sizeof exec_error)) {
        error = exec_error;
      } else if (waited < 0) {
        error = errno;
      } else if (WIFEXITED(status)) {
        result = WEXITSTATUS(status);
      } else {
        // A child ended by a signal is reported in the shell's manner: signal 9 gives 137.
        result = 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
      }
    }
    ::close(report[0]);
    ::sigaction(SIGINT, &old_int, nullptr);
    ::sigaction(SIGQUIT, &old_quit, nullptr);
    // Set last, because the close and sigaction calls above may have changed errno.
    if (result < 0) errno = error;
    return result;
  }
};

}  // namespace

std::string DefaultDosemu2LockBase() { return "/tmp/dosemu2_" + std::to_string(::getuid()); }

std::string ShellQuote(std::string_view word) {
  std::string out = "'";
  for (char c : word) {
    if (c == '\'') {
      // Nothing can be escaped inside single quotes, so the quote is closed, an escaped one is
      // added and a new one is opened: it's becomes 'it'\''s'. An empty word becomes '' and
      // remains an argument.
      out += "'\\''";
    } else {
      out += c;
    }
  }
  out += "'";
  return out;
}

namespace {

// The number after `key` in a /proc file of "key: value kB" lines.
long ProcFigure(const char* path, const char* key) {
  FILE* f = std::fopen(path, "re");
  if (f == nullptr) return 0;
  char line[256];
  long value = 0;
  const std::size_t key_len = std::strlen(key);
  while (std::fgets(line, sizeof line, f) != nullptr) {
    if (std::strncmp(line, key, key_len) == 0) {
      // strtol skips the blanks after the key and stops at the unit, so "VmRSS:   5120 kB" gives
      // 5120. The result is 0 when the file cannot be opened or has no such line.
      value = std::strtol(line + key_len, nullptr, 10);
      break;
    }
  }
  std::fclose(f);
  return value;
}

}  // namespace

MemoryFigures FreeMemory() {
  MemoryFigures m;
  m.first_kb = ProcFigure("/proc/meminfo", "MemAvailable:");
  m.second_kb = ProcFigure("/proc/self/status", "VmRSS:");
  return m;
}

Platform& Current() {
  // Built on first use, so it is ready even for code that runs during static initialisation. Its
  // pointers are null until something is installed.
  static Platform current;
  return current;
}

Files& RealFiles() {
  // One shared instance, so CloseAll sees every handle opened through it.
  static PosixFiles files;
  return files;
}

Clock& RealClock() {
  static SystemClock clock;
  return clock;
}

Processes& RealProcesses() {
  static PosixProcesses processes;
  return processes;
}

void GuardStandardStreams() {
  // Going upwards matters: open returns the lowest free number, so with the lower ones filled
  // /dev/null normally lands on fd itself and needs no dup2.
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // Opened for reading only, so a write to a closed standard output still
    // fails as it would have, instead of landing in a BBS file.
    const int null_fd = open("/dev/null", O_RDONLY);
    if (null_fd >= 0 && null_fd != fd) {
      dup2(null_fd, fd);
      close(null_fd);
    }
  }
}

bool StandardInputIsTerminal() { return isatty(0) == 1; }

void InstallReal() {
  Platform& p = Current();
  p.files = &RealFiles();
  p.clock = &RealClock();
  p.processes = &RealProcesses();
}

}  // namespace platform
