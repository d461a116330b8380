// SPDX-License-Identifier: Apache-2.0
// The file wrappers and the system-error reports: open modes, the exclusive
// lock and its retries, each errno of each wrapper, short writes, and
// FileExist, SystemError and share_installed.
#include <gtest/gtest.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>

#include "data_fixture.h"
#include "kstr_ldb.h"
#include "kstr_llv.h"
#include "kstr_mne.h"

namespace {

using kst_test::ReadFile;
using kst_test::WriteFile;
using Lines = std::vector<std::string>;
using Op = platform::FaultFiles::Op;

class WrapperTest : public kst_test::DataTest {
 protected:
  void Close(int fd) { platform::files().Close(fd); }
  // A descriptor that holds the exclusive lock on `name`, as another program would.
  int Hold(const std::string& name) {
    // RealFiles goes around files_, so the holder's calls are not counted in LockAttempts and meet
    // no planted fault. The lock conflicts with the wrapper's own open even within one process.
    // The caller closes the descriptor to release it.
    const int fd = platform::RealFiles().Open(Path(name), platform::kOpenRead);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(platform::RealFiles().LockExclusive(fd), 0);
    return fd;
  }
  std::size_t LockAttempts() const { return static_cast<std::size_t>(files_.Calls(Op::kLock)); }
};

struct ModeCase {
  int mode;
  bool opens_missing;     // a missing file opens (and is created)
  bool truncates;         // an existing file is cut to 0 bytes
  bool can_read, can_write;
};

TEST_F(WrapperTest, ModesFollowTheTable) {
  const ModeCase cases[] = {
      {kModeRead, false, false, true, false},     {kModeWrite, false, false, false, true},
      {kModeReadWrite, false, false, true, true}, {kModeTruncate, false, true, true, true},
      {kModeCreate, true, false, false, true},
  };
  for (const ModeCase& c : cases) {
    SCOPED_TRACE(c.mode);
    // Create mode leaves NEW.DAT behind, so it is removed to give each mode a missing file.
    std::filesystem::remove(Path("NEW.DAT"));
    const int missing = Open("NEW.DAT", c.mode);
    EXPECT_EQ(missing >= 0, c.opens_missing);
    if (missing >= 0) Close(missing);
    // A mode that refuses a missing file must not leave an empty one behind.
    EXPECT_EQ(std::filesystem::exists(Path("NEW.DAT")), c.opens_missing);

    // Rewritten for each mode, because truncating and the one-byte write below change the file.
    WriteFile(Path("OLD.DAT"), std::string(2000, 'o'));
    const int fd = Open("OLD.DAT", c.mode);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(std::filesystem::file_size(Path("OLD.DAT")), c.truncates ? 0u : 2000u);
    char byte = 0;
    // The descriptor is probed through the platform layer, below the wrappers, to see its access
    // rights alone. After truncation the read returns 0, which still counts as readable; only a
    // negative result means the mode forbids it.
    EXPECT_EQ(platform::files().Read(fd, &byte, 1) >= 0, c.can_read);
    EXPECT_EQ(platform::files().Write(fd, "n", 1) == 1, c.can_write);
    Close(fd);
  }
}

TEST_F(WrapperTest, CreateModeKeepsTheOldTail) {
  WriteFile(Path("OLD.DAT"), std::string(2000, 'o'));
  const int fd = Open("OLD.DAT", kModeCreate);
  ASSERT_GE(fd, 0);
  // Opening did not cut the file, so 100 new bytes cover the first 100 of 2000 and the other 1900
  // stay. A caller that wants a shorter file must not rely on this mode.
  EXPECT_EQ(Write("OLD.DAT", fd, std::string(100, 'n').data(), 100), 1);
  Close(fd);
  EXPECT_EQ(ReadFile(Path("OLD.DAT")), std::string(100, 'n') + std::string(1900, 'o'));
}

TEST_F(WrapperTest, MissingFileMakesOneAttemptAndLogsItsPath) {
  // Runs through the modes that need an existing file; kModeCreate is left out because it would
  // make the file.
  for (int mode = kModeRead; mode <= kModeTruncate; ++mode) {
    ClearLog();
    clock_.ClearPauses();
    files_.Clear();
    EXPECT_EQ(Open("DATA\\GONE.DAT", mode), -1);
    // One attempt, one pause (the log line's catalogue fetch opens a file too).
    EXPECT_EQ(clock_.pauses(), std::vector<int>{10});
    EXPECT_EQ(LogLines(), (Lines{"File not found: DATA\\GONE.DAT"}));
  }
}

TEST_F(WrapperTest, FileHeldForeverGivesUpAfterOneHundredAttempts) {
  WriteFile(Path("BUSY.DAT"), std::string(2000, 'b'));
  const int holder = Hold("BUSY.DAT");
  EXPECT_EQ(Open("BUSY.DAT", kModeTruncate), -1);
  EXPECT_EQ(LockAttempts(), 100u);
  // The pause follows each failed attempt, the last one included, so 100 attempts give 100 pauses
  // and not 99.
  EXPECT_EQ(clock_.pauses(), std::vector<int>(100, 10));
  EXPECT_EQ(LogLines(), (Lines{"Access denied: BUSY.DAT"}));
  // Mode 4 cuts only a file it holds.
  EXPECT_EQ(std::filesystem::file_size(Path("BUSY.DAT")), 2000u);
  // The failed attempts leave nothing open.
  EXPECT_EQ(files_.Calls(Op::kOpen), files_.Calls(Op::kClose));
  platform::RealFiles().Close(holder);
}

TEST_F(WrapperTest, FileReleasedDuringTheRetriesOpens) {
  WriteFile(Path("BUSY.DAT"), "x");
  int holder = Hold("BUSY.DAT");
  // The hook runs inside each pause. The fifth pause follows the fifth failed attempt, so the lock
  // is released there and the sixth attempt succeeds. Setting holder to -1 prevents a second close
  // of a descriptor number that may be in use again.
  clock_.SetPauseHook([&](int) {
    if (clock_.pauses().size() == 5 && holder >= 0) {
      platform::RealFiles().Close(holder);
      holder = -1;
    }
  });
  const int fd = Open("BUSY.DAT", kModeRead);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(LockAttempts(), 6u);
  EXPECT_TRUE(LogLines().empty());
  Close(fd);
}

TEST_F(WrapperTest, LockHeldByAnotherProcessIsWaitedFor) {
  // The test clock's pauses would not give the other process time to finish, so real time is used
  // here.
  platform::Current().clock = &platform::RealClock();
  WriteFile(Path("BUSY.DAT"), "x");
  // The child reports through the pipe once it has the lock. Without that signal Open could run
  // first and succeed without waiting.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child leaves by _exit, so it runs none of the test's clean-up. Its lock goes when the
  // process ends and its descriptor closes.
  if (child == 0) {
    const int fd = ::open(Path("BUSY.DAT").c_str(), O_RDONLY);
    const bool locked = fd >= 0 && ::flock(fd, LOCK_EX) == 0;
    const char answer = locked ? 'L' : 'F';
    if (::write(ready[1], &answer, 1) != 1) ::_exit(2);
    ::usleep(300 * 1000);
    ::_exit(0);
  }
  ::close(ready[1]);
  char answer = 0;
  ASSERT_EQ(::read(ready[0], &answer, 1), 1);
  ::close(ready[0]);
  ASSERT_EQ(answer, 'L');
  const auto start = std::chrono::steady_clock::now();
  const int fd = Open("BUSY.DAT", kModeReadWrite);
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(fd, 0);
  EXPECT_GT(LockAttempts(), 1u);
  // The child holds the lock for 300 ms, but part of that may pass before the parent reads the
  // byte and starts timing, hence the lower bound of 200.
  EXPECT_GE(waited, std::chrono::milliseconds(200));
  EXPECT_TRUE(LogLines().empty());
  if (fd >= 0) Close(fd);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A second opener that opened the path just before a whole-file
// replacement locks the old, removed file; it must end up holding the new
// one, so what it writes is not lost.
TEST_F(WrapperTest, FileReplacedBeforeTheLockIsOpenedAgain) {
  WriteFile(Path("SHARED.DAT"), "old content");
  bool replaced = false;
  files_.BeforeCall(Op::kLock, "SHARED.DAT", [&] {
    if (replaced) return;
    replaced = true;
    ASSERT_EQ(ReplaceWholeFile(Path("SHARED.DAT"), "new content", 11), 1);
  });
  const int fd = Open(Path("SHARED.DAT"), kModeReadWrite);
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(replaced);
  ASSERT_EQ(Write("SHARED.DAT", fd, "N", 1), 1);
  Close(fd);
  EXPECT_EQ(ReadFile(Path("SHARED.DAT")), "New content");
  EXPECT_TRUE(LogLines().empty());
  // Each attempt's descriptor was let go.
  EXPECT_EQ(files_.Calls(Op::kOpen), files_.Calls(Op::kClose));
}

// A file removed between the open and the lock is not opened: it is gone.
TEST_F(WrapperTest, FileRemovedBeforeTheLockIsMissing) {
  WriteFile(Path("GONE.DAT"), "x");
  files_.BeforeCall(Op::kLock, "GONE.DAT", [&] { std::filesystem::remove(Path("GONE.DAT")); });
  EXPECT_EQ(Open("GONE.DAT", kModeReadWrite), -1);
  EXPECT_EQ(LogLines(), (Lines{"File not found: GONE.DAT"}));
}

// Lacking permission is no lock: one attempt, said as such; a lock held
// elsewhere is still waited for (above).
TEST_F(WrapperTest, PermissionRefusalIsNotRetried) {
  WriteFile(Path("RO.DAT"), "x");
  for (const int error : {EACCES, EPERM, EROFS}) {
    SCOPED_TRACE(error);
    ClearLog();
    files_.Clear();
    clock_.ClearPauses();
    files_.FailFile(Op::kOpen, "RO.DAT", error);
    EXPECT_EQ(Open("RO.DAT", kModeReadWrite), -1);
    EXPECT_EQ(files_.Calls(Op::kOpen), 1);
    EXPECT_EQ(clock_.pauses(), std::vector<int>{10});
    EXPECT_EQ(LogLines(), (Lines{"No permission to open RO.DAT: " + std::string(std::strerror(error))}));
  }
}

// Only regular files are opened as records: a FIFO would block the open
// for ever, a folder or device is no record file.
TEST_F(WrapperTest, OnlyRegularFilesAreOpened) {
  ASSERT_EQ(::mkfifo(Path("PIPE.DAT").c_str(), 0600), 0);
  std::filesystem::create_directory(Path("FOLDER.DAT"));
  struct Case {
    std::string name;
    int mode;
    std::string line;
  };
  const Case cases[] = {
      {"PIPE.DAT", kModeRead, "PIPE.DAT is not a regular file; it is not opened."},
      {"PIPE.DAT", kModeReadWrite, "PIPE.DAT is not a regular file; it is not opened."},
      {"FOLDER.DAT", kModeRead, "FOLDER.DAT is not a regular file; it is not opened."},
      {"FOLDER.DAT", kModeReadWrite, "File error on FOLDER.DAT: " + std::string(std::strerror(EISDIR))},
      {"/dev/null", kModeReadWrite, "/dev/null is not a regular file; it is not opened."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " " + std::to_string(c.mode));
    ClearLog();
    EXPECT_EQ(Open(c.name, c.mode), -1);
    EXPECT_EQ(LogLines(), Lines{c.line});
  }
  EXPECT_EQ(files_.Calls(Op::kOpen), files_.Calls(Op::kClose) + 1);  // the folder's open failed
}

TEST_F(WrapperTest, UnknownModeIsAnInvalidArgument) {
  // A.DAT does not exist, yet the expected line is not "File not found": a bad mode is reported as
  // such, whatever the state of the file.
  EXPECT_EQ(Open("A.DAT", 6), -1);
  EXPECT_EQ(Open("A.DAT", 0), -1);
  EXPECT_EQ(LogLines(), (Lines{"Invalid argument", "Invalid argument"}));
}

// Which wrapper a fault is planted in.
enum class Wrapper { kOpen, kLseek, kRead, kWrite };

struct ErrnoCase {
  int error;
  std::string line;  // the one log line expected
  std::string open_line = "";  // what Open logs instead, where it differs
};

// For errors without a text of their own the line ends in the system's wording, so the expectation
// takes it from strerror as well.
std::string FileLine(int error) {
  return std::string("File error on DATA\\X.DAT: ") + std::strerror(error);
}

std::string PermissionLine(int error) {
  return std::string("No permission to open DATA\\X.DAT: ") + std::strerror(error);
}

// Each failure logs one line; an errno outside the DOS table still gives
// the file and the system's reason, and a refused open says it is a matter
// of permission, not of a lock.
TEST_F(WrapperTest, EveryErrnoOfEveryWrapperLogsOneLine) {
  const ErrnoCase cases[] = {
      {ENOENT, "File not found: DATA\\X.DAT"},
      {ENOTDIR, "File not found: DATA\\X.DAT"},
      {ENOMEM, "Out of memory for DATA\\X.DAT"},
      {E2BIG, "Environment too long"},
      {ENOEXEC, "Bad executable format"},
      {EACCES, "Access denied: DATA\\X.DAT", PermissionLine(EACCES)},
      {EPERM, "Access denied: DATA\\X.DAT", PermissionLine(EPERM)},
      {EWOULDBLOCK, "Access denied: DATA\\X.DAT"},
      {EMFILE, "Too many open files"},
      {ENFILE, "Too many open files"},
      {EBADF, "Bad file handle"},
      {EINVAL, "Invalid argument"},
      {ENOSPC, FileLine(ENOSPC)},
      {EDQUOT, FileLine(EDQUOT)},
      {EFBIG, FileLine(EFBIG)},
      {EIO, FileLine(EIO)},
      {EROFS, FileLine(EROFS), PermissionLine(EROFS)},
      {ESPIPE, FileLine(ESPIPE)},
      {EEXIST, FileLine(EEXIST)},
      {EINTR, FileLine(EINTR)},
      {EISDIR, FileLine(EISDIR)},
      {ENOTEMPTY, FileLine(ENOTEMPTY)},
      {ELOOP, FileLine(ELOOP)},
      {ENAMETOOLONG, FileLine(ENAMETOOLONG)},
      {EBUSY, FileLine(EBUSY)},
      {EXDEV, FileLine(EXDEV)},
  };
  std::filesystem::create_directories(Path("DATA"));
  WriteFile(Path("DATA/X.DAT"), std::string(64, 'x'));
  const Wrapper wrappers[] = {Wrapper::kOpen, Wrapper::kLseek, Wrapper::kRead, Wrapper::kWrite};
  for (Wrapper w : wrappers) {
    for (const ErrnoCase& c : cases) {
      SCOPED_TRACE(testing::Message() << "wrapper " << static_cast<int>(w) << " errno " << c.error);
      ClearLog();
      files_.Clear();
      int result = 0;
      char buffer[16] = {};
      if (w == Wrapper::kOpen) {
        files_.FailFile(Op::kOpen, "X.DAT", c.error);
        result = Open("DATA\\X.DAT", kModeReadWrite);
        if (result >= 0) Close(result);
      } else {
        const int fd = Open("DATA\\X.DAT", kModeReadWrite);
        ASSERT_GE(fd, 0);
        const Op op = w == Wrapper::kLseek ? Op::kSeek : w == Wrapper::kRead ? Op::kRead : Op::kWrite;
        files_.FailNth(op, 1, c.error);
        if (w == Wrapper::kLseek) result = Lseek("DATA\\X.DAT", fd, 10, 0);
        if (w == Wrapper::kRead) result = Read("DATA\\X.DAT", fd, buffer, sizeof buffer);
        if (w == Wrapper::kWrite) result = Write("DATA\\X.DAT", fd, buffer, sizeof buffer);
        Close(fd);
      }
      EXPECT_EQ(result, -1);
      const bool open_differs = w == Wrapper::kOpen && !c.open_line.empty();
      EXPECT_EQ(LogLines(), Lines{open_differs ? c.open_line : c.line});
    }
  }
}

TEST_F(WrapperTest, ShortWriteFailsAndSaysHowMuchWasStored) {
  const int fd = Open("SHORT.DAT", kModeCreate);
  ASSERT_GE(fd, 0);
  // The write stores 10 of the 100 bytes and reports no errno. The wrapper must compare the counts
  // to notice, and it returns -1 although part of the data is in the file.
  files_.ShortWrite("SHORT.DAT", 10);
  EXPECT_EQ(Write("SHORT.DAT", fd, std::string(100, 's').data(), 100), -1);
  Close(fd);
  EXPECT_EQ(LogLines(), (Lines{"Short write on SHORT.DAT: 10 of 100 bytes"}));
}

// A read that gets fewer bytes than asked (the file shrank, or the record
// lies past its end) fails and says how much it got.
TEST_F(WrapperTest, ShortReadFailsAndSaysHowMuchItGot) {
  WriteFile(Path("A.DAT"), std::string(1024, 'a'));
  const int fd = Open("A.DAT", kModeRead);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(Lseek("A.DAT", fd, 5000, 0), 1);  // beyond the end is fine
  std::string buffer(1024, 'k');
  // Position 5000 lies past the 1024 bytes, so the read gets 0 bytes. That is a failure here, not
  // a quiet end of file.
  EXPECT_EQ(Read("A.DAT", fd, buffer.data(), buffer.size()), -1);
  // Origin 2 counts from the end: 1024 - 24 = 1000, which leaves 24 bytes for a read that asks for
  // 1024.
  EXPECT_EQ(Lseek("A.DAT", fd, -24, 2), 1);
  EXPECT_EQ(Read("A.DAT", fd, buffer.data(), buffer.size()), -1);
  // Back at the start the same descriptor reads all 1024 bytes, so a short read does not spoil it
  // for later use.
  EXPECT_EQ(Lseek("A.DAT", fd, 0, 0), 1);
  EXPECT_EQ(Read("A.DAT", fd, buffer.data(), buffer.size()), 1);
  EXPECT_EQ(buffer, std::string(1024, 'a'));
  Close(fd);
  EXPECT_EQ(LogLines(), (Lines{"Short read on A.DAT: 0 of 1024 bytes",
                               "Short read on A.DAT: 24 of 1024 bytes"}));
}

TEST_F(WrapperTest, LengthsBeyondSixteenBitsMoveWhole) {
  // 100000 is more than 65535; a length kept in 16 bits would shrink to 100000 - 65536 = 34464.
  std::string big(100000, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  int fd = Open("BIG.DAT", kModeCreate);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(Write("BIG.DAT", fd, big.data(), big.size()), 1);
  Close(fd);
  fd = Open("BIG.DAT", kModeRead);
  std::string back(big.size(), '\0');
  EXPECT_EQ(Read("BIG.DAT", fd, back.data(), back.size()), 1);
  Close(fd);
  EXPECT_EQ(back, big);
}

// ---- Replacing a whole file ----------------------------------------------------

class ReplaceTest : public WrapperTest {
 protected:
  // The word struct is needed in these declarations because stat is also the name of a function.
  struct stat Stat(const std::string& name) {
    struct stat st {};
    EXPECT_EQ(::stat(Path(name).c_str(), &st), 0) << name;
    return st;
  }
};

TEST_F(ReplaceTest, RenamesTheNewContentInWithTheOldMode) {
  WriteFile(Path("LIST.DAT"), "old content");
  // The test gives the old file a mode of its own, so that finding 0640 afterwards shows it was
  // carried over to the new file.
  ASSERT_EQ(::chmod(Path("LIST.DAT").c_str(), 0640), 0);
  ASSERT_EQ(ReplaceWholeFile("LIST.DAT", "new", 3), 1);
  EXPECT_EQ(ReadFile(Path("LIST.DAT")), "new");
  // The mask drops the file-type bits and keeps the permission bits, including set-user-ID,
  // set-group-ID and sticky.
  EXPECT_EQ(Stat("LIST.DAT").st_mode & 07777, 0640u);
  EXPECT_FALSE(std::filesystem::exists(Path("LIST.$$$")));
  // One rename shows that the content was swapped in as a new file; the in-place way below expects
  // none.
  EXPECT_EQ(files_.Calls(Op::kRename), 1);
}

TEST_F(ReplaceTest, MakesAMissingFile) {
  ASSERT_EQ(ReplaceWholeFile("FRESH.DAT", "abc", 3), 1);
  EXPECT_EQ(ReadFile(Path("FRESH.DAT")), "abc");
  EXPECT_FALSE(std::filesystem::exists(Path("FRESH.$$$")));
}

// A link is followed: the file it points to (through a chain of links, a
// relative one included) gets the new content in its own folder, the links
// stay links, and no temporary file is left beside either.
TEST_F(ReplaceTest, ALinkStaysALinkAndItsFileIsReplaced) {
  namespace fs = std::filesystem;
  fs::create_directory(Path("REAL"));
  WriteFile(Path("REAL/LIST.DAT"), "old content");
  ASSERT_EQ(::chmod(Path("REAL/LIST.DAT").c_str(), 0640), 0);
  fs::create_symlink("REAL/LIST.DAT", Path("HOP.DAT"));
  fs::create_symlink(Path("HOP.DAT"), Path("LIST.DAT"));
  const auto inode = Stat("REAL/LIST.DAT").st_ino;
  ASSERT_EQ(ReplaceWholeFile("LIST.DAT", "new", 3), 1);
  EXPECT_TRUE(fs::is_symlink(Path("LIST.DAT")));
  EXPECT_TRUE(fs::is_symlink(Path("HOP.DAT")));
  EXPECT_EQ(fs::read_symlink(Path("HOP.DAT")), "REAL/LIST.DAT");
  EXPECT_EQ(ReadFile(Path("REAL/LIST.DAT")), "new");
  EXPECT_NE(Stat("REAL/LIST.DAT").st_ino, inode);  // renamed in, not copied
  EXPECT_EQ(Stat("REAL/LIST.DAT").st_mode & 07777, 0640u);
  EXPECT_FALSE(fs::exists(Path("LIST.$$$")));
  EXPECT_FALSE(fs::exists(Path("REAL/LIST.$$$")));

  // Made from the old content alike.
  ASSERT_EQ(ReplaceWholeFileFrom("LIST.DAT",
                                 [](const std::string& old, std::string* replacement) {
                                   *replacement = old + " and more";
                                   return 1;
                                 }),
            1);
  EXPECT_TRUE(fs::is_symlink(Path("LIST.DAT")));
  EXPECT_EQ(ReadFile(Path("REAL/LIST.DAT")), "new and more");

  // A link to a file not there yet makes that file.
  fs::create_symlink("REAL/FRESH.DAT", Path("FRESH.DAT"));
  ASSERT_EQ(ReplaceWholeFile("FRESH.DAT", "abc", 3), 1);
  EXPECT_TRUE(fs::is_symlink(Path("FRESH.DAT")));
  EXPECT_EQ(ReadFile(Path("REAL/FRESH.DAT")), "abc");
}

// Links that lead round in a circle name no file: nothing is replaced, and
// the log says why.
TEST_F(ReplaceTest, ACircleOfLinksFailsAndIsLogged) {
  namespace fs = std::filesystem;
  fs::create_symlink("B.DAT", Path("A.DAT"));
  fs::create_symlink("A.DAT", Path("B.DAT"));
  ClearLog();
  EXPECT_EQ(ReplaceWholeFile("A.DAT", "new", 3), 0);
  EXPECT_EQ(fs::read_symlink(Path("A.DAT")), "B.DAT");
  EXPECT_EQ(fs::read_symlink(Path("B.DAT")), "A.DAT");
  EXPECT_FALSE(fs::exists(Path("A.$$$")));
  EXPECT_EQ(LogLines(), (std::vector<std::string>{std::string("File error on A.DAT: ") + std::strerror(ELOOP)}));
}

// Where the owner cannot be given, the old inode is kept and rewritten in
// place: owner, group, mode and inode stay, shorter and longer contents alike.
TEST_F(ReplaceTest, KeepsTheOldInodeWhereTheOwnerCannotBeGiven) {
  // Against an old length of 300, these contents are shorter (5), longer (5000) and empty. The
  // shorter ones check that no old bytes remain after the new end.
  for (const std::string& content : {std::string("short"), std::string(5000, 'L'), std::string()}) {
    SCOPED_TRACE(content.size());
    WriteFile(Path("LIST.DAT"), std::string(300, 'o'));
    ASSERT_EQ(::chmod(Path("LIST.DAT").c_str(), 0604), 0);
    const struct stat before = Stat("LIST.DAT");
    files_.Clear();
    // The new content goes to LIST.$$$ first. Refusing the copy of owner and mode to that file
    // forces the in-place way.
    files_.FailFile(Op::kCopyAttributes, "LIST.$$$", EPERM);
    ASSERT_EQ(ReplaceWholeFile("LIST.DAT", content.data(), content.size()), 1);
    const struct stat after = Stat("LIST.DAT");
    EXPECT_EQ(ReadFile(Path("LIST.DAT")), content);
    // The same inode number proves that the file was rewritten and not exchanged, so other names
    // or open descriptors for it see the new content too.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode & 07777, 0604u);
    EXPECT_EQ(files_.Calls(Op::kRename), 0);
    EXPECT_FALSE(std::filesystem::exists(Path("LIST.$$$")));
  }
}

// A disk that cannot hold the growth of the old file leaves it whole.
TEST_F(ReplaceTest, InPlaceCopyWithoutRoomLeavesTheOldFileWhole) {
  const std::string old(300, 'o');
  WriteFile(Path("LIST.DAT"), old);
  files_.FailFile(Op::kCopyAttributes, "LIST.$$$", EPERM);
  // This fault hits LIST.DAT and not LIST.$$$, so it strikes in the in-place step. Going from 300
  // to 5000 bytes needs 4700 more, and the failure must come before any old byte is overwritten.
  files_.FailFile(Op::kWrite, "LIST.DAT", ENOSPC);
  const std::string content(5000, 'n');
  // ReplaceWholeFile reports failure as 0, while Open, Read, Write and Lseek return -1.
  EXPECT_EQ(ReplaceWholeFile("LIST.DAT", content.data(), content.size()), 0);
  files_.Clear();
  EXPECT_EQ(ReadFile(Path("LIST.DAT")), old);
  EXPECT_FALSE(std::filesystem::exists(Path("LIST.$$$")));
  const Lines log = LogLines();
  // The line is searched for and the log is not compared whole, so other lines may stand beside
  // it.
  EXPECT_NE(std::find(log.begin(), log.end(),
                      "File error on LIST.DAT: " + std::string(std::strerror(ENOSPC))),
            log.end());
}

// A tail only partly written (the disk filled during it) is cut off again:
// the old file stays whole, at its old length.
TEST_F(ReplaceTest, InPlaceCopyCutsBackATailPartlyWritten) {
  const std::string old(300, 'o');
  WriteFile(Path("LIST.DAT"), old);
  files_.FailFile(Op::kCopyAttributes, "LIST.$$$", EPERM);
  files_.ShortWrite("LIST.DAT", 1000);
  const std::string content(5000, 'n');
  EXPECT_EQ(ReplaceWholeFile("LIST.DAT", content.data(), content.size()), 0);
  files_.Clear();
  EXPECT_EQ(ReadFile(Path("LIST.DAT")), old);
  EXPECT_FALSE(std::filesystem::exists(Path("LIST.$$$")));
}

// The copy in place is synced once it is complete, cut to its new length; a
// failed sync is a failed replacement.
TEST_F(ReplaceTest, InPlaceCopyIsSyncedWhenComplete) {
  for (const std::string& content : {std::string("short"), std::string(5000, 'L')}) {
    SCOPED_TRACE(content.size());
    WriteFile(Path("LIST.DAT"), std::string(300, 'o'));
    files_.Clear();
    files_.FailFile(Op::kCopyAttributes, "LIST.$$$", EPERM);
    std::vector<std::string> synced;
    files_.BeforeCall(Op::kSync, "LIST.DAT", [&] { synced.push_back(ReadFile(Path("LIST.DAT"))); });
    ASSERT_EQ(ReplaceWholeFile("LIST.DAT", content.data(), content.size()), 1);
    EXPECT_EQ(synced, std::vector<std::string>{content});
  }
  WriteFile(Path("LIST.DAT"), std::string(300, 'o'));
  files_.Clear();
  files_.FailFile(Op::kCopyAttributes, "LIST.$$$", EPERM);
  files_.FailFile(Op::kSync, "LIST.DAT", EIO);
  EXPECT_EQ(ReplaceWholeFile("LIST.DAT", "new", 3), 0);
  files_.Clear();
}

// The old file is held throughout: a file held elsewhere is not replaced.
TEST_F(ReplaceTest, WaitsForTheOldFileAndGivesUpWhenItStaysHeld) {
  WriteFile(Path("LIST.DAT"), "old");
  const int holder = Hold("LIST.DAT");
  EXPECT_EQ(ReplaceWholeFile("LIST.DAT", "new", 3), 0);
  EXPECT_EQ(ReadFile(Path("LIST.DAT")), "old");
  // Giving up must leave no temporary file behind either.
  EXPECT_FALSE(std::filesystem::exists(Path("LIST.$$$")));
  platform::RealFiles().Close(holder);
}

// Run as an unprivileged user on a file another user owns: the file keeps
// its owner, group, mode and inode.
TEST_F(ReplaceTest, UnprivilegedEditorKeepsAnotherUsersFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a file owned by another user";
  constexpr uid_t kBbsUser = 4242;
  constexpr gid_t kBbsGroup = 4243;
  constexpr uid_t kEditor = 65534;
  WriteFile(Path("LIST.DAT"), std::string(100, 'o'));
  ASSERT_EQ(::chown(Path("LIST.DAT").c_str(), kBbsUser, kBbsGroup), 0);
  ASSERT_EQ(::chmod(Path("LIST.DAT").c_str(), 0666), 0);
  // The editor needs write access to the directory to create and remove LIST.$$$, and mode 0666
  // lets it write to the old file itself.
  ASSERT_EQ(::chmod(Path("").c_str(), 0777), 0);
  const struct stat before = Stat("LIST.DAT");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // Privileges are dropped in a child because real, effective and saved IDs all change and cannot
  // be taken back; the parent stays root.
  if (child == 0) {
    // The order matters: groups and group ID go first, since they can no longer be changed once
    // the user ID is given up. Exit code 3 marks a failure here, 1 a failed replacement.
    if (::setgroups(0, nullptr) != 0 || ::setresgid(kEditor, kEditor, kEditor) != 0 ||
        ::setresuid(kEditor, kEditor, kEditor) != 0) {
      ::_exit(3);
    }
    const std::string content = "replaced by another user";
    ::_exit(ReplaceWholeFile("LIST.DAT", content.data(), content.size()) == 1 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  const struct stat after = Stat("LIST.DAT");
  EXPECT_EQ(ReadFile(Path("LIST.DAT")), "replaced by another user");
  // An unprivileged process cannot give a new file to another user, so keeping the owner depends
  // on the in-place way.
  EXPECT_EQ(after.st_uid, kBbsUser);
  EXPECT_EQ(after.st_gid, kBbsGroup);
  EXPECT_EQ(after.st_mode & 07777, 0666u);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_FALSE(std::filesystem::exists(Path("LIST.$$$")));
}

class SystemErrorTest : public kst_test::DataTest {};

TEST_F(SystemErrorTest, EachConditionLogsItsTextAndOthersNothing) {
  // These codes are not errno values: 12 is ENOMEM on Linux, but here it gives "Invalid access
  // code". The file name appears only in the texts for 2, 8 and 5.
  const std::pair<int, const char*> cases[] = {
      {2, "File not found: F"},   {8, "Out of memory for F"},  {20, "Environment too long"},
      {21, "Bad executable format"}, {5, "Access denied: F"}, {4, "Too many open files"},
      {12, "Invalid access code"}, {6, "Bad file handle"},     {19, "Invalid argument"},
  };
  for (const auto& [code, line] : cases) {
    ClearLog();
    SystemError(code, "F");
    EXPECT_EQ(LogLines(), (Lines{line})) << code;
  }
  ClearLog();
  // Codes without a text, 0 and -1 among them, are passed over in silence.
  for (int code : {0, 1, 3, 7, 9, 255, -1}) SystemError(code, "F");
  EXPECT_TRUE(LogLines().empty());
}

TEST_F(SystemErrorTest, FileExistLogsAMissOnlyInDebugMode) {
  WriteFile(Path("HERE.DAT"), "x");
  std::filesystem::create_directories(Path("FOLDER"));
  EXPECT_EQ(FileExist("HERE.DAT"), 1);
  EXPECT_EQ(FileExist("here.dat"), 1);  // DOS names are case-blind
  // A directory counts as existing, so a result of 1 does not promise a file that can be read.
  EXPECT_EQ(FileExist("FOLDER"), 1);
  EXPECT_EQ(FileExist("GONE.DAT"), 0);
  EXPECT_TRUE(LogLines().empty());
  OkDebug = 1;
  EXPECT_EQ(FileExist("GONE.DAT"), 0);
  // Debug mode reports misses only; a file that is found adds no line.
  EXPECT_EQ(FileExist("HERE.DAT"), 1);
  EXPECT_EQ(LogLines(), (Lines{"File not found: GONE.DAT"}));
}

TEST_F(SystemErrorTest, SharingIsAlwaysInstalled) {
  // The answer is 1 without any set-up, and asking also writes a log line.
  EXPECT_EQ(share_installed(), 1);
  EXPECT_EQ(LogLines(), (Lines{"File sharing is loaded"}));
}

}  // namespace
