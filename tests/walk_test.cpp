// SPDX-License-Identifier: Apache-2.0
// The walk over all accounts: blocks, write-back of changed bytes only, the
// stop by key, the unlocked step and failed transfers.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "data_fixture.h"
#include "screen_helpers.h"
#include "kstr_llv.h"
#include "kstr_rw.h"
#include "platform/platform.h"

namespace {

using kst_test::Bytes;
using kst_test::ReadFile;
using kst_test::WriteFile;
using Op = platform::FaultFiles::Op;

class WalkTest : public kst_test::DataTest {
 protected:
  void SetUp() override {
    DataTest::SetUp();
    WriteBbsBasics();
    // 150 accounts: more than two blocks.
    WriteUsers(150);
    ClearLog();
  }

  void PutRecord(int number, const UserRec& u) {
    std::string bytes = ReadFile(Path("DATA/USER.LST"));
    bytes.replace(static_cast<std::size_t>(number) * kUserRecSize, kUserRecSize, Bytes(u));
    WriteFile(Path("DATA/USER.LST"), bytes);
  }
};

TEST_F(WalkTest, VisitsEveryAccountAndStoresOnlyWhatChanged) {
  // Account 70 holds a handle with no terminator: the read repairs it for
  // the command, but the repair is never written.
  UserRec damaged = ReadUserFile(70);
  std::memset(damaged.name, 'X', sizeof damaged.name);
  PutRecord(70, damaged);
  const std::string before = ReadFile(Path("DATA/USER.LST"));

  std::vector<int> seen;
  AccountWalk walk;
  walk.first = 2;
  walk.visit = [&](int n, UserRec& u) {
    seen.push_back(n);
    if (n % 2 != 0) return kWalkKeep;
    u.sl = 42;
    return kWalkChanged;
  };
  EXPECT_EQ(WalkAccounts(walk), 1);
  ASSERT_EQ(seen.size(), 149u);
  EXPECT_EQ(seen.front(), 2);
  EXPECT_EQ(seen.back(), 150);

  const std::string after = ReadFile(Path("DATA/USER.LST"));
  ASSERT_EQ(after.size(), before.size());
  for (int n = 0; n <= 150; ++n) {
    UserRec expected;
    std::memcpy(&expected, before.data() + n * kUserRecSize, kUserRecSize);
    if (n >= 2 && n % 2 == 0) expected.sl = 42;
    EXPECT_EQ(Bytes(ReadUserFile(n)), Bytes(expected)) << "account " << n;
  }
}

TEST_F(WalkTest, AKeyStopsThePassAfterTheAccountBeingWorkedOn) {
  std::vector<int> changed;
  int stopped_at = 0;
  AccountWalk walk;
  walk.visit = [&](int n, UserRec& u) {
    if (n == 5) keys_.Type("x");
    changed.push_back(n);
    u.sl = 7;
    return kWalkChanged;
  };
  walk.stopped = [&](int n) { stopped_at = n; };
  EXPECT_EQ(WalkAccounts(walk), 1);
  EXPECT_EQ(stopped_at, 5);
  EXPECT_EQ(changed, (std::vector<int>{1, 2, 3, 4, 5}));
  EXPECT_EQ(ReadUserFile(5).sl, 7);
  EXPECT_EQ(ReadUserFile(6).sl, 0);
  EXPECT_EQ(keys_.pending(), 0u);  // the key was read
}

TEST_F(WalkTest, TheProgressShowsTheAccountWhereThePassEnded) {
  std::vector<int> drawn;
  AccountWalk walk;
  walk.visit = [&](int n, UserRec&) { return n == 9 ? kWalkStop : kWalkKeep; };
  walk.progress = [&](int n) { drawn.push_back(n); };
  EXPECT_EQ(WalkAccounts(walk), 1);
  ASSERT_FALSE(drawn.empty());
  EXPECT_EQ(drawn.front(), 1);
  EXPECT_EQ(drawn.back(), 9);
}

// The unlocked step runs with USER.LST let go, so it can open the file
// itself; what it changes is merged over the record as the walk read it,
// and a node's change made meanwhile survives.
TEST_F(WalkTest, TheUnlockedStepRunsWithTheFileLetGo) {
  std::vector<int> visited;
  AccountWalk walk;
  walk.visit = [&](int n, UserRec&) {
    visited.push_back(n);
    return n == 65 ? kWalkUnlocked : kWalkKeep;
  };
  walk.unlocked = [&](int n, UserRec& u) {
    const int fd = Open(USERLST_path, kModeReadWrite);
    EXPECT_GE(fd, 0);
    if (fd >= 0) platform::files().Close(fd);
    UserRec node = ReadUserFile(n);
    node.waiting = 3;
    PutRecord(n, node);
    UserRec next = ReadUserFile(n + 1);
    next.logons = 99;  // read afresh once the walk goes on
    PutRecord(n + 1, next);
    u.sl = 11;
    return kWalkChanged;
  };
  walk.hold = AccountWalk::kHoldPass;
  EXPECT_EQ(WalkAccounts(walk), 1);
  EXPECT_EQ(visited.size(), 150u);
  EXPECT_EQ(ReadUserFile(65).sl, 11);
  EXPECT_EQ(ReadUserFile(65).waiting, 3);
  EXPECT_EQ(ReadUserFile(66).logons, 99);
}

// The unlocked step's change is merged over the account as the visit left
// it (and the block stored it): a node's change, during the step, of a field
// the visit changed survives, as does the step's own change.
TEST_F(WalkTest, TheUnlockedStepIsMergedOverTheAccountAsTheVisitLeftIt) {
  AccountWalk walk;
  walk.visit = [&](int n, UserRec& u) {
    if (n != 65) return kWalkKeep;
    u.logons = 500;
    return kWalkChanged | kWalkUnlocked;
  };
  walk.unlocked = [&](int n, UserRec& u) {
    UserRec node = ReadUserFile(n);
    EXPECT_EQ(node.logons, 500);
    node.logons = 777;
    PutRecord(n, node);
    EXPECT_EQ(u.logons, 500);
    u.sl = 11;
    return kWalkChanged;
  };
  for (const auto hold : {AccountWalk::kHoldPass, AccountWalk::kHoldBrief}) {
    walk.hold = hold;
    EXPECT_EQ(WalkAccounts(walk), 1);
    EXPECT_EQ(ReadUserFile(65).logons, 777);
    EXPECT_EQ(ReadUserFile(65).sl, 11);
  }
}

// The unlocked step's write (weeding's deletion mark, a search hit's
// change) that fails ends the pass like a failed block write, and says so.
TEST_F(WalkTest, AFailedWriteOfTheUnlockedStepEndsThePass) {
  std::vector<int> seen;
  AccountWalk walk;
  walk.visit = [&](int n, UserRec&) {
    seen.push_back(n);
    return n == 65 ? kWalkUnlocked : kWalkKeep;
  };
  walk.unlocked = [&](int, UserRec& u) {
    u.sl = 11;
    files_.FailFile(Op::kWrite, "USER.LST", ENOSPC);
    return kWalkChanged;
  };
  EXPECT_EQ(WalkAccounts(walk), 0);
  files_.Clear();
  EXPECT_EQ(seen.back(), 65);
  EXPECT_NE(ReadUserFile(65).sl, 11);
  const auto lines = LogLines();
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines.back().find("Error writing"), std::string::npos) << lines.back();
  EXPECT_NE(lines.back().find("the pass stopped at account 65"), std::string::npos) << lines.back();
  EXPECT_NE(kst_test::TextAt(display_, 1, 24, 80).find("the pass stopped at account 65"), std::string::npos);
}

// A read that fails in the second block: the pass ends there, shows and
// logs where it stopped, and stores nothing of the accounts it did not see.
struct FailedRead {
  const char* name;
  void (*fault)(platform::FaultFiles& files, const std::string& user_lst);
  int accounts_left;  // the whole accounts the file holds afterwards
};
// Cases print as their names, so that test output is the same from build to build.
void PrintTo(const FailedRead& c, std::ostream* os) { *os << c.name; }

class WalkFailedReadTest : public WalkTest, public ::testing::WithParamInterface<FailedRead> {};

TEST_P(WalkFailedReadTest, EndsThePassAtItsBlockAndWritesNothingAfter) {
  const FailedRead& c = GetParam();
  c.fault(files_, Path("DATA/USER.LST"));
  const auto size = std::filesystem::file_size(Path("DATA/USER.LST"));
  std::vector<int> seen;
  AccountWalk walk;
  walk.visit = [&](int n, UserRec& u) {
    seen.push_back(n);
    u.sl = 1;
    return kWalkChanged;
  };
  EXPECT_EQ(WalkAccounts(walk), 0);
  EXPECT_EQ(seen.size(), 64u);  // the first block only
  for (int n = 65; n <= c.accounts_left; ++n) EXPECT_EQ(ReadUserFile(n).sl, 0) << n;
  EXPECT_EQ(std::filesystem::file_size(Path("DATA/USER.LST")), size);
  const auto lines = LogLines();
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines.back().find("the pass stopped at account 65"), std::string::npos) << lines.back();
  EXPECT_NE(kst_test::TextAt(display_, 1, 24, 80).find("the pass stopped at account 65"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, WalkFailedReadTest,
    ::testing::Values(
        FailedRead{"ABlockReadFails", [](platform::FaultFiles& files, const std::string&) { files.FailNth(Op::kRead, 2, EIO); }, 150},
        // A file that shrank under the pass is a failed read, not another
        // account.
        FailedRead{"TheFileShrank",
                   [](platform::FaultFiles&, const std::string& user_lst) {
                     std::filesystem::resize_file(user_lst, 100 * kUserRecSize + 10);
                   },
                   100}),
    [](const ::testing::TestParamInfo<FailedRead>& info) { return std::string(info.param.name); });

TEST_F(WalkTest, ASharedWalkWritesNothing) {
  const std::string before = ReadFile(Path("DATA/USER.LST"));
  const int locks = files_.Calls(Op::kLock);
  AccountWalk walk;
  walk.hold = AccountWalk::kShared;
  walk.visit = [&](int, UserRec& u) {
    u.sl = 9;
    return kWalkChanged;
  };
  EXPECT_EQ(WalkAccounts(walk), 1);
  EXPECT_EQ(ReadFile(Path("DATA/USER.LST")), before);
  EXPECT_EQ(files_.Calls(Op::kLock), locks);
}

// A pass that only reads writes nothing, whatever its visit does to the
// record and answers; its unlocked step sees the account as the visit left
// it (texts terminated as read, fields changed), and the accounts after it
// are read afresh from the file.
TEST_F(WalkTest, AReadsOnlyWalkWritesNothingButTheUnlockedStepSeesTheVisit) {
  UserRec damaged = ReadUserFile(65);
  std::memset(damaged.name, 'x', sizeof damaged.name);
  PutRecord(65, damaged);
  const std::string before = ReadFile(Path("DATA/USER.LST"));
  for (const AccountWalk::Hold hold : {AccountWalk::kHoldBrief, AccountWalk::kHoldPass}) {
    SCOPED_TRACE(hold);
    const int writes = files_.Calls(Op::kWrite);
    std::vector<int> seen;
    int unlocked_calls = 0;
    AccountWalk walk;
    walk.hold = hold;
    walk.reads_only = true;
    walk.visit = [&](int n, UserRec& u) {
      seen.push_back(n);
      EXPECT_EQ(u.sl, 0) << n;  // never a change made by an earlier visit
      EXPECT_EQ(u.name[sizeof u.name - 1], '\0') << n;
      u.sl = 9;
      u.name[0] = 'Q';
      return n == 65 ? kWalkChanged | kWalkUnlocked : kWalkChanged;
    };
    walk.unlocked = [&](int n, UserRec& u) {
      ++unlocked_calls;
      EXPECT_EQ(n, 65);
      EXPECT_EQ(u.sl, 9);
      EXPECT_EQ(u.name[0], 'Q');
      EXPECT_EQ(std::string(u.name + 1), std::string(sizeof u.name - 2, 'x'));
      u.logons = 77;
      return kWalkChanged;
    };
    EXPECT_EQ(WalkAccounts(walk), 1);
    EXPECT_EQ(seen.size(), 150u);
    EXPECT_EQ(unlocked_calls, 1);
    EXPECT_EQ(files_.Calls(Op::kWrite), writes);
    EXPECT_EQ(ReadFile(Path("DATA/USER.LST")), before);
  }
}

// Another opener as a node is: its own process, retrying an exclusive flock
// on USER.LST 100 times, 10 ms apart, from the moment it is told to start.
// Once in, it changes account `node_account`'s waiting count as a node
// would, holds the file a moment and lets go.  Its exit status is 0 when it
// got in, 1 when its retries ran out.
pid_t StartSecondOpener(const std::string& path, int start_fd, int node_account) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  char go = 0;
  if (read(start_fd, &go, 1) != 1) _exit(2);
  for (int attempt = 0; attempt < 100; ++attempt) {
    const int fd = open(path.c_str(), O_RDWR);
    if (fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0) {
      const unsigned char waiting = 9;
      const off_t at = static_cast<off_t>(node_account) * kUserRecSize + offsetof(UserRec, waiting);
      if (pwrite(fd, &waiting, 1, at) != 1) _exit(3);
      usleep(20000);
      close(fd);
      _exit(0);
    }
    if (fd >= 0) close(fd);
    usleep(10000);
  }
  _exit(1);
}

// A pass slowed down to about two seconds on the real clock, with a second
// opener started as it reads account 1.  Answers the opener's exit status.
int SecondOpenerDuringPass(AccountWalk::Hold hold, const std::string& path) {
  platform::Current().clock = &platform::RealClock();
  int start[2];
  if (pipe(start) != 0) return -1;
  const pid_t pid = StartSecondOpener(path, start[0], 140);
  AccountWalk walk;
  walk.hold = hold;
  walk.stop_by_key = false;
  walk.visit = [&](int n, UserRec& u) {
    if (n == 1 && write(start[1], "g", 1) != 1) ADD_FAILURE() << "the opener was not started";
    platform::RealClock().Pause(14);
    u.sl = 5;
    return kWalkChanged;
  };
  EXPECT_EQ(WalkAccounts(walk), 1);
  close(start[1]);
  close(start[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A pass made with one open per account lets another opener in within its
// retry budget, and reads afresh what was not yet read, so the node's
// change survives the pass's own.
TEST_F(WalkTest, ASecondOpenerGetsInDuringABriefHoldPass) {
  EXPECT_EQ(SecondOpenerDuringPass(AccountWalk::kHoldBrief, Path("DATA/USER.LST")), 0);
  EXPECT_EQ(ReadUserFile(140).waiting, 9);
  for (int n = 1; n <= 150; ++n) EXPECT_EQ(ReadUserFile(n).sl, 5) << n;
}

// The pass the system makes with one open holds the file throughout.
TEST_F(WalkTest, ASecondOpenerNeverGetsInDuringAWholePassHold) {
  const unsigned char waiting = ReadUserFile(140).waiting;
  EXPECT_EQ(SecondOpenerDuringPass(AccountWalk::kHoldPass, Path("DATA/USER.LST")), 1);
  EXPECT_EQ(ReadUserFile(140).waiting, waiting);
  for (int n = 1; n <= 150; ++n) EXPECT_EQ(ReadUserFile(n).sl, 5) << n;
}

// A brief hold ends once it has lasted 100 ms, even within a block: what
// it changed is written, the file is let go for the gap (another opener
// gets its lock), and the rest of the block is read afresh, so a node's
// change made in the gap survives.
TEST_F(WalkTest, ABriefHoldEndsWithinABlockAndRereadsTheRest) {
  std::vector<int> gaps_after;  // the accounts visited before each gap
  int visited = 0;
  clock_.SetPauseHook([&](int ms) {
    if (ms != 20) return;
    gaps_after.push_back(visited);
    const int fd = platform::files().Open(USERLST_path, platform::kOpenRead | platform::kOpenWrite);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(platform::files().LockExclusive(fd), 0) << "the file was not let go";
    platform::files().Close(fd);
    if (gaps_after.size() == 1) {
      UserRec node = ReadUserFile(visited + 1);
      node.waiting = 9;
      PutRecord(visited + 1, node);
    }
  });
  AccountWalk walk;
  walk.hold = AccountWalk::kHoldBrief;
  walk.visit = [&](int n, UserRec& u) {
    visited = n;
    clock_.Pause(30);
    u.sl = 5;
    return kWalkChanged;
  };
  EXPECT_EQ(WalkAccounts(walk), 1);
  ASSERT_FALSE(gaps_after.empty());
  EXPECT_EQ(gaps_after.front(), 4);  // 4 x 30 ms: the hold has had its 100 ms
  EXPECT_EQ(ReadUserFile(5).waiting, 9);
  for (int n = 1; n <= 150; ++n) EXPECT_EQ(ReadUserFile(n).sl, 5) << n;
}

// The command works on the record as the read repaired it; what it changes
// without asking for a write never reaches the file, and a text it rewrites
// keeps the byte as read where the read had put the terminator.
TEST_F(WalkTest, OnlyWhatTheCommandAsksToStoreIsWritten) {
  UserRec damaged = ReadUserFile(3);
  std::memset(damaged.name, 'X', sizeof damaged.name);
  PutRecord(3, damaged);
  const std::string before = ReadFile(Path("DATA/USER.LST"));
  AccountWalk walk;
  walk.visit = [&](int n, UserRec& u) {
    EXPECT_EQ(u.name[sizeof u.name - 1], '\0') << n;
    u.logons = 4321;  // changed, but not to be stored
    if (n != 3) return kWalkKeep;
    SetText(u.name, "NEW");
    return kWalkChanged;
  };
  EXPECT_EQ(WalkAccounts(walk), 1);
  UserRec expected = damaged;
  std::memcpy(expected.name, "NEW", 3);
  std::memset(expected.name + 3, 0, sizeof expected.name - 4);
  expected.logons = 4321;
  EXPECT_EQ(Bytes(ReadUserFile(3)), Bytes(expected));
  std::string after = ReadFile(Path("DATA/USER.LST"));
  after.replace(3 * kUserRecSize, kUserRecSize, before.substr(3 * kUserRecSize, kUserRecSize));
  EXPECT_EQ(after, before);  // every other account as it was
}

}  // namespace
