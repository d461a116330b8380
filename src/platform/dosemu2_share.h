// SPDX-License-Identifier: Apache-2.0
// dosemu2_share.h -- holding a file so that DOS nodes under dosemu2 see it
// as one more DOS open.
//
// dosemu2's file redirector keeps DOS share modes outside the data file's
// own locks, so a flock on the file is invisible to a node's open (and
// stalls the node's reads and writes instead).  It speaks two forms, and
// Dosemu2Share speaks both at once:
// - lock folders under a lock base L (/tmp/dosemu2_<uid>): L/dosemu2_ex/N is
//   the per-file mutex an open takes, L/dosemu2_sh/N.<key> are the share
//   keys it tests and claims (compat, noncompat, denyR, denyW, R, W), and
//   L/dosemu2_sh/N says "the file is open".  A key is held when an exclusive
//   flock on its folder cannot be had, claimed by a shared flock kept while
//   the file is open.  N is the file's path as dosemu2 builds it, from the
//   drive root as the redirector was given it, with every "/" as "\".
// - older releases (2020-11 to 2023-06): one-byte OFD locks on the data file
//   at 0x100000000 + k, k = 0 compat, 1 noncompat, 2 denyR, 3 denyW, 4 R, 5 W.
// A hold acts as a DOS open "read/write, deny-all" with the strict check of
// the plain marker, plus a whole-file OFD write lock, which turns away a
// node still inside the file (error 05h) instead of making it wait.
//
// A lock folder is made as dosemu2 makes it, so that its clean-up leaves it
// alone: a private folder L/<name>.XXXXXX holding a marker LCK..<pid>_XXXXXX
// under an exclusive flock is renamed to L/<sub>/<name> (or, when that
// exists, only the marker is moved into it); letting go removes the marker,
// then the folder when no other holder's marker is left in it.  A marker
// whose flock can be had belongs to a dead process and is cleared.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace platform {

class Dosemu2Share {
 public:
  // `drive_root`: the folder that is the nodes' drive, as the redirector was
  // given it; `lock_base`: L.
  Dosemu2Share(std::string drive_root, std::string lock_base);
  ~Dosemu2Share();
  Dosemu2Share(const Dosemu2Share&) = delete;
  Dosemu2Share& operator=(const Dosemu2Share&) = delete;

  // Checks that the lock base is a folder of this user and the drive root a
  // folder, makes the sub-folders dosemu2_sh and dosemu2_ex when missing
  // (mode 0755), and clears the markers of dead processes (a run of the
  // editor killed while it held a file among them).  False with the reason.
  bool Start(std::string* error);

  // The lock name N of the file at Linux path `path` (which exists), or ""
  // when it does not lie under the drive root, so no node can open it.
  std::string LockName(const std::string& path) const;

  // One attempt to hold the open file `fd`, of lock name `name`, for
  // exclusive use; `fd` is open for writing, and for reading too when
  // `readable`.  0 when held; -1 with EWOULDBLOCK when a DOS open (or another
  // holder) has the file; -1 with the errno of the step that failed when the
  // lock folders cannot be used.  Nothing is left claimed on failure.
  int Hold(int fd, const std::string& name, bool readable);

  // Lets go of the claims of `fd`; its OFD locks end when it is closed.
  void Release(int fd);
  void ReleaseAll();

 private:
  // One lock folder as this process holds it.
  struct LockDir {
    std::string dir;     // L/<sub>/<name>
    std::string marker;  // its marker file, held under an exclusive flock
    int dir_fd = -1;
    int marker_fd = -1;
  };

  bool MakeLockDir(const std::string& sub, const std::string& name, LockDir* out);
  void Drop(LockDir* lock);
  bool KeyHeld(const std::string& name);
  int HoldUnderMutex(int fd, const std::string& name, bool readable, std::vector<LockDir>* claims);
  bool MakeSubfolders(std::string* error);

  std::string root_text_;  // the drive root as given, ending in "/"
  std::string root_real_;  // the same, resolved
  std::string base_;
  std::map<int, std::vector<LockDir>> holds_;
};

}  // namespace platform
