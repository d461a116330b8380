// SPDX-License-Identifier: Apache-2.0
// The passes over all accounts: key sequences against the records on disk
// (only the bytes a command changes, never the terminators a read adds),
// with active, deleted and inactive accounts and one whose texts run to the
// end of their fields; the log lines, the stop by key, weeding's cut-off,
// undelete-all with handles in use.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "commands_fixture.h"
#include "data_fixture.h"
#include "kestrel2_commands.h"
#include "kstgen.h"
#include "kstr_cfg.h"
#include "kstr_jnl.h"
#include "kstr_mne.h"
#include "records.h"
#include "screen_helpers.h"

namespace {

using kst_test::Bytes;
using kst_test::kEnter;
using kst_test::kEsc;
using kst_test::ReadFile;
using kst_test::WriteFile;

const std::string E(1, kEsc);    // ESC: empties an entry
const std::string R(1, kEnter);  // ENTER
const std::string F8 = std::string(1, '\0') + "\x42";

constexpr uint32_t kDay = 86400;

class PassesTest : public kst_test::CommandTest {
 protected:
  kstgen::Options BbsOptions() const override {
    kstgen::Options o = CommandTest::BbsOptions();
    o.users = 30;
    return o;
  }

  void SetUp() override {
    CommandTest::SetUp();
    deleted_ = Account(true);
    ASSERT_GT(deleted_, 1);
    // An account inactive without being deleted (another bit of inact).
    inactive_ = Account(false, 3);
    UserRec u = OnDisk(inactive_);
    u.inact = 0x02;
    NodeWrites(inactive_, u);
    // An account whose texts have no terminator within their fields.
    unterminated_ = Account(false, inactive_ + 1);
    u = OnDisk(unterminated_);
    std::memset(u.realname, 'R', sizeof u.realname);
    std::memset(u.callsign, 'C', sizeof u.callsign);
    std::memset(u.note, 'T', sizeof u.note);
    NodeWrites(unterminated_, u);
    before_ = UserLst();
    NewLogLines();
  }

  UserRec Before(int n) const {
    UserRec u{};
    std::memcpy(&u, before_.data() + static_cast<std::size_t>(n) * kUserRecSize, kUserRecSize);
    return u;
  }

  // Every record of USER.LST is the one read at the start, as `change` would
  // change its raw bytes.
  void ExpectRecords(const std::function<void(int, UserRec&)>& change) {
    ASSERT_EQ(UserLst().size(), before_.size());
    for (int n = 0; n <= TotalNumberUsers; ++n) {
      UserRec expected = Before(n);
      change(n, expected);
      EXPECT_EQ(Bytes(OnDisk(n)), Bytes(expected)) << "account " << n;
    }
  }

  // Changes every record of USER.LST on disk (as the BBS left them) and
  // takes the result as the start.
  void ChangeAll(const std::function<void(int, UserRec&)>& change) {
    std::string bytes = UserLst();
    for (int n = 1; n <= TotalNumberUsers; ++n) {
      UserRec u{};
      std::memcpy(&u, bytes.data() + static_cast<std::size_t>(n) * kUserRecSize, kUserRecSize);
      change(n, u);
      std::memcpy(bytes.data() + static_cast<std::size_t>(n) * kUserRecSize, &u, kUserRecSize);
    }
    WriteFile(Path("DATA/USER.LST"), bytes);
    before_ = UserLst();
  }

  int deleted_ = 0;
  int inactive_ = 0;
  int unterminated_ = 0;
  std::string before_;
};

struct PassCase {
  const char* what;
  std::string keys;
  std::function<void()> settings;
  int first;  // the first account of the pass
  std::function<void(UserRec&)> change;
  std::vector<int> log;  // the catalogue lines the command logs
};

std::vector<PassCase> PassCases() {
  return {
      {"call signs of all", "~AN", [] { INI.QVR029 = 1; }, 1,
       [](UserRec& u) { u.callsign[0] = '\0'; }, {241}},
      {"call signs of all with checking", "~AY", [] { INI.QVR029 = 1; }, 1,
       [](UserRec& u) {
         u.callsign[0] = '\0';
         u.cbv = 1;
       },
       {241}},
      {"conferencing all on", "`N", [] {}, 1,
       [](UserRec& u) { u.sysstatus |= kSysstatusConference; }, {247}},
      {"conferencing all off", "`F", [] {}, 1,
       [](UserRec& u) { u.sysstatus &= ~kSysstatusConference; }, {247}},
      {"computer types, expanded", "<Y", [] { INI.ExpandedComputers = 1; }, 1,
       [](UserRec& u) { u.comp_type = -1; }, {257}},
      {"computer types by F8", F8 + "Y", [] { INI.ExpandedComputers = 0; }, 1,
       [](UserRec& u) { u.comp_type = 0; }, {258}},
  };
}

TEST_F(PassesTest, EachPassChangesTheAccountsItShouldAndOnlyTheirBytes) {
  // Values the passes change, so that every one of them has work to do.
  ChangeAll([](int n, UserRec& u) {
    u.screenlines = n % 2 != 0 ? 25 : 20;
    u.screenchars = n % 3 != 0 ? 80 : 40;
    u.comp_type = 3;
    u.cbv = 0;
    if (n % 2 == 0) u.sysstatus |= kSysstatusConference | kSysstatusAnsi;
  });
  const std::string start = before_;
  for (const PassCase& c : PassCases()) {
    SCOPED_TRACE(c.what);
    WriteFile(Path("DATA/USER.LST"), start);
    before_ = start;
    c.settings();
    Command(1, c.keys);
    ExpectRecords([&](int n, UserRec& u) {
      if (n >= c.first && u.inact == 0) c.change(u);
    });
    std::vector<std::string> log;
    for (int m : c.log) log.push_back(Msg(m));
    EXPECT_EQ(NewLogLines(), log);
    EXPECT_TRUE(kstgen::CheckBbs(Path("")).empty());
  }
}

// The reset, from account 2 on and on every account whatever its state:
// account 1's colours, the editor by the ANSI flag, screen sizes above 20
// lines and 60 columns cut to the limits, the extended lines set.
TEST_F(PassesTest, ResetSetsEachAccountFromTheTemplateAndTheLimits) {
  const struct Row {
    uint8_t lines, chars;
    bool ansi;
    uint8_t defed, extended;
    uint8_t lines_after, chars_after, defed_after;
  } rows[] = {
      {25, 80, true, 0, 3, 24, 79, 2}, {20, 60, false, 5, 0, 20, 60, 0}, {21, 61, true, 1, 9, 24, 79, 2},
      {0, 255, false, 0, 7, 0, 79, 0}, {255, 0, true, 2, 255, 24, 0, 2},
  };
  const uint8_t colors[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  const uint8_t bwcolors[10] = {21, 22, 23, 24, 25, 26, 27, 28, 29, 30};
  const auto row_of = [&](int n) -> const Row& { return rows[static_cast<std::size_t>(n) % std::size(rows)]; };
  ChangeAll([&](int n, UserRec& u) {
    const Row& r = row_of(n);
    u.screenlines = r.lines;
    u.screenchars = r.chars;
    u.sysstatus = r.ansi ? u.sysstatus | kSysstatusAnsi : u.sysstatus & ~kSysstatusAnsi;
    u.defed = r.defed;
    u.num_extended = r.extended;
    if (n == 1) {
      std::memcpy(u.colors, colors, sizeof colors);
      std::memcpy(u.bwcolors, bwcolors, sizeof bwcolors);
    } else {
      std::memset(u.colors, 0xEE, sizeof u.colors);
      std::memset(u.bwcolors, 0xDD, sizeof u.bwcolors);
    }
  });
  INI.MaxScreenLines = 24;
  INI.MaxScreenChars = 79;
  INI.MaxExtendLines = 7;
  INI.AnsiEditor = 2;
  Command(1, "VY");
  ExpectRecords([&](int n, UserRec& u) {
    if (n < 2) return;
    const Row& r = row_of(n);
    std::memcpy(u.colors, colors, sizeof colors);
    std::memcpy(u.bwcolors, bwcolors, sizeof bwcolors);
    u.screenlines = r.lines_after;
    u.screenchars = r.chars_after;
    u.defed = r.defed_after;
    u.num_extended = 7;
  });
  EXPECT_EQ(NewLogLines(), Lines({Msg(166)}));
  EXPECT_TRUE(kstgen::CheckBbs(Path("")).empty());
}

// Reset: 25 lines with 24 allowed gives 24; 20 stays; deleted accounts are
// reset like the others, account 1 never.
TEST_F(PassesTest, ResetKeepsValuesWithinTheLimits) {
  ChangeAll([&](int n, UserRec& u) { u.screenlines = n == deleted_ ? 25 : 20; });
  UserRec first = OnDisk(2);
  first.screenlines = 25;
  NodeWrites(2, first);
  UserRec sysop = OnDisk(1);
  sysop.screenlines = 25;
  NodeWrites(1, sysop);
  INI.MaxScreenLines = 24;
  Command(1, "VY");
  EXPECT_EQ(OnDisk(1).screenlines, 25);
  EXPECT_EQ(OnDisk(2).screenlines, 24);
  EXPECT_EQ(OnDisk(deleted_).screenlines, 24);
  EXPECT_EQ(OnDisk(3).screenlines, 20);
}

// The bar of a pass from account 2 never shows the mark of account 1.
TEST_F(PassesTest, TheResetsBarStartsAtItsFirstAccount) {
  Command(1, "VY");
  EXPECT_EQ(kst_test::TextAt(display_, 1, 23, 40), StripColor(Msg(168)).substr(0, 40));
  EXPECT_EQ(kst_test::TextAt(display_, 41, 23, 10), " " + std::string(9, '\xF0'));
}

TEST_F(PassesTest, AnAnswerOtherThanYesChangesNothing) {
  INI.QVR029 = 1;
  for (const std::string& keys : std::vector<std::string>{"VN", "~Q", "~" + E, "~XN", "`X", "<N", "@Q"}) {
    SCOPED_TRACE(keys);
    Command(1, keys);
    EXPECT_EQ(UserLst(), before_);
  }
}

// Account 1 could not be read as the template: nothing is reset.
TEST_F(PassesTest, ResetEndsWhenTheTemplateCannotBeRead) {
  keys_.Type("Y");
  files_.FailFile(platform::FaultFiles::Op::kRead, "USER.LST", EIO);
  ASSERT_FALSE(Run([&] { ResetToDefinedValues(flags_, 166); }).has_value());
  files_.Clear();
  EXPECT_EQ(UserLst(), before_);
  EXPECT_NE(kst_test::TextAt(display_, 1, 24, 80).find("Account 1 could not be read"),
            std::string::npos);
}

// A key pressed during a pass stops it after the account being worked on,
// which is already changed, and logs where it stopped.
TEST_F(PassesTest, AKeyStopsEachPassAfterTheAccountBeingWorkedOn) {
  ChangeAll([](int, UserRec& u) {
    SetText(u.callsign, "ABC");
    u.num_extended = 1;
    u.comp_type = 3;
    u.sysstatus &= ~kSysstatusConference;
  });
  INI.QVR029 = 1;
  INI.MaxExtendLines = 9;
  const struct {
    std::string keys;
    int first;
    int log_start, log_stop;
  } cases[] = {
      {"VY", 2, 166, 169}, {"~AN", 1, 241, 246}, {"`N", 1, 247, 250}, {"<Y", 1, 257, 260},
  };
  const std::string start = before_;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keys);
    WriteFile(Path("DATA/USER.LST"), start);
    Command(1, c.keys + "s");
    EXPECT_NE(Bytes(OnDisk(c.first)), Bytes(Before(c.first)));
    for (int n = c.first + 1; n <= TotalNumberUsers; ++n) {
      EXPECT_EQ(Bytes(OnDisk(n)), Bytes(Before(n))) << n;
    }
    EXPECT_EQ(NewLogLines(), Lines({Msg(c.log_start), Msg(c.log_stop, static_cast<unsigned>(c.first))}));
  }
}

// The commands on this account alone: the loop stores it through its
// merged write.
TEST_F(PassesTest, ThisAccountOnly) {
  INI.QVR029 = 1;
  const int live = unterminated_;
  UserRec u = OnDisk(live);
  u.cbv = 0;
  u.sysstatus &= ~kSysstatusConference;
  NodeWrites(live, u);

  Command(live, "~TN");
  UserRec expected = u;
  expected.callsign[0] = '\0';
  // The cleared call sign goes in whole, with the terminator the read forced.
  TerminateText(expected.callsign);
  EXPECT_EQ(Bytes(OnDisk(live)), Bytes(expected));
  EXPECT_EQ(NewLogLines(), Lines({Msg(241), Msg(244, static_cast<unsigned>(live))}));

  Command(live, "~TY");
  expected.cbv = 1;
  EXPECT_EQ(Bytes(OnDisk(live)), Bytes(expected));
  NewLogLines();

  Command(live, "`T");
  expected.sysstatus |= kSysstatusConference;
  EXPECT_EQ(Bytes(OnDisk(live)), Bytes(expected));
  EXPECT_EQ(NewLogLines(), Lines({Msg(247), Msg(249, static_cast<unsigned>(live), std::string("ON"))}));
  Command(live, "`T");
  expected.sysstatus &= ~kSysstatusConference;
  EXPECT_EQ(Bytes(OnDisk(live)), Bytes(expected));
  EXPECT_EQ(NewLogLines(), Lines({Msg(247), Msg(249, static_cast<unsigned>(live), std::string("OFF"))}));

  // An inactive account's conferencing is left alone.
  Command(inactive_, "`T");
  EXPECT_EQ(UserLst().substr(inactive_ * kUserRecSize, kUserRecSize),
            before_.substr(inactive_ * kUserRecSize, kUserRecSize));
}

TEST_F(PassesTest, CallSignsNeedTheBirthdateCheckingSetting) {
  INI.QVR029 = 0;
  Command(1, "~x");
  EXPECT_EQ(UserLst(), before_);
  EXPECT_TRUE(NewLogLines().empty());
  EXPECT_NE(kst_test::TextAt(display_, 1, 23, 80).find("You must have QVR_029 set in KST.INI"),
            std::string::npos);
}

// ---- Weeding ---------------------------------------------------------------

class WeedTest : public PassesTest {
 protected:
  void SetUp() override {
    PassesTest::SetUp();
    now_ = static_cast<uint32_t>(clock_.Now());
    // Everyone called today, so only the account a case sets up is old.
    ChangeAll([&](int, UserRec& u) {
      u.daten = now_;
      if (u.logons == 0) u.logons = 1;
      if (u.sl == 255) u.sl = 250;
      u.exempt = 0;
    });
    target_ = Account(false, unterminated_ + 1);
    ASSERT_GT(target_, 1);
  }
  uint32_t now_ = 0;
  int target_ = 0;
};

TEST_F(WeedTest, DeletesOnlyOldAccountsThatCalled) {
  const struct {
    const char* what;
    int64_t age;  // seconds since the last call
    uint16_t logons;
    uint8_t sl, exempt, inact;
    std::string cut_off;  // typed; empty: the field emptied
    int16_t purge_date;
    bool deleted;
  } cases[] = {
      {"40 days with 30", 40 * kDay, 5, 10, 0, 0, "30", 60, true},
      {"30 days with 30", 30 * kDay, 5, 10, 0, 0, "30", 60, false},
      {"30 days and a second", 30 * kDay + 1, 5, 10, 0, 0, "30", 60, false},
      {"never called", 40 * kDay, 0, 10, 0, 0, "30", 60, false},
      {"SL 255", 40 * kDay, 5, 255, 0, 0, "30", 60, false},
      {"exempt", 40 * kDay, 5, 10, 0x10, 0, "30", 60, false},
      {"inactive", 40 * kDay, 5, 10, 0, 0x02, "30", 60, false},
      {"a call in the future", -int64_t{kDay}, 5, 10, 0, 0, "30", 60, false},
      {"90 typed, 60 days", 60 * kDay, 5, 10, 0, 0, "90", 30, false},
      {"90 typed, 100 days", 100 * kDay, 5, 10, 0, 0, "90", 30, true},
      {"empty: PurgeDate", 40 * kDay, 5, 10, 0, 0, "", 30, true},
      {"empty: PurgeDate of 50", 40 * kDay, 5, 10, 0, 0, "", 50, false},
      {"0 days", 40 * kDay, 5, 10, 0, 0, "0", 30, false},
  };
  const std::string start = before_;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(Path("DATA/USER.LST"), start);
    UserRec u = OnDisk(target_);
    u.daten = static_cast<uint32_t>(now_ - c.age);
    u.logons = c.logons;
    u.sl = c.sl;
    u.exempt = c.exempt;
    u.inact = c.inact;
    NodeWrites(target_, u);
    INI.PurgeDate = c.purge_date;
    flags_ = LoopFlags{};
    Command(1, "X" + E + c.cut_off + R);
    EXPECT_EQ(IsDeleted(OnDisk(target_)), c.deleted);
    EXPECT_EQ(flags_.Reset, c.deleted ? 1 : 0);
    const int cut_off = c.cut_off.empty() ? c.purge_date : std::stoi(c.cut_off);
    const auto log = NewLogLines();
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[0], Msg(172));
    EXPECT_EQ(log[1], Msg(174, cut_off));
    for (int n = 1; n <= TotalNumberUsers; ++n) {
      if (n == target_) continue;
      EXPECT_FALSE(IsDeleted(OnDisk(n)) && !IsDeleted(Before(n))) << n;
    }
  }
}

// A pass that deletes nothing writes nothing; one that deletes leaves a
// consistent BBS once the loop has rebuilt the names index.
TEST_F(WeedTest, WritesOnlyWhatItDeletes) {
  Command(1, "X" + E + "30" + R);
  EXPECT_EQ(UserLst(), before_);

  UserRec u = OnDisk(target_);
  u.daten = now_ - 100 * kDay;
  NodeWrites(target_, u);
  before_ = UserLst();
  Command(1, "X" + E + "30" + R);
  const UserRec after = OnDisk(target_);
  EXPECT_TRUE(IsDeleted(after));
  EXPECT_EQ(after.waiting, 0);
  EXPECT_EQ(flags_.Reset, 1);
  Command(1, "'");  // the next pass rebuilds NAMES.LST
  EXPECT_TRUE(kstgen::CheckBbs(Path("")).empty());
  EXPECT_EQ(ReadFile(Path("DATA/NAMES.LST")).find(GetText(after.name)), std::string::npos);
}

TEST_F(WeedTest, AKeyStopsWeedingAfterTheAccountBeingWorkedOn) {
  UserRec u = OnDisk(2);
  u.daten = now_ - 100 * kDay;
  u.inact = 0;
  NodeWrites(2, u);
  UserRec v = OnDisk(3);
  v.daten = now_ - 100 * kDay;
  v.inact = 0;
  NodeWrites(3, v);
  Command(1, "X" + E + "30" + R + "s");
  EXPECT_TRUE(IsDeleted(OnDisk(2)));
  EXPECT_FALSE(IsDeleted(OnDisk(3)));
  const auto log = NewLogLines();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(), Msg(176, 2u));
}

// The deletion mark that cannot be written ends the pass: the log (and row
// 24, WalkTest) say so, and the SysOp's key is awaited (it used to go
// unnoticed, the pass going on).
TEST_F(WeedTest, AFailedDeletionMarkEndsThePassAndSaysSo) {
  UserRec u = OnDisk(target_);
  u.daten = now_ - 100 * kDay;
  NodeWrites(target_, u);
  // The votes are the last step: after it only the mark is written.
  clock_.SetPauseHook([&](int) {
    if (display_.RowText(23).find("Removing voting data") != std::string::npos) {
      files_.FailFile(platform::FaultFiles::Op::kWrite, "USER.LST", ENOSPC);
    }
  });
  keys_.Type("X" + E + "30" + R);
  keys_.Later();  // the keys the failure waits for
  keys_.Type("kk");
  ASSERT_FALSE(Pass(1, "").has_value());
  clock_.SetPauseHook(nullptr);
  files_.Clear();
  EXPECT_LE(keys_.pending(), 1u);
  const std::string stopped = "the pass stopped at account " + std::to_string(target_);
  const auto log = NewLogLines();
  EXPECT_TRUE(std::any_of(log.begin(), log.end(), [&](const std::string& line) {
    return line.find("Error writing") != std::string::npos && line.find(stopped) != std::string::npos;
  }));
}

// ---- Undeleting every account ----------------------------------------------

class UndeleteAllTest : public PassesTest {
 protected:
  void SetUp() override {
    PassesTest::SetUp();
    // Every account active to start with, the index rebuilt to match.
    ChangeAll([](int n, UserRec& u) {
      u.inact = 0;
      SetText(u.name, "ACCOUNT " + std::to_string(n));
    });
    Command(1, "=");
    Command(1, "'");
    NewLogLines();
  }

  // Account `n` deleted under `handle`, as a node writes it.
  void NodeDeletes(int n, const std::string& handle) {
    UserRec u = OnDisk(n);
    SetText(u.name, handle);
    SetDeleted(u, true);
    NodeWrites(n, u);
  }
};

// Accounts 5 and 8 deleted, 5's handle now used by account 11: 5 stays
// deleted with message 217, 8 comes back.  Account 9, deleted with 8's
// handle, stays deleted too: the handle restored in the pass is in use.
TEST_F(UndeleteAllTest, RestoresOnlyAccountsWhoseHandleIsFree) {
  const std::string taken = GetText(OnDisk(11).name);
  NodeDeletes(5, taken);
  NodeDeletes(8, "BACK AGAIN");
  NodeDeletes(9, "BACK AGAIN");
  before_ = UserLst();

  Command(1, "@A");
  ExpectRecords([](int n, UserRec& u) {
    if (n == 8) SetDeleted(u, false);
  });
  EXPECT_EQ(NewLogLines(), Lines({Msg(210), Msg(216), Msg(217, taken, 5u),
                                  Msg(217, std::string("BACK AGAIN"), 9u)}));
  EXPECT_EQ(flags_.Reset, 1);
  // The progress line as the system shows it: the bracket in column 33,
  // the last account at 24, the bar full from 34.
  EXPECT_EQ(kst_test::TextAt(display_, 1, 24, 33), "Processing user number 30     %0[");
  EXPECT_EQ(kst_test::TextAt(display_, 34, 24, 15), std::string(10, '\xF0') + "]100%");
  // Once the loop has rebuilt the index, the handle is there once.
  Command(1, "'");
  const std::string names = ReadFile(Path("DATA/NAMES.LST"));
  const std::size_t at = names.find("BACK AGAIN");
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(names.find("BACK AGAIN", at + 1), std::string::npos);
}

// The identity and the time of the last change of a file: a file replaced or
// written since has another.
std::string Stamp(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return "missing";
  return std::to_string(st.st_ino) + ":" + std::to_string(st.st_size) + ":" +
         std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
}

// Nothing to restore (every account active but one, whose handle another
// account holds): USER.LST, NAMES.LST and STATUS.DAT are left as they were,
// not even rewritten with the same bytes, the loop is not asked for a
// rebuild, and the journal holds no command to take back.
TEST_F(UndeleteAllTest, RestoringNothingWritesNothingAndRebuildsNothing) {
  NodeDeletes(5, GetText(OnDisk(11).name));
  before_ = UserLst();
  const std::vector<std::string> files = {Path("DATA/USER.LST"), Path("DATA/NAMES.LST"),
                                          Path("DATA/STATUS.DAT")};
  std::vector<std::string> stamps;
  for (const std::string& f : files) stamps.push_back(Stamp(f));

  Command(1, "@A");
  EXPECT_EQ(flags_.Reset, 0);
  Command(1, "'");
  ExpectRecords([](int, UserRec&) {});
  for (std::size_t i = 0; i < files.size(); ++i) EXPECT_EQ(Stamp(files[i]), stamps[i]) << files[i];
  JournalCommand newest;
  EXPECT_FALSE(JournalNewestUndoable(&newest)) << newest.text;
}

TEST_F(UndeleteAllTest, AKeyStopsItAfterTheAccountBeingWorkedOn) {
  for (int n : {1, 2}) {
    NodeDeletes(n, "FREE HANDLE " + std::to_string(n));
  }
  Command(3, "@As");
  EXPECT_FALSE(IsDeleted(OnDisk(1)));
  EXPECT_TRUE(IsDeleted(OnDisk(2)));
  EXPECT_EQ(NewLogLines(), Lines({Msg(210), Msg(216), Msg(218, 1u)}));
}

// NAMES.LST as a BBS may leave it, out of order: a handle in use is found
// all the same, and a free one is restored.
TEST_F(UndeleteAllTest, FindsHandlesInUseInAnIndexOutOfOrder) {
  // Handles that differ in their first bytes.
  ChangeAll([](int n, UserRec& u) { SetText(u.name, std::to_string(n) + " ACCOUNT"); });
  Command(1, "=");
  Command(1, "'");
  NewLogLines();
  std::string names = ReadFile(Path("DATA/NAMES.LST"));
  const std::size_t entry = sizeof(SmallRec);
  std::string reversed;
  for (std::size_t at = names.size(); at >= entry; at -= entry) reversed += names.substr(at - entry, entry);
  WriteFile(Path("DATA/NAMES.LST"), reversed);
  const std::string taken = GetText(OnDisk(11).name);
  NodeDeletes(5, taken);
  NodeDeletes(6, taken + "X");
  before_ = UserLst();

  Command(1, "@A");
  ExpectRecords([](int n, UserRec& u) {
    if (n == 6) SetDeleted(u, false);
  });
  EXPECT_EQ(NewLogLines(), Lines({Msg(210), Msg(216), Msg(217, taken, 5u)}));
}

// Many deleted accounts, with handles that begin alike and differ only late
// or in their length, and bytes left after their terminators: each comes
// back unless its handle is in NAMES.LST or came back earlier in the pass,
// also after hundreds have come back.
class UndeleteManyTest : public UndeleteAllTest {
 protected:
  kstgen::Options BbsOptions() const override {
    kstgen::Options o = UndeleteAllTest::BbsOptions();
    o.users = 1200;
    return o;
  }
};

TEST_F(UndeleteManyTest, RestoresEachFreeHandleOnce) {
  constexpr int kFirst = 2, kFree = 700;
  const auto handle = [](int k) { return "A HANDLE OF THIRTY CHARS " + std::to_string(10000 + k); };
  struct Case {
    int account;
    std::string name;
    bool back;
  };
  std::vector<Case> cases;
  for (int k = 0; k < kFree; ++k) cases.push_back({kFirst + k, handle(k), true});
  int n = kFirst + kFree;
  for (int k : {0, 1, 299, 511, 512, 699}) cases.push_back({n++, handle(k), false});  // restored before
  cases.push_back({n++, "ACCOUNT 1000", false});                   // in NAMES.LST
  cases.push_back({n++, "ACCOUNT 10000", true});                   // one longer
  cases.push_back({n++, "ACCOUNT ", true});                        // its first eight bytes only
  cases.push_back({n++, "A HANDLE OF THIRTY CHARS 1000", true});   // one shorter than those restored
  ChangeAll([&](int account, UserRec& u) {
    for (const Case& c : cases) {
      if (c.account != account) continue;
      std::memset(u.name, 'Z', sizeof u.name);
      std::memcpy(u.name, c.name.data(), c.name.size());
      u.name[c.name.size()] = '\0';
      SetDeleted(u, true);
    }
  });

  Command(1, "@A");
  for (const Case& c : cases) EXPECT_EQ(IsDeleted(OnDisk(c.account)), !c.back) << c.account << " " << c.name;
  EXPECT_FALSE(IsDeleted(OnDisk(1000)));
}

}  // namespace
