// SPDX-License-Identifier: Apache-2.0
// The dosemu2 share protocol: lock folders and OFD byte locks, spoken as a
// DOS open "read/write, deny-all" (dosemu2_share.h).
#include "platform/dosemu2_share.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace platform {
namespace {

constexpr const char* kShareFolder = "dosemu2_sh";
constexpr const char* kMutexFolder = "dosemu2_ex";
constexpr mode_t kFolderMode = 0755;
constexpr std::string_view kMarkerPrefix = "LCK..";

// The keys a deny-all read/write open must find free: every one but
// noncompat, which only other share opens claim and which does not keep
// them out.  The plain marker ("") is the strict check: any open at all.
constexpr const char* kTestedKeys[] = {".compat", ".denyR", ".denyW", ".R", ".W", ""};
// The keys it claims.
constexpr const char* kClaimedKeys[] = {".noncompat", ".R", ".W", ".denyR", ".denyW", ""};

// The older form: key k is the byte at kOfdKeyBase + k of the data file.
constexpr off_t kOfdKeyBase = off_t{1} << 32;
constexpr off_t kOfdNoncompat = 1;
constexpr off_t kOfdClaimedCount = 5;  // noncompat, denyR, denyW, R, W

// How often making a lock folder is tried again when another process
// removes the folder it joins at that very moment.
constexpr int kMakeAttempts = 20;
// A private folder's name keeps this much of the lock name, so that it
// stays within a file name's length with its ".XXXXXX".
constexpr std::size_t kTempStemMax = 240;

int OfdLock(int fd, short type, off_t start, off_t length) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = start;
  lock.l_len = length;
  return ::fcntl(fd, F_OFD_SETLK, &lock);
}

bool IsDir(const struct stat& st) { return S_ISDIR(st.st_mode); }

// The pid in a marker's name LCK..<pid>_XXXXXX, or 0.
pid_t MarkerPid(std::string_view name) {
  if (!name.starts_with(kMarkerPrefix)) return 0;
  name.remove_prefix(kMarkerPrefix.size());
  long pid = 0;
  for (char c : name) {
    if (c == '_') break;
    if (c < '0' || c > '9' || pid > INT_MAX / 10) return 0;
    pid = pid * 10 + (c - '0');
  }
  return static_cast<pid_t>(pid);
}

// Whether the marker `path` belongs to a dead process: nobody holds its
// flock.  In a private folder a marker is made before it is locked, so
// there its process must be gone too (`check_pid`).
bool DeadMarker(const std::string& path, pid_t pid, bool check_pid) {
  if (check_pid && (pid <= 0 || (pid != ::getpid() && !(::kill(pid, 0) != 0 && errno == ESRCH)))) {
    return false;
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return false;
  const bool dead = ::flock(fd, LOCK_SH | LOCK_NB) == 0;
  ::close(fd);
  return dead;
}

// Removes the dead markers in folder `dir`; true when it removed one.
bool ClearDeadMarkers(const std::string& dir, bool check_pid) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return false;
  std::vector<std::string> dead;
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (!name.starts_with(kMarkerPrefix)) continue;
    const std::string path = dir + "/" + name;
    if (DeadMarker(path, MarkerPid(name), check_pid)) dead.push_back(path);
  }
  ::closedir(d);
  for (const std::string& path : dead) ::unlink(path.c_str());
  return !dead.empty();
}

std::vector<std::string> FolderNames(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (const dirent* e = ::readdir(d)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(d);
  }
  return names;
}

std::string Resolved(const std::string& path) {
  char* real = ::realpath(path.c_str(), nullptr);
  if (real == nullptr) return "";
  std::string out = real;
  std::free(real);
  return out;
}

}  // namespace

Dosemu2Share::Dosemu2Share(std::string drive_root, std::string lock_base)
    : root_text_(std::move(drive_root)), base_(std::move(lock_base)) {
  if (root_text_.empty() || root_text_.back() != '/') root_text_ += '/';
}

Dosemu2Share::~Dosemu2Share() { ReleaseAll(); }

bool Dosemu2Share::MakeSubfolders(std::string* error) {
  for (const char* sub : {kShareFolder, kMutexFolder}) {
    const std::string path = base_ + "/" + sub;
    if (::mkdir(path.c_str(), kFolderMode) == 0) {
      ::chmod(path.c_str(), kFolderMode);  // whatever the umask
      continue;
    }
    struct stat st {};
    if (errno != EEXIST || ::lstat(path.c_str(), &st) != 0 || !IsDir(st)) {
      if (error != nullptr) *error = path + " cannot be made a folder: " + std::strerror(errno == EEXIST ? ENOTDIR : errno);
      return false;
    }
  }
  return true;
}

bool Dosemu2Share::Start(std::string* error) {
  struct stat st {};
  if (::lstat(base_.c_str(), &st) != 0) {
    *error = "the dosemu2 lock folder " + base_ + " does not exist (" + std::strerror(errno) +
             "); start a node first or set KST_DOSEMU2_LOCKS";
    return false;
  }
  const uid_t me = ::geteuid();
  // A link of someone else's could lead the editor's claims anywhere.
  const bool link = S_ISLNK(st.st_mode);
  if ((link && st.st_uid != me) || (link && ::stat(base_.c_str(), &st) != 0) || !IsDir(st)) {
    *error = "the dosemu2 lock folder " + base_ + " is not a folder";
    return false;
  }
  if (st.st_uid != me) {
    *error = "the dosemu2 lock folder " + base_ + " belongs to user " + std::to_string(st.st_uid) +
             ", not to this user (" + std::to_string(me) + "); run as the nodes' user";
    return false;
  }
  root_real_ = Resolved(root_text_);
  if (root_real_.empty() || ::stat(root_real_.c_str(), &st) != 0 || !IsDir(st)) {
    *error = "the dosemu2 drive root " + root_text_ + " is not a folder";
    return false;
  }
  if (!MakeSubfolders(error)) return false;
  // What dead processes left: markers in the lock folders, and in private
  // folders never renamed.  Folders emptied of them go.
  for (const char* sub : {kShareFolder, kMutexFolder}) {
    const std::string dir = base_ + "/" + sub;
    for (const std::string& name : FolderNames(dir)) {
      const std::string path = dir + "/" + name;
      ClearDeadMarkers(path, false);
      ::rmdir(path.c_str());
    }
  }
  for (const std::string& name : FolderNames(base_)) {
    const std::string path = base_ + "/" + name;
    if (name != kShareFolder && name != kMutexFolder && ClearDeadMarkers(path, true)) ::rmdir(path.c_str());
  }
  return true;
}

std::string Dosemu2Share::LockName(const std::string& path) const {
  const std::string real = Resolved(path);
  if (real.empty() || root_real_.empty()) return "";
  std::string rest;
  if (root_real_ == "/") {
    rest = real.substr(1);
  } else if (real.size() > root_real_.size() && real.compare(0, root_real_.size(), root_real_) == 0 &&
             real[root_real_.size()] == '/') {
    rest = real.substr(root_real_.size() + 1);
  } else {
    return "";
  }
  std::string name = root_text_ + rest;
  for (char& c : name) {
    if (c == '/') c = '\\';
  }
  return name;
}

bool Dosemu2Share::MakeLockDir(const std::string& sub, const std::string& name, LockDir* out) {
  const std::string target = base_ + "/" + sub + "/" + name;
  std::string temp = base_ + "/" + name.substr(0, kTempStemMax) + ".XXXXXX";
  if (::mkdtemp(temp.data()) == nullptr) return false;
  std::string marker = temp + "/" + std::string(kMarkerPrefix) + std::to_string(::getpid()) + "_XXXXXX";
  const int marker_fd = ::mkostemp(marker.data(), O_CLOEXEC);
  if (marker_fd < 0) {
    const int error = errno;
    ::rmdir(temp.c_str());
    errno = error;
    return false;
  }
  ::flock(marker_fd, LOCK_EX);
  const std::string marker_name = marker.substr(temp.size() + 1);
  bool placed = false;
  bool temp_left = true;
  int error = 0;
  for (int attempt = 0; attempt < kMakeAttempts && !placed; ++attempt) {
    if (::rename(temp.c_str(), target.c_str()) == 0) {
      placed = true;
      temp_left = false;
    } else if (errno == EEXIST || errno == ENOTEMPTY) {
      // The folder is there: only the marker joins it.  Gone again at once
      // (its last holder let go), the whole folder is tried once more.
      if (::rename(marker.c_str(), (target + "/" + marker_name).c_str()) == 0) {
        placed = true;
      } else if (errno != ENOENT) {
        error = errno;
        break;
      }
    } else if (errno == ENOENT) {
      if (!MakeSubfolders(nullptr)) {
        error = errno;
        break;
      }
    } else {
      error = errno;
      break;
    }
  }
  if (!placed) {
    ::unlink(marker.c_str());
    ::close(marker_fd);
    ::rmdir(temp.c_str());
    errno = error != 0 ? error : EAGAIN;
    return false;
  }
  if (temp_left) ::rmdir(temp.c_str());
  out->dir = target;
  out->marker = target + "/" + marker_name;
  out->marker_fd = marker_fd;
  out->dir_fd = ::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (out->dir_fd < 0) {
    error = errno;
    Drop(out);
    errno = error;
    return false;
  }
  return true;
}

void Dosemu2Share::Drop(LockDir* lock) {
  if (lock->marker_fd < 0) return;
  ::unlink(lock->marker.c_str());
  ::close(lock->marker_fd);
  if (lock->dir_fd >= 0) ::close(lock->dir_fd);
  // A marker in a lock folder is locked before it gets there, so one whose
  // lock can be had is a dead process's and would keep the folder forever.
  ClearDeadMarkers(lock->dir, false);
  // Fails, as it should, while another holder's marker is in it.
  ::rmdir(lock->dir.c_str());
  lock->marker_fd = lock->dir_fd = -1;
}

// Whether key folder L/dosemu2_sh/<name> is held.  One that is not is
// cleared of dead markers and removed when empty.
bool Dosemu2Share::KeyHeld(const std::string& name) {
  const std::string path = base_ + "/" + kShareFolder + "/" + name;
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno != ENOENT;  // a folder that cannot be looked at counts as held
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return true;
  }
  ClearDeadMarkers(path, false);
  ::close(fd);
  ::rmdir(path.c_str());
  return false;
}

int Dosemu2Share::HoldUnderMutex(int fd, const std::string& name, bool readable,
                                 std::vector<LockDir>* claims) {
  for (const char* key : kTestedKeys) {
    if (KeyHeld(name + key)) {
      errno = EWOULDBLOCK;
      return -1;
    }
  }
  for (const char* key : kClaimedKeys) {
    LockDir claim;
    if (!MakeLockDir(kShareFolder, name + key, &claim)) return -1;
    claims->push_back(claim);
    if (::flock(claim.dir_fd, LOCK_SH | LOCK_NB) != 0) {
      errno = EWOULDBLOCK;
      return -1;
    }
  }
  // The whole-file write lock can only be had when no other open holds an
  // OFD lock anywhere in the file: it is also the older form's test.
  if (OfdLock(fd, F_WRLCK, 0, 0) != 0) {
    errno = (errno == EACCES || errno == EAGAIN) ? EWOULDBLOCK : errno;
    return -1;
  }
  // The older form's claims, as it makes them (a read lock needs a
  // descriptor that reads; the write lock covers the bytes otherwise).
  if (readable) OfdLock(fd, F_RDLCK, kOfdKeyBase + kOfdNoncompat, kOfdClaimedCount);
  return 0;
}

int Dosemu2Share::Hold(int fd, const std::string& name, bool readable) {
  LockDir mutex;
  if (!MakeLockDir(kMutexFolder, name, &mutex)) return -1;
  if (::flock(mutex.dir_fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    Drop(&mutex);
    errno = error == EWOULDBLOCK ? EWOULDBLOCK : error;
    return -1;
  }
  std::vector<LockDir> claims;
  const int result = HoldUnderMutex(fd, name, readable, &claims);
  const int error = errno;
  if (result != 0) {
    for (LockDir& claim : claims) Drop(&claim);
  } else {
    std::vector<LockDir>& held = holds_[fd];
    held.insert(held.end(), claims.begin(), claims.end());
  }
  Drop(&mutex);
  errno = error;
  return result;
}

void Dosemu2Share::Release(int fd) {
  auto it = holds_.find(fd);
  if (it == holds_.end()) return;
  for (LockDir& claim : it->second) Drop(&claim);
  holds_.erase(it);
}

void Dosemu2Share::ReleaseAll() {
  for (auto& [fd, claims] : holds_) {
    for (LockDir& claim : claims) Drop(&claim);
  }
  holds_.clear();
}

}  // namespace platform
