// SPDX-License-Identifier: Apache-2.0
// DOS nodes under dosemu2 and the editor: a node (tests/progs/dos_peer, which
// makes a DOS open's calls in either form of dosemu2's share protocol) and
// the editor's data layer keep each other out of a file as two DOS programs
// would; the editor's claims go with every close, with its death, and with
// the next start after a kill.  The lock base is always a temporary folder.
#include <gtest/gtest.h>

#include "build_paths.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "data_fixture.h"
#include "exit_numbers.h"
#include "kestrel2.h"
#include "kstr_cfg.h"
#include "kstr_llv.h"
#include "kstr_mne.h"
#include "kstr_rw.h"
#include "tmux_session.h"

namespace {

using kst_test::TempDir;
using Lines = std::vector<std::string>;

// The peer as a child process, driven a line at a time.
class Peer {
 public:
  Peer(const std::string& locks, const std::string& name, const std::string& file,
       const std::string& forms) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      const std::string program = std::string(KST_BUILD_DIR) + "/progs/dos_peer";
      ::execl(program.c_str(), "dos_peer", locks.c_str(), name.c_str(), file.c_str(), forms.c_str(),
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    to_ = in[1];
    from_ = out[0];
  }
  ~Peer() {
    if (to_ >= 0) ::close(to_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    if (from_ >= 0) ::close(from_);
  }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  // Sends one command and returns the peer's answer ("" when it gives none).
  std::string Ask(const std::string& command) {
    const std::string line = command + "\n";
    if (::write(to_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return "";
    std::string answer;
    for (;;) {
      pollfd p{from_, POLLIN, 0};
      if (::poll(&p, 1, 10000) <= 0) return "(no answer) " + answer;
      char c;
      if (::read(from_, &c, 1) != 1) return "(ended) " + answer;
      if (c == '\n') return answer;
      answer += c;
    }
  }
  std::string Open(const std::string& access, const std::string& share) {
    return Ask("open " + access + " " + share);
  }

  // Dies as a crashed node would, its claims left where they are.
  void Kill() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int to_ = -1, from_ = -1;
};

const char* const kForms[] = {"dir", "ofd", "both"};
const char* const kAccesses[] = {"r", "w", "rw"};
const char* const kShares[] = {"compat", "denyall", "denywrite", "denyread", "denynone"};

// The names in a folder (none when it does not exist).
Lines Names(const std::string& dir) {
  Lines names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) names.push_back(e.path().filename());
  return names;
}

class Dosemu2Test : public kst_test::DataTest {
 protected:
  void SetUp() override {
    DataTest::SetUp();
    WriteBbsBasics();
    WriteUsers(5);
    root_ = Path("");  // the BBS folder is the nodes' drive
    processes_.SetEnv("KST_DOSEMU2_LOCKS", locks_.path());
    TurnOn();
  }

  void TurnOn() {
    std::string why;
    ASSERT_TRUE(StartDosemu2Sharing(root_, &why)) << why;
  }

  // The lock name dosemu2 gives a file of the drive: the root as given and
  // the names on disk, every "/" a "\".
  std::string Name(const std::string& relative) const {
    std::string name = root_ + relative;
    for (char& c : name) {
      if (c == '/') c = '\\';
    }
    return name;
  }

  std::string UserLst() const { return Path("DATA/USER.LST"); }
  // Account 2 on screen, its security level changed to `sl` in memory.
  void ShowAccountTwoWithLevel(uint8_t sl) {
    ASSERT_EQ(ReadUserRecord(2, &User), 1);
    UserNumber = 2;
    UserShown = User;
    User.sl = sl;
  }
  Peer NewPeer(const std::string& forms) {
    return Peer(locks_.path(), Name("DATA/USER.LST"), UserLst(), forms);
  }

  // What is left under the lock base besides its two sub-folders, and in them.
  Lines Leftovers() const {
    Lines left;
    for (const std::string& n : Names(locks_.path())) {
      if (n != "dosemu2_sh" && n != "dosemu2_ex") left.push_back(n);
    }
    for (const char* sub : {"dosemu2_sh", "dosemu2_ex"}) {
      for (const std::string& n : Names(locks_.path() + "/" + sub)) left.push_back(std::string(sub) + "/" + n);
    }
    return left;
  }

  TempDir locks_;
  std::string root_;
};

// ---- The editor holds, the node is refused ------------------------------------

TEST_F(Dosemu2Test, EveryDosOpenIsRefusedWhileTheEditorHoldsAFile) {
  for (const char* forms : kForms) {
    Peer peer = NewPeer(forms);
    for (int mode : {kModeWrite, kModeReadWrite}) {
      SCOPED_TRACE(std::string(forms) + " mode " + std::to_string(mode));
      const int fd = Open(USERLST_path, mode);
      ASSERT_GE(fd, 0);
      for (const char* access : kAccesses) {
        for (const char* share : kShares) {
          EXPECT_EQ(peer.Open(access, share), "denied") << access << " " << share;
        }
      }
      platform::files().Close(fd);
      EXPECT_EQ(peer.Open("rw", "denyall"), "open") << "the hold went with the descriptor";
      EXPECT_EQ(peer.Ask("close"), "closed");
    }
  }
  EXPECT_EQ(Leftovers(), Lines{});
}

// A held flock would make a node's reads and writes wait: the editor holds
// none, only its claims and a whole-file OFD write lock, which turns a node
// still inside the file away.
TEST_F(Dosemu2Test, AHoldTakesNoFlockButAWholeFileOfdWriteLock) {
  const int fd = Open(USERLST_path, kModeReadWrite);
  ASSERT_GE(fd, 0);
  const int other = ::open(UserLst().c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(other, 0);
  EXPECT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0) << "the editor holds a flock on the data file";
  for (off_t start : {off_t{0}, off_t{5000}, (off_t{1} << 32) + 3}) {
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = start;
    probe.l_len = 1;
    ASSERT_EQ(::fcntl(other, F_OFD_GETLK, &probe), 0);
    EXPECT_NE(probe.l_type, F_UNLCK) << start;
  }
  ::close(other);
  platform::files().Close(fd);
}

// Showing an account and the before-image are shared reads: no claim, so a
// node gets any open meanwhile, and the write that follows re-reads under
// its own exclusive hold.
TEST_F(Dosemu2Test, ReadsTakeNoClaim) {
  Peer peer = NewPeer("both");
  const int fd = Open(USERLST_path, kModeRead);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(peer.Open("rw", "denyall"), "open");
  UserRec user{};
  EXPECT_EQ(ReadUserRecord(2, &user), 1);
  platform::files().Close(fd);
  EXPECT_EQ(peer.Ask("close"), "closed");
}

// ---- The node holds, the editor waits ------------------------------------------

TEST_F(Dosemu2Test, TheEditorIsRefusedWhileANodeHoldsTheFileAndGetsInWhenItCloses) {
  struct NodeOpen {
    const char* access;
    const char* share;
  };
  const NodeOpen opens[] = {{"rw", "denywrite"}, {"rw", "denynone"}, {"r", "compat"}};
  for (const char* forms : {"dir", "ofd"}) {
    for (const NodeOpen& node : opens) {
      SCOPED_TRACE(std::string(forms) + " " + node.access + " " + node.share);
      Peer peer = NewPeer(forms);
      ASSERT_EQ(peer.Open(node.access, node.share), "open");
      ClearLog();
      int pauses = 0;
      clock_.SetPauseHook([&](int) { ++pauses; });
      EXPECT_EQ(Open(USERLST_path, kModeReadWrite), -1);
      EXPECT_EQ(pauses, kOpenAttempts);
      EXPECT_TRUE(HeldByDosNode(USERLST_path));
      EXPECT_EQ(LogLines().size(), 1u) << "one line for the refused open";
      // Let go while the editor retries: it gets in at its next attempt.
      pauses = 0;
      clock_.SetPauseHook([&](int) {
        if (++pauses == 30) {
          EXPECT_EQ(peer.Ask("close"), "closed");
        }
      });
      const int fd = Open(USERLST_path, kModeReadWrite);
      EXPECT_GE(fd, 0);
      EXPECT_EQ(pauses, 30);
      EXPECT_FALSE(HeldByDosNode(USERLST_path));
      EXPECT_EQ(peer.Open("r", "denynone"), "denied");
      platform::files().Close(fd);
      clock_.SetPauseHook(nullptr);
    }
  }
  EXPECT_EQ(Leftovers(), Lines{});
}

// The plain marker says "the file is open" whatever the mode: the editor's
// strict check keeps out of a file a node opened read-only beside others.
TEST_F(Dosemu2Test, TheStrictCheckOfThePlainMarkerKeepsTheEditorOutOfAnyOpenFile) {
  Peer peer = NewPeer("dir");
  Peer second = NewPeer("dir");
  // A read-only share open beside a compat reader claims no key, only the
  // plain marker; once the compat reader is gone, that is all that is held.
  ASSERT_EQ(peer.Open("r", "compat"), "open");
  ASSERT_EQ(second.Open("r", "denynone"), "open");
  EXPECT_EQ(peer.Ask("close"), "closed");
  EXPECT_EQ(Names(locks_.path() + "/dosemu2_sh"), Lines{Name("DATA/USER.LST")});
  EXPECT_EQ(Open(USERLST_path, kModeReadWrite), -1) << "only the plain marker is held";
  EXPECT_EQ(second.Ask("close"), "closed");
  const int fd = Open(USERLST_path, kModeReadWrite);
  EXPECT_GE(fd, 0);
  platform::files().Close(fd);
}

// A write the main loop cannot make because a node holds USER.LST ends
// nothing: row 24 says so; any key tries again with the change kept, ESC
// drops it.
TEST_F(Dosemu2Test, AWriteANodeRefusesIsOfferedAgainOrDropped) {
  ShowAccountTwoWithLevel(77);
  Peer peer = NewPeer("both");
  ASSERT_EQ(peer.Open("rw", "denywrite"), "open");
  int pauses = 0;
  keys_.Type("x");
  clock_.SetPauseHook([&](int) {
    // The second round of retries, after the SysOp's key: the node lets go.
    if (++pauses == kOpenAttempts + 5) {
      EXPECT_EQ(peer.Ask("close"), "closed");
    }
  });
  bool stored = false;
  auto end = Run([&] { stored = StoreCurrentUser(); });
  ASSERT_FALSE(end.has_value()) << end->reason;
  EXPECT_TRUE(stored);
  EXPECT_EQ(ReadUserFile(2).sl, 77);
  EXPECT_EQ(display_.RowText(23).find("DOS node"), std::string::npos) << "row 24 blanked again";

  ASSERT_EQ(peer.Open("rw", "denywrite"), "open");
  clock_.SetPauseHook(nullptr);
  User.sl = 88;
  UserShown = User;
  UserShown.sl = 77;
  keys_.Type("\x1b");
  std::string offered;
  clock_.SetPauseHook([&](int) { offered = display_.RowText(23); });
  end = Run([&] { stored = StoreCurrentUser(); });
  ASSERT_FALSE(end.has_value()) << end->reason;
  EXPECT_FALSE(stored);
  EXPECT_EQ(ReadUserFile(2).sl, 77);
  EXPECT_EQ(User.sl, 77) << "the dropped change is gone from memory too";
  EXPECT_EQ(LogLines().back(), "Account 2: the change was dropped, as a DOS node held " + USERLST_path);
  EXPECT_EQ(peer.Ask("close"), "closed");
}

TEST_F(Dosemu2Test, TheOfferOnRow24NamesTheFile) {
  ShowAccountTwoWithLevel(9);
  Peer peer = NewPeer("dir");
  ASSERT_EQ(peer.Open("rw", "denynone"), "open");
  EXPECT_THROW(StoreCurrentUser(), platform::KeysExhausted);
  EXPECT_TRUE(display_.RowText(23).starts_with(
      "A DOS node holds USER.LST: any key tries again, ESC drops the change."))
      << display_.RowText(23);
  EXPECT_EQ(peer.Ask("close"), "closed");
}

// A failure that is not a node's hold still ends the program as before.
TEST_F(Dosemu2Test, AnotherWriteFailureStillEndsTheProgram) {
  ShowAccountTwoWithLevel(9);
  files_.FailFile(platform::FaultFiles::Op::kWrite, "USER.LST", EIO);
  keys_.Type(" ");  // the error screen's key
  const auto end = Run([] { StoreCurrentUser(); });
  ASSERT_TRUE(end.has_value());
  EXPECT_EQ(end->status, exit_number::kAccountUnwritable);
}

// ---- Dead holders ------------------------------------------------------------------

TEST_F(Dosemu2Test, ADeadNodeLeavesNoClaimThatKeepsTheEditorOut) {
  {
    Peer peer = NewPeer("both");
    ASSERT_EQ(peer.Open("rw", "denyall"), "open");
    peer.Kill();
  }
  EXPECT_NE(Leftovers(), Lines{}) << "a killed node leaves its markers";
  int pauses = 0;
  clock_.SetPauseHook([&](int) { ++pauses; });
  const int fd = Open(USERLST_path, kModeReadWrite);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(pauses, 0) << "in at the first attempt";
  platform::files().Close(fd);
  EXPECT_EQ(Leftovers(), Lines{}) << "the dead markers were cleared";
}

TEST_F(Dosemu2Test, AKilledEditorsClaimsKeepNoNodeOutAndTheNextStartClearsThem) {
  const pid_t child = ::fork();
  if (child == 0) {
    // The editor, killed while it holds the file.
    const int fd = Open(USERLST_path, kModeReadWrite);
    ::raise(fd >= 0 ? SIGKILL : SIGTERM);
    ::_exit(1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the child did not get the file";
  EXPECT_NE(Leftovers(), Lines{});
  {
    Peer peer = NewPeer("both");
    EXPECT_EQ(peer.Open("rw", "denyall"), "open");
  }
  TurnOn();  // the next start
  EXPECT_EQ(Leftovers(), Lines{});
}

// ---- Passes and replacements ---------------------------------------------------------

TEST_F(Dosemu2Test, ABriefHoldPassLetsARetryingNodeIn) {
  WriteUsers(150);
  Peer peer = NewPeer("both");
  int gaps = 0, refused_during_hold = 0;
  clock_.SetPauseHook([&](int ms) {
    if (ms != 20) return;
    ++gaps;
    EXPECT_EQ(peer.Open("rw", "denywrite"), "open") << "gap " << gaps;
    EXPECT_EQ(peer.Ask("close"), "closed");
  });
  AccountWalk walk;
  walk.hold = AccountWalk::kHoldBrief;
  walk.visit = [&](int n, UserRec& u) {
    clock_.Pause(30);
    if (n == 10 && peer.Open("r", "denynone") == "denied") ++refused_during_hold;
    u.sl = 5;
    return kWalkChanged;
  };
  EXPECT_EQ(WalkAccounts(walk), 1);
  EXPECT_GT(gaps, 10);
  EXPECT_EQ(refused_during_hold, 1);
  for (int n = 1; n <= 150; ++n) EXPECT_EQ(ReadUserFile(n).sl, 5) << n;
  EXPECT_EQ(Leftovers(), Lines{});
}

// A whole-file replacement holds the old file's claims until the new file
// has its name: a node trying meanwhile finds it held.
TEST_F(Dosemu2Test, AReplacementKeepsTheOldNamesClaimsUntilTheNewFileIsInPlace) {
  const std::string names = Path("DATA/NAMES.LST");
  kst_test::WriteFile(names, "old content");
  Peer peer(locks_.path(), Name("DATA/NAMES.LST"), names, "both");
  int renames_seen = 0;
  files_.BeforeCall(platform::FaultFiles::Op::kRename, "NAMES.LST", [&] {
    ++renames_seen;
    EXPECT_EQ(peer.Open("r", "denynone"), "denied") << "the old file was let go before the rename";
  });
  EXPECT_EQ(ReplaceWholeFile(names, "new", 3), 1);
  files_.Clear();
  EXPECT_EQ(renames_seen, 1);
  EXPECT_EQ(kst_test::ReadFile(names), "new");
  EXPECT_EQ(peer.Open("rw", "denyall"), "open");
  EXPECT_EQ(peer.Ask("close"), "closed");
  EXPECT_EQ(Leftovers(), Lines{});
}

// Lock folders that cannot be used (a clean-up of /tmp removed them) fail
// the open at once, and the log says it is the locks, not the file.
TEST_F(Dosemu2Test, LockFoldersThatCannotBeUsedFailTheOpenAndSaySo) {
  std::filesystem::remove_all(locks_.path());
  ClearLog();
  EXPECT_EQ(Open(USERLST_path, kModeReadWrite), -1);
  EXPECT_FALSE(HeldByDosNode(USERLST_path));
  EXPECT_EQ(LogLines(), (Lines{"File error on " + USERLST_path + ": No locks available"}));
  std::filesystem::create_directory(locks_.path());
}

// ---- Turning it on ---------------------------------------------------------------------

TEST_F(Dosemu2Test, TurningOnMakesTheSubfoldersAndLogsTheFormsAndTheLockBase) {
  StopDosemu2Sharing();
  std::filesystem::remove_all(locks_.path() + "/dosemu2_sh");
  std::filesystem::remove_all(locks_.path() + "/dosemu2_ex");
  const mode_t old_mask = ::umask(077);
  ClearLog();
  TurnOn();
  ::umask(old_mask);
  for (const char* sub : {"dosemu2_sh", "dosemu2_ex"}) {
    struct stat st {};
    ASSERT_EQ(::stat((locks_.path() + "/" + sub).c_str(), &st), 0) << sub;
    EXPECT_EQ(st.st_mode & 07777, 0755u) << sub;
  }
  EXPECT_EQ(LogLines(), (Lines{"dosemu2 file sharing on for the drive root " + root_ +
                               ": lock folders under " + locks_.path() +
                               " (dosemu2_sh, dosemu2_ex) and OFD byte locks at 0x100000000 + k, "
                               "with a whole-file OFD write lock"}));
}

TEST_F(Dosemu2Test, ALockBaseThatIsMissingOrNotTheUsersIsRefused) {
  StopDosemu2Sharing();
  const std::string other = locks_.path() + "/other";
  std::filesystem::create_directory(other);
  const bool can_chown = ::chown(other.c_str(), 12345, 12345) == 0;
  kst_test::WriteFile(locks_.path() + "/plain", "x");
  struct Case {
    std::string base;
    std::string reason;
  };
  std::vector<Case> cases = {
      {locks_.path() + "/missing", "the dosemu2 lock folder " + locks_.path() + "/missing does not exist"},
      {locks_.path() + "/plain", "the dosemu2 lock folder " + locks_.path() + "/plain is not a folder"},
  };
  if (can_chown) cases.push_back({other, "the dosemu2 lock folder " + other + " belongs to user 12345"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base);
    processes_.SetEnv("KST_DOSEMU2_LOCKS", c.base);
    ClearLog();
    std::string why;
    EXPECT_FALSE(StartDosemu2Sharing(root_, &why));
    EXPECT_TRUE(why.starts_with("dosemu2 file sharing refused: " + c.reason)) << why;
    EXPECT_TRUE(why.ends_with("-- the nodes would not see the editor.")) << why;
    EXPECT_EQ(LogLines(), Lines{why});
    // Nothing was turned on: the flock is back.
    const int fd = Open(USERLST_path, kModeReadWrite);
    ASSERT_GE(fd, 0);
    const int outside = ::open(UserLst().c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_NE(::flock(outside, LOCK_EX | LOCK_NB), 0);
    ::close(outside);
    platform::files().Close(fd);
  }
}

// Off, nothing differs: the flock, no lock folders, nodes unseen.
TEST_F(Dosemu2Test, OffTheEditorHoldsAFlockAndTouchesNoLockFolder) {
  StopDosemu2Sharing();
  std::filesystem::remove_all(locks_.path() + "/dosemu2_sh");
  std::filesystem::remove_all(locks_.path() + "/dosemu2_ex");
  std::string why;
  EXPECT_TRUE(StartDosemu2Sharing("", &why)) << "an empty setting is off";
  const int fd = Open(USERLST_path, kModeRead);
  ASSERT_GE(fd, 0);
  const int outside = ::open(UserLst().c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_NE(::flock(outside, LOCK_EX | LOCK_NB), 0) << "even a read holds the flock, as before";
  ::close(outside);
  platform::files().Close(fd);
  EXPECT_EQ(Names(locks_.path()), Lines{});
  EXPECT_FALSE(HeldByDosNode(USERLST_path));
}

// A file off the nodes' drive is no node's: the flock keeps other editors
// out of it as before.
TEST_F(Dosemu2Test, AFileOffTheDriveKeepsItsFlock) {
  StopDosemu2Sharing();
  root_ = Path("DATA/");
  TurnOn();
  const int fd = Open(Path("CONFIG.DAT"), kModeReadWrite);
  ASSERT_GE(fd, 0);
  const int outside = ::open(Path("CONFIG.DAT").c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_NE(::flock(outside, LOCK_EX | LOCK_NB), 0);
  ::close(outside);
  platform::files().Close(fd);
  EXPECT_EQ(Leftovers(), Lines{});
}

// The setting as start-up reads it: the extra KST.INI line, or the variable
// that wins over it; a refused lock base ends the run before any BBS file
// is read, with its own exit status.
class Dosemu2StartTest : public kst_test::BbsTest {
 protected:
  void SetUp() override {
    BbsTest::SetUp();
    processes_.SetEnv("KST_DOSEMU2_LOCKS", locks_.path());
  }
  std::string Log() const { return kst_test::ReadFile(Path("KESTREL2.LOG")); }
  TempDir locks_;
};

TEST_F(Dosemu2StartTest, TheExtraLineOrItsVariableTurnsItOnAndTheLogSaysHow) {
  const std::string ini = kst_test::ReadFile(Path("KST.INI"));
  kst_test::WriteFile(Path("KST.INI"), ini + "DOSEMU2=" + Path("") + "\n");
  StartProgram();
  EXPECT_NE(Log().find("dosemu2 file sharing on for the drive root " + Path("") + ": lock folders under " +
                       locks_.path()),
            std::string::npos);
  EXPECT_TRUE(std::filesystem::is_directory(locks_.path() + "/dosemu2_sh"));
  // The variable wins, also to turn it off.
  ResetGlobals();
  std::filesystem::remove_all(locks_.path() + "/dosemu2_sh");
  processes_.SetEnv("KST_DOSEMU2", "");
  StartProgram();
  EXPECT_FALSE(std::filesystem::exists(locks_.path() + "/dosemu2_sh"));
}

TEST_F(Dosemu2StartTest, ARefusedLockBaseEndsTheRunWithItsOwnStatus) {
  processes_.SetEnv("KST_DOSEMU2", Path(""));
  processes_.SetEnv("KST_DOSEMU2_LOCKS", locks_.path() + "/missing");
  std::string program = "kestrel2";
  char* argv[] = {program.data(), nullptr};
  keys_.Type(" ");  // the error screen's key
  const auto end = Run([&] { StartUp(1, argv); });
  ASSERT_TRUE(end.has_value());
  EXPECT_EQ(end->status, exit_number::kDosemu2LocksRefused);
  EXPECT_TRUE(end->reason.starts_with("dosemu2 file sharing refused: the dosemu2 lock folder " +
                                      locks_.path() + "/missing does not exist"))
      << end->reason;
}

// The names rebuild a command asks for writes NAMES.LST and STATUS.DAT,
// which nodes open too: one held by a node is offered again, or left as it
// is on ESC, instead of ending the run.
TEST_F(Dosemu2StartTest, ARebuildANodeRefusesIsOfferedAgainOrLeftForLater) {
  processes_.SetEnv("KST_DOSEMU2", Path(""));
  StartProgram();
  std::string name = Path("DATA/STATUS.DAT");
  for (char& c : name) {
    if (c == '/') c = '\\';
  }
  Peer peer(locks_.path(), name, Path("DATA/STATUS.DAT"), "both");
  LoopFlags flags;
  for (const char* answer : {"x", "\x1b"}) {
    SCOPED_TRACE(answer[0] == 'x' ? "again" : "ESC");
    ASSERT_EQ(peer.Open("rw", "denynone"), "open");
    int pauses = 0;
    clock_.SetPauseHook([&](int) {
      if (++pauses == kOpenAttempts + 5) {
        EXPECT_EQ(peer.Ask("close"), "closed");
      }
    });
    flags.Reset = 1;
    keys_.Type(std::string(answer) + "'");  // the answer, then a key that runs nothing
    const auto end = Run([&] { RunOnePass(flags); });
    ASSERT_FALSE(end.has_value()) << end->reason;
    clock_.SetPauseHook(nullptr);
    const Lines log = NewLogLines();
    const bool dropped = std::find(log.begin(), log.end(),
                                   "NAMES.LST was not rebuilt, as a DOS node held " + DataPath("STATUS.DAT")) !=
                         log.end();
    EXPECT_EQ(dropped, answer[0] != 'x');
    if (answer[0] != 'x') {
      EXPECT_EQ(peer.Ask("close"), "closed");
    }
  }
}

// ---- The real editor beside a node ----------------------------------------------------

class Dosemu2TmuxTest : public kst_test::TmuxSession {
 protected:
  void SetUp() override {
    TmuxSession::SetUp();
    if (IsSkipped()) return;
    MakeBbs(10);
  }

  void StartEditor() {
    StartProgram("/usr/bin/env",
                 "KST_DOSEMU2=" + platform::ShellQuote(bbs_) + " KST_DOSEMU2_LOCKS=" +
                     platform::ShellQuote(locks_.path()) + " " +
                     platform::ShellQuote(std::string(KST_BUILD_DIR) + "/kestrel2"),
                 "C.UTF-8", bbs_);
  }

  std::string UserLst() const { return bbs_ + "/DATA/USER.LST"; }
  std::string Name() const {
    std::string name = bbs_ + "/DATA/USER.LST";
    for (char& c : name) {
      if (c == '/') c = '\\';
    }
    return name;
  }
  unsigned char SexOf(int account) {
    return kstgen::ReadRecords<UserRec>(UserLst())[static_cast<std::size_t>(account)].sex;
  }
  // Waits (the editor runs beside the test) until `done` holds; its last answer.
  static bool Eventually(const std::function<bool()>& done) {
    for (int waited = 0; waited < kst_test::kWaitMs; waited += 20) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return done();
  }

  TempDir locks_;
};

TEST_F(Dosemu2TmuxTest, ANodeHoldingUserLstGetsTheOfferAndTheEditorsChangeIsKept) {
  StartEditor();
  WaitForText("KESTREL:(0-9");
  Settled();
  const unsigned char before = SexOf(1);
  const char other = before == 'M' ? 'F' : 'M';
  Peer peer(locks_.path(), Name(), UserLst(), "both");
  ASSERT_EQ(peer.Open("rw", "denywrite"), "open");
  Tmux(std::string("send-keys -t probe O ") + other);
  WaitForText("A DOS node holds USER.LST: any key tries again, ESC drops the change.");
  EXPECT_EQ(SexOf(1), before);
  EXPECT_EQ(peer.Ask("close"), "closed");
  Tmux("send-keys -t probe Space");
  EXPECT_TRUE(Eventually([&] { return SexOf(1) == static_cast<unsigned char>(other); }));
  // Between commands the editor holds nothing (it may still be letting go).
  EXPECT_TRUE(Eventually([&] { return peer.Open("rw", "denyall") == "open"; }));
  // ESC drops the next change.
  Tmux(std::string("send-keys -t probe O ") + static_cast<char>(before));
  WaitForText("A DOS node holds USER.LST");
  Tmux("send-keys -t probe Escape");
  WaitFor([&](const std::string& s) { return s.find("A DOS node holds") == std::string::npos; });
  EXPECT_EQ(peer.Ask("close"), "closed");
  EXPECT_EQ(SexOf(1), static_cast<unsigned char>(other));
  const std::string log = kst_test::ReadFile(bbs_ + "/KESTREL2.LOG");
  EXPECT_NE(log.find("dosemu2 file sharing on for the drive root " + bbs_), std::string::npos) << log;
  Tmux("send-keys -t probe Q");
  // Quitting may still write (a names rebuild due): its holds end with it.
  Eventually([&] {
    return Names(locks_.path() + "/dosemu2_sh").empty() && Names(locks_.path() + "/dosemu2_ex").empty();
  });
  EXPECT_EQ(Names(locks_.path() + "/dosemu2_sh"), Lines{});
  EXPECT_EQ(Names(locks_.path() + "/dosemu2_ex"), Lines{});
}

}  // namespace
