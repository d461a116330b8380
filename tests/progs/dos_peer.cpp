// SPDX-License-Identifier: Apache-2.0
// dos_peer -- a DOS node under dosemu2, as far as opening a file goes.
//
// Makes the calls dosemu2's redirector makes for a DOS open of one file with
// a given access and share mode, in the lock-folder form, the older OFD-byte
// form, or both, so tests can put the editor beside a node.  Written from
// the protocol's description, not from the editor's code, so that the two
// can catch each other's faults.
//
//   dos_peer LOCK_BASE NAME FILE FORMS      FORMS: dir, ofd or both
// Commands on standard input, one a line, each answered on standard output:
//   open ACCESS SHARE   ACCESS r, w or rw; SHARE compat, denyall, denywrite,
//                       denyread or denynone: one attempt; "open" or "denied"
//                       (a sharing violation, DOS error 20h)
//   close               "closed": the file and its claims are let go
// End of input closes and ends.  A kill -9 leaves the claims as a crashed
// node would.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string base, name, file;
bool dir_form = false, ofd_form = false;

// ---- Lock folders ------------------------------------------------------------

struct Shlock {
  std::string dir, marker;
  int dir_fd = -1, marker_fd = -1;
};

// Makes L/<sub>/<lock> the fixed way: a private folder with a locked marker,
// renamed into place, or only the marker moved when the folder exists.
bool MakeShlock(const std::string& sub, const std::string& lock, Shlock* out) {
  ::mkdir((base + "/" + sub).c_str(), 0755);
  const std::string target = base + "/" + sub + "/" + lock;
  std::string temp = base + "/" + lock + ".XXXXXX";
  if (::mkdtemp(temp.data()) == nullptr) return false;
  std::string marker = temp + "/LCK.." + std::to_string(::getpid()) + "_XXXXXX";
  const int mfd = ::mkstemp(marker.data());
  if (mfd < 0) return false;
  ::flock(mfd, LOCK_EX);
  const std::string marker_name = marker.substr(temp.size() + 1);
  for (int attempt = 0;; ++attempt) {
    if (attempt == 50) return false;
    if (::rename(temp.c_str(), target.c_str()) == 0) break;
    if ((errno == EEXIST || errno == ENOTEMPTY) &&
        ::rename(marker.c_str(), (target + "/" + marker_name).c_str()) == 0) {
      ::rmdir(temp.c_str());
      break;
    }
  }
  out->dir = target;
  out->marker = target + "/" + marker_name;
  out->marker_fd = mfd;
  out->dir_fd = ::open(target.c_str(), O_RDONLY | O_DIRECTORY);
  return out->dir_fd >= 0;
}

void CloseShlock(Shlock* s) {
  if (s->marker_fd < 0) return;
  ::unlink(s->marker.c_str());
  ::close(s->marker_fd);
  ::close(s->dir_fd);
  ::rmdir(s->dir.c_str());
  s->marker_fd = -1;
}

// A key is held when an exclusive flock on its folder cannot be had.
bool KeyHeld(const std::string& key) {
  const std::string path = base + "/dosemu2_sh/" + name + key;
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return false;
  const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
  ::close(fd);
  return held;
}

// ---- OFD bytes ------------------------------------------------------------------

enum Key { kCompat, kNoncompat, kDenyR, kDenyW, kR, kW };
const char* kKeyNames[] = {".compat", ".noncompat", ".denyR", ".denyW", ".R", ".W"};
constexpr off_t kOfdBase = off_t{1} << 32;

// The byte of key k, as a lock of `type`.
struct flock KeyByte(Key k, short type) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = kOfdBase + k;
  fl.l_len = 1;
  return fl;
}

// Held: another open has any lock on the byte.
bool OfdHeld(int fd, Key k) {
  struct flock fl = KeyByte(k, F_WRLCK);
  return ::fcntl(fd, F_OFD_GETLK, &fl) != 0 || fl.l_type != F_UNLCK;
}

bool OfdClaim(int fd, Key k) {
  struct flock fl = KeyByte(k, F_RDLCK);
  return ::fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

// ---- The open ------------------------------------------------------------------

int data_fd = -1;
std::vector<Shlock> claims;

void CloseFile() {
  for (Shlock& s : claims) CloseShlock(&s);
  claims.clear();
  if (data_fd >= 0) ::close(data_fd);
  data_fd = -1;
}

// The keys this open must find free and those it claims; false when it is
// refused.  `held` tests a key in one form.
template <typename Held>
bool Decide(bool reads, bool writes, const std::string& share, Held held, std::vector<Key>* claim) {
  if (share == "compat") {
    if (held(kNoncompat)) {
      // A compat read-only open gets in, claiming nothing, where nothing
      // denies reading and nobody writes.
      return !writes && !held(kDenyR) && !held(kW);
    }
    claim->push_back(kCompat);
  } else {
    const bool deny_r = share == "denyread" || share == "denyall";
    const bool deny_w = share == "denywrite" || share == "denyall";
    if ((reads && held(kDenyR)) || (writes && held(kDenyW)) || (deny_r && held(kR)) ||
        (deny_w && held(kW))) {
      return false;
    }
    if (held(kCompat)) return !writes && !deny_r && !held(kW);  // read-only beside compat
    claim->push_back(kNoncompat);
    if (deny_r) claim->push_back(kDenyR);
    if (deny_w) claim->push_back(kDenyW);
  }
  if (reads) claim->push_back(kR);
  if (writes) claim->push_back(kW);
  return true;
}

bool OpenFile(const std::string& access, const std::string& share) {
  const bool reads = access != "w", writes = access != "r";
  Shlock mutex;
  if (dir_form) {
    if (!MakeShlock("dosemu2_ex", name, &mutex)) return false;
    ::flock(mutex.dir_fd, LOCK_EX);  // an open waits for another's open
  }
  data_fd = ::open(file.c_str(), writes ? O_RDWR : O_RDONLY);
  bool ok = data_fd >= 0;
  std::vector<Key> dir_claims, ofd_claims;
  if (ok && dir_form) {
    ok = Decide(reads, writes, share, [](Key k) { return KeyHeld(kKeyNames[k]); }, &dir_claims);
  }
  if (ok && ofd_form) {
    ok = Decide(reads, writes, share, [](Key k) { return OfdHeld(data_fd, k); }, &ofd_claims);
  }
  if (ok) {
    for (Key k : dir_claims) {
      Shlock s;
      ok = ok && MakeShlock("dosemu2_sh", name + kKeyNames[k], &s) && ::flock(s.dir_fd, LOCK_SH) == 0;
      claims.push_back(s);
    }
    for (Key k : ofd_claims) ok = ok && OfdClaim(data_fd, k);
    if (dir_form) {
      Shlock open_marker;  // "the file is open", whatever the mode
      ok = ok && MakeShlock("dosemu2_sh", name, &open_marker) && ::flock(open_marker.dir_fd, LOCK_SH) == 0;
      claims.push_back(open_marker);
    }
  }
  if (!ok) CloseFile();
  CloseShlock(&mutex);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::cerr << "usage: dos_peer LOCK_BASE NAME FILE dir|ofd|both\n";
    return 64;
  }
  base = argv[1];
  name = argv[2];
  file = argv[3];
  const std::string forms = argv[4];
  dir_form = forms != "ofd";
  ofd_form = forms != "dir";
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream words(line);
    std::string command, access, share;
    words >> command >> access >> share;
    if (command == "open") {
      std::cout << (data_fd < 0 && OpenFile(access, share) ? "open" : "denied") << std::endl;
    } else if (command == "close") {
      CloseFile();
      std::cout << "closed" << std::endl;
    } else {
      std::cout << "unknown command" << std::endl;
    }
  }
  CloseFile();
  return 0;
}
