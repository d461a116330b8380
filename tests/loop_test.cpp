// SPDX-License-Identifier: Apache-2.0
// The command loop: navigation and its edge cases with their log lines, the
// jump by name or number, help, the key-code display, quit, the rebuild, and
// the loop's fatal ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <utility>
#include <sstream>
#include <string>
#include <vector>

#include "key_bytes.h"
#include "harness.h"
#include "kestrel2.h"
#include "kstr_cfg.h"
#include "kstr_chk.h"
#include "kstr_ldb.h"
#include "kstr_mne.h"
#include "kstr_rw.h"
#include "kstr_txt.h"
#include "kstr_wwv.h"
#include "platform/screen.h"

namespace {

using kst_test::kScanF1;
using kst_test::kScanF2;
using kst_test::kScanF10;
using kst_test::kScanHome;
using kst_test::kScanUp;
using kst_test::kScanPgUp;
using kst_test::kScanLeft;
using kst_test::kScanRight;
using kst_test::kScanEnd;
using kst_test::kScanPgDn;

using platform::FaultFiles;

// PC scan codes of the extended keys the loop knows.

class LoopTest : public kst_test::BbsTest {
 protected:
  void SetUp() override {
    BbsTest::SetUp();
    StartProgram();
  }

  // Runs one pass; returns the end of the program if the pass ended it.
  std::optional<ProgramEnd> Pass() { return Run([&] { RunOnePass(flags_); }); }

  static std::string Msg(int n) { return get_stringx(1, n); }
  template <typename... Args>
  static std::string Msg(int n, const Args&... args) {
    return kst::CheckedFormat(get_stringx(1, n), args...);
  }

  LoopFlags flags_;
  std::size_t log_start_ = 0;
};

class LoopOf25Test : public LoopTest {
 protected:
  kstgen::Options BbsOptions() const override {
    kstgen::Options o = LoopTest::BbsOptions();
    o.users = 25;
    return o;
  }
};

class LoopOf7Test : public LoopTest {
 protected:
  kstgen::Options BbsOptions() const override {
    kstgen::Options o = LoopTest::BbsOptions();
    o.users = 7;
    return o;
  }
};

struct Move {
  int from;
  int key;       // a character, or 256 + scan code for an extended key
  int to;
  int message;   // its log line, formatted with the new number
};

TEST_F(LoopOf25Test, NavigationKeysMoveAndLogTheNewNumber) {
  ASSERT_EQ(TotalNumberUsers, 25);
  const Move moves[] = {
      {20, '}', 10, 183},           {3, 256 + kScanPgUp, 13, 184}, {15, '{', 25, 185},
      {20, '{', 10, 185},           {12, 256 + kScanPgDn, 25, 186}, {25, ']', 1, 78},
      {3, 256 + kScanRight, 4, 79}, {1, '[', 25, 80},              {7, 256 + kScanLeft, 6, 81},
      // One step before each end, so a wrap that comes a step early shows.
      {24, ']', 25, 78},            {2, '[', 1, 80},               {24, 256 + kScanRight, 25, 79},
      {2, 256 + kScanLeft, 1, 81},
      // The middle from elsewhere, and from the middle itself.
      {3, '+', 12, 225},            {25, '+', 12, 225},            {12, '+', 12, 225},
  };
  for (const Move& m : moves) {
    SCOPED_TRACE(m.from * 1000 + m.key);
    UserNumber = m.from;
    if (m.key >= 256) {
      keys_.Extended(m.key - 256);
    } else {
      keys_.Byte(m.key);
    }
    ASSERT_FALSE(Pass().has_value());
    EXPECT_EQ(UserNumber, m.to);
    EXPECT_EQ(NewLogLines(), std::vector<std::string>{Msg(m.message, m.to)});
  }
}

TEST_F(LoopOf25Test, FirstAccountKeysLogTheirOwnLines) {
  UserNumber = 9;
  keys_.Type("-");
  ASSERT_FALSE(Pass().has_value());
  EXPECT_EQ(UserNumber, 1);
  EXPECT_EQ(NewLogLines(), std::vector<std::string>{Msg(223)});
  UserNumber = 9;
  keys_.Extended(kScanHome);
  ASSERT_FALSE(Pass().has_value());
  EXPECT_EQ(UserNumber, 1);
  EXPECT_EQ(NewLogLines(), std::vector<std::string>{Msg(224)});
}

// USER.LST cut while the editor runs (accounts 21 to 25 gone): the next
// account is not shown with the last one's values, nor written, but ends the
// loop as an account that cannot be read; the file keeps its length.
TEST_F(LoopOf25Test, AccountPastAShrunkEndEndsAsAFailedRead) {
  UserNumber = 20;
  const std::string path = Path("DATA/USER.LST");
  std::filesystem::resize_file(path, 21 * kUserRecSize);
  keys_.Type("]");
  ASSERT_FALSE(Pass().has_value());
  EXPECT_EQ(UserNumber, 21);
  keys_.Type("]");
  const auto end = Pass();
  ASSERT_TRUE(end.has_value());
  EXPECT_EQ(end->status, 5);
  EXPECT_EQ(end->reason, Msg(42, USERLST_path));
  EXPECT_EQ(std::filesystem::file_size(path), 21 * kUserRecSize);
  const std::vector<std::string> log = NewLogLines();
  EXPECT_NE(std::find(log.begin(), log.end(),
                      "Short read on " + USERLST_path + ": 0 of 1024 bytes"),
            log.end());
}

// One whole account and a partial record after it: every navigation key
// stays on account 1, never record 0 nor the partial record, and nothing
// grows the file.
TEST_F(LoopTest, NavigationOverAPartialLastRecordStaysOnWholeAccounts) {
  const std::string path = Path("DATA/USER.LST");
  std::filesystem::resize_file(path, 2 * kUserRecSize + 600);
  TotalNumberUsers = CheckUser();
  ASSERT_EQ(TotalNumberUsers, 1);
  UserNumber = 1;
  keys_.Type("][}{+-");
  keys_.Extended(kScanLeft);
  keys_.Extended(kScanRight);
  keys_.Extended(kScanHome);
  for (int pass = 0; pass < 9; ++pass) {
    SCOPED_TRACE(pass);
    ASSERT_FALSE(Pass().has_value());
    EXPECT_EQ(UserNumber, 1);
  }
  keys_.Type("'");
  ASSERT_FALSE(Pass().has_value());
  EXPECT_EQ(std::filesystem::file_size(path), 2 * kUserRecSize + 600);
}

TEST_F(LoopOf7Test, TenStepsDoNothingOnSmallBoardsAndMiddleRoundsDown) {
  ASSERT_EQ(TotalNumberUsers, 7);
  UserNumber = 4;
  keys_.Type("{}");
  keys_.Extended(kScanPgUp);
  keys_.Extended(kScanPgDn);
  for (int i = 0; i < 4; ++i) ASSERT_FALSE(Pass().has_value());
  EXPECT_EQ(UserNumber, 4);
  EXPECT_TRUE(NewLogLines().empty());
  keys_.Type("+");
  ASSERT_FALSE(Pass().has_value());
  EXPECT_EQ(UserNumber, 3);
}

TEST_F(LoopTest, UnboundKeysChangeNothingAndWriteNothing) {
  const std::string before = kst_test::ReadFile(Path("DATA/USER.LST"));
  UserNumber = 2;
  keys_.Extended(kScanUp);
  keys_.Byte(13);
  keys_.Type(" '");
  for (int i = 0; i < 4; ++i) ASSERT_FALSE(Pass().has_value());
  EXPECT_EQ(UserNumber, 2);
  EXPECT_TRUE(NewLogLines().empty());
  EXPECT_EQ(kst_test::ReadFile(Path("DATA/USER.LST")), before);
}

// Extended keys whose scan codes are the characters of commands: Shift-F1
// 'T', Shift-F3 'V', Shift-F5 'X', Shift-F10 ']', Alt-N '1', Alt-M '2',
// Alt-L '&', Alt-X '-', Alt-Q 0x10 (Ctrl-P).  None of them runs a command.
TEST_F(LoopTest, ExtendedKeysSharingACommandsCodeRunNothing) {
  const std::string before = kst_test::ReadFile(Path("DATA/USER.LST"));
  const int scans[] = {0x54, 0x56, 0x58, 0x5D, 0x31, 0x32, 0x26, 0x2D, 0x10};
  for (int scan : scans) {
    SCOPED_TRACE(scan);
    UserNumber = 2;
    keys_.Extended(scan);
    ASSERT_FALSE(Pass().has_value());
    EXPECT_EQ(keys_.pending(), 0u);
    EXPECT_EQ(UserNumber, 2);
    EXPECT_TRUE(NewLogLines().empty());
    EXPECT_EQ(display_.RowText(24).substr(51, 1), " ");  // nothing echoed
  }
  EXPECT_EQ(kst_test::ReadFile(Path("DATA/USER.LST")), before);
}

// A signal that asks for the end while a command runs ends the run once
// the command is done and the pass has written what it must, through the
// exit routine; the error screens of a hang-up and of SIGTERM wait for no
// key (nobody is at the terminal, or a supervisor waits for the end).
TEST_F(LoopTest, ASignalDuringACommandEndsTheRunAfterIt) {
  struct Case {
    platform::EndSignal signal;
    int number;
  };
  const Case cases[] = {{platform::EndSignal::kHangUp, exit_number::kTerminalLost},
                        {platform::EndSignal::kTerminate, exit_number::kTerminateSignal},
                        {platform::EndSignal::kInterrupt, exit_number::kInterruptSignal},
                        {platform::EndSignal::kQuit, exit_number::kQuitSignal}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    UserNumber = 2;
    keys_.Type("]");
    // The error screen's key; a hang-up and SIGTERM wait for none.
    if (c.number != exit_number::kTerminalLost && c.number != exit_number::kTerminateSignal) keys_.Type(" ");
    platform::SetPendingEnd(c.signal);
    const auto end = Pass();
    platform::SetPendingEnd(platform::EndSignal::kNone);
    ASSERT_TRUE(end.has_value());
    EXPECT_EQ(end->status, c.number);
    EXPECT_EQ(UserNumber, 3);  // the command ran to its end first
    EXPECT_EQ(keys_.pending(), 0u);
    const std::vector<std::string> lines = NewLogLines();
    ASSERT_EQ(lines.size(), 4u);  // the command's line and the three exit lines
    EXPECT_EQ(lines[0], Msg(78, 3));
    EXPECT_EQ(lines[3], Msg(354, c.number));
  }
}

// A hang-up (or another signal) during a command that asked for the names
// rebuild ends the run after the command, and the end rebuilds the index
// first: the deleted account is gone from NAMES.LST and from `users`.
TEST_F(LoopTest, ASignalAfterADeletionStillRebuildsTheIndex) {
  int live = 2;
  UserRec u{};
  while (live <= TotalNumberUsers && ReadUserRecord(live, &u) == 1 && IsDeleted(u)) ++live;
  ASSERT_LE(live, TotalNumberUsers);
  const std::string handle = GetText(u.name);
  auto listed = [&] {
    const std::string names = kst_test::ReadFile(Path("DATA/NAMES.LST"));
    int count = 0;
    for (std::size_t at = 0; at + sizeof(SmallRec) <= names.size(); at += sizeof(SmallRec)) {
      SmallRec entry;
      std::memcpy(&entry, names.data() + at, sizeof entry);
      if (entry.number == live) ++count;
    }
    return count;
  };
  ASSERT_EQ(listed(), 1);
  const uint16_t users = status.users;
  UserNumber = live;
  keys_.Type("!Y");
  platform::SetPendingEnd(platform::EndSignal::kHangUp);
  const auto end = Pass();
  platform::SetPendingEnd(platform::EndSignal::kNone);
  ASSERT_TRUE(end.has_value());
  EXPECT_EQ(end->status, exit_number::kTerminalLost);
  EXPECT_EQ(listed(), 0);
  StatusRec stored{};
  const std::string bytes = kst_test::ReadFile(Path("DATA/STATUS.DAT"));
  ASSERT_EQ(bytes.size(), sizeof stored);
  std::memcpy(&stored, bytes.data(), sizeof stored);
  EXPECT_EQ(+stored.users, users - 1);
  const std::vector<std::string> lines = NewLogLines();
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[lines.size() - 4], "Rebuilding NAMES.LST before the end");
}

TEST_F(LoopTest, EachPassShowsTheMainScreenWithTheKeyEchoed) {
  UserNumber = 3;
  keys_.Type("'");
  ASSERT_FALSE(Pass().has_value());
  EXPECT_EQ(display_.At(51, 24).ch, '\'');
  EXPECT_EQ(display_.At(51, 24).attr, 0x8C);
  EXPECT_EQ(display_.RowText(0).substr(15, 4), "3   ");  // the account number
}

// Watches the screen change by change and keeps the cells of row 25 as they
// stood when the names rebuild first drew its count on row 23, before the
// main screen is drawn again.
class RebuildWatch final : public platform::Terminal {
 public:
  void Present(const platform::Display&) override {}
  void Changed(const platform::Display& d) override {
    if (!seen_row25.empty() || d.RowText(22).find(count) == std::string::npos) return;
    seen_row23 = d.RowText(22);
    seen_row24 = d.RowText(23);
    seen_row25 = d.RowText(24);
  }
  void Bell() override {}

  std::string count;
  std::string seen_row23, seen_row24, seen_row25;
};

// The top of a pass blanks rows 23 and 24 and row 25 from column 52 for 28
// cells, so the last cell of the screen keeps what it held.
TEST_F(LoopTest, PassBlanksThePromptRowsAndTheEchoCells) {
  for (int row = 22; row < 25; ++row) direct_write(0x07, 0, row, "%s", std::string(80, 'Z'));
  RebuildWatch watch;
  watch.count = StripColor(Msg(361, static_cast<unsigned>(TotalNumberUsers)));
  display_.SetTerminal(&watch);
  flags_.Reset = 1;
  keys_.Type("'");
  const auto end = Pass();
  display_.SetTerminal(nullptr);
  ASSERT_FALSE(end.has_value());
  ASSERT_FALSE(watch.seen_row25.empty()) << "the rebuild's count was never drawn";
  // Cover_Up's blocks, black on black.
  const char kBlock = '\xDB';
  EXPECT_EQ(watch.seen_row23.substr(watch.count.size()),
            std::string(80 - watch.count.size(), kBlock));
  EXPECT_EQ(watch.seen_row24, std::string(80, kBlock));
  EXPECT_EQ(watch.seen_row25, std::string(51, 'Z') + std::string(28, kBlock) + "Z");
}

// An account whose handle no other live handle holds, so a search for it
// offers exactly one hit.
int AccountWithUniqueHandle() {
  std::vector<std::string> handles(TotalNumberUsers + 1);
  std::vector<bool> live(TotalNumberUsers + 1);
  for (int n = 1; n <= TotalNumberUsers; ++n) {
    UserRec u;
    if (ReadUserRecord(n, &u) != 1) return 0;
    handles[n] = GetText(u.name);
    live[n] = !IsDeleted(u);
  }
  for (int n = TotalNumberUsers; n >= 1; --n) {
    if (!live[n] || handles[n].size() < 3) continue;
    bool unique = true;
    for (int m = 1; m <= TotalNumberUsers && unique; ++m) {
      unique = m == n || !live[m] || handles[m].find(handles[n]) == std::string::npos;
    }
    if (unique) return n;
  }
  return 0;
}

TEST_F(LoopTest, JumpByNameConfirmsTheHitAndLogsTheResult) {
  const int target = AccountWithUniqueHandle();
  ASSERT_GT(target, 1);
  UserRec u;
  ASSERT_EQ(ReadUserRecord(target, &u), 1);
  UserNumber = 1;
  keys_.Type("U");
  keys_.Type(GetText(u.name).substr(1));  // a part of the handle
  keys_.Byte(13);
  keys_.Type("Y");
  ASSERT_FALSE(Pass().has_value());
  EXPECT_EQ(UserNumber, target);
  EXPECT_EQ(NewLogLines(), (std::vector<std::string>{Msg(162), Msg(165, target)}));
  // Refusing the only hit keeps the account; so does ending the offers
  // with Q or ESC.
  for (const char* answer : {"N", "Q", "\x1b"}) {
    keys_.Type("U");
    keys_.Type(GetText(u.name));
    keys_.Byte(13);
    keys_.Type(answer);
    UserNumber = 1;
    ASSERT_FALSE(Pass().has_value()) << answer;
    EXPECT_EQ(UserNumber, 1);
    EXPECT_EQ(keys_.pending(), 0u);
  }
}

TEST_F(LoopTest, JumpByNumberAndItsFailuresKeepAValidAccount) {
  struct Jump {
    std::string typed;
    int to;
  };
  // The last account is the highest number taken; one past it is refused.
  const Jump jumps[] = {{"7", 7},
                        {"99999", 7},
                        {"0", 7},
                        {"70000", 7},
                        {"11", 11},
                        {std::to_string(TotalNumberUsers), TotalNumberUsers},
                        {std::to_string(TotalNumberUsers + 1), TotalNumberUsers}};
  UserNumber = 2;
  for (const Jump& j : jumps) {
    SCOPED_TRACE(j.typed);
    keys_.Extended(kScanEnd);
    keys_.Type(j.typed);
    keys_.Byte(13);
    ASSERT_FALSE(Pass().has_value());
    EXPECT_EQ(UserNumber, j.to);
    EXPECT_EQ(NewLogLines(), (std::vector<std::string>{Msg(163), Msg(165, j.to)}));
  }
}

TEST_F(LoopTest, EmptyJumpKeepsTheAccountAndLogsNoResult) {
  UserNumber = 4;
  keys_.Type("U");
  keys_.Byte(13);
  ASSERT_FALSE(Pass().has_value());
  EXPECT_EQ(UserNumber, 4);
  EXPECT_EQ(NewLogLines(), std::vector<std::string>{Msg(162)});
}

TEST_F(LoopTest, QuitEndsWithStatusZeroAfterThePass) {
  for (const char key : {'Q', 'q'}) {
    keys_.Byte(key);
    auto end = Pass();
    ASSERT_TRUE(end.has_value());
    EXPECT_EQ(end->status, 0);
    EXPECT_EQ(end->reason, Msg(291));
    const auto lines = NewLogLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), Msg(74, kVersionText));
  }
  keys_.Byte(27);
  auto end = Pass();
  ASSERT_TRUE(end.has_value());
  EXPECT_EQ(NewLogLines().front(), Msg(75, kVersionText));
}

TEST_F(LoopTest, HelpShowsTheHelpScreenUntilAKey) {
  platform::Display expected;
  platform::Current().display = &expected;
  DisplayScreen(kHelpScreen);
  platform::Current().display = &display_;
  bool checked = false;
  keys_.Type("?");
  keys_.Byte('z');
  ASSERT_FALSE(Pass().has_value());
  EXPECT_EQ(keys_.pending(), 0u);
  EXPECT_EQ(NewLogLines(), std::vector<std::string>{Msg(76)});
  // F1 does the same with its own line; stop before the help key to look.
  keys_.Extended(kScanF1);
  try {
    Pass();
  } catch (const platform::KeysExhausted&) {
    for (int y = 0; y < 25; ++y) EXPECT_EQ(display_.RowText(y), expected.RowText(y)) << y;
    checked = true;
  }
  EXPECT_TRUE(checked);
  EXPECT_EQ(NewLogLines(), std::vector<std::string>{Msg(77)});
}

TEST_F(LoopTest, KeyCodesShowEachKeyUntilTwoEscapesInARow) {
  // Escape, another key, escape: still showing codes when the keys run out.
  keys_.Byte(9);
  keys_.Extended(kScanF1);
  keys_.Byte(27);
  keys_.Type("a");
  keys_.Byte(27);
  ASSERT_THROW(Pass(), platform::KeysExhausted);
  EXPECT_NE(display_.RowText(22).find(StripColor(Msg(71))), std::string::npos);
  EXPECT_NE(display_.RowText(23).find(StripColor(Msg(72, 27, 27))), std::string::npos);
  EXPECT_EQ(NewLogLines(), std::vector<std::string>{Msg(70)});
  // An extended key shows its code and its scan code.
  keys_.Byte(9);
  keys_.Extended(kScanF1);
  ASSERT_THROW(Pass(), platform::KeysExhausted);
  EXPECT_NE(display_.RowText(23).find(StripColor(Msg(72, 187, 187))), std::string::npos);
  EXPECT_NE(display_.RowText(23).find(StripColor(Msg(73, 59))), std::string::npos);
  // A key without a code of its own shows the code none, and its scan code.
  keys_.Byte(9);
  keys_.Extended(0x56);  // Shift-F3
  ASSERT_THROW(Pass(), platform::KeysExhausted);
  EXPECT_NE(display_.RowText(23).find(StripColor(Msg(72, 0, 0))), std::string::npos);
  EXPECT_NE(display_.RowText(23).find(StripColor(Msg(73, 0x56))), std::string::npos);
  // Two escapes in a row end it; the next key is left for the next pass.
  keys_.Byte(9);
  keys_.Byte(27);
  keys_.Byte(27);
  keys_.Type("'");
  ASSERT_FALSE(Pass().has_value());
  EXPECT_EQ(keys_.pending(), 1u);
}

TEST_F(LoopTest, RebuildRunsAtTheTopOfTheNextPass) {
  const std::string names = kst_test::ReadFile(Path("DATA/NAMES.LST"));
  ASSERT_FALSE(names.empty());
  kst_test::WriteFile(Path("DATA/NAMES.LST"), names.substr(0, 33));
  keys_.Type("=");
  ASSERT_FALSE(Pass().has_value());
  EXPECT_EQ(flags_.Reset, 1);
  EXPECT_EQ(NewLogLines(), std::vector<std::string>{"-- = (Rebuild NAMES.LST.)"});
  EXPECT_EQ(kst_test::ReadFile(Path("DATA/NAMES.LST")).size(), 33u);
  keys_.Extended(kScanF10);
  ASSERT_FALSE(Pass().has_value());
  EXPECT_EQ(kst_test::ReadFile(Path("DATA/NAMES.LST")), names);
  EXPECT_EQ(NewLogLines().back(), "-- F10 (Rebuild NAMES.LST.)");
}

// A keyboard at which a BBS node acts while the SysOp looks at the screen:
// the first key read runs `node` before it is delivered.
class NodeAtTheKeyboard final : public platform::Keyboard {
 public:
  NodeAtTheKeyboard(platform::Keyboard& keys, std::function<void()> node)
      : keys_(keys), node_(std::move(node)) {}
  int ReadByte() override {
    if (node_) std::exchange(node_, nullptr)();
    return keys_.ReadByte();
  }
  bool KeyWaiting() override { return keys_.KeyWaiting(); }

 private:
  platform::Keyboard& keys_;
  std::function<void()> node_;
};

// A node takes a call while the SysOp looks at an account and presses "=":
// the rebuild stores its count into STATUS.DAT as the node left it.
TEST_F(LoopTest, RebuildKeepsTheCallANodeTookMeanwhile) {
  const std::string path = Path("DATA/STATUS.DAT");
  const uint16_t users_at_start = status.users;
  StatusRec node{};
  NodeAtTheKeyboard at_keyboard(keys_, [&] {
    const std::string bytes = kst_test::ReadFile(path);
    ASSERT_EQ(bytes.size(), sizeof node);
    std::memcpy(&node, bytes.data(), sizeof node);
    ++node.callernum;
    ++node.callernum1;
    ++node.callstoday;
    ++node.activetoday;
    node.users = static_cast<uint16_t>(users_at_start + 1);  // not the editor's count
    kst_test::WriteFile(path, std::string(reinterpret_cast<const char*>(&node), sizeof node));
  });
  platform::Current().keyboard = &at_keyboard;
  keys_.Type("='");
  ASSERT_FALSE(Pass().has_value());
  ASSERT_FALSE(Pass().has_value());
  const std::string names = kst_test::ReadFile(Path("DATA/NAMES.LST"));
  node.users = static_cast<uint16_t>(names.size() / sizeof(SmallRec));
  EXPECT_EQ(+node.users, +users_at_start);
  const std::string stored = kst_test::ReadFile(path);
  EXPECT_EQ(stored, std::string(reinterpret_cast<const char*>(&node), sizeof node));
}

TEST_F(LoopTest, FailedRebuildEndsWithError3) {
  keys_.Type("=");
  ASSERT_FALSE(Pass().has_value());
  files_.FailFile(FaultFiles::Op::kRename, "NAMES.LST", EIO);
  keys_.Type("'");
  auto end = Pass();
  ASSERT_TRUE(end.has_value());
  EXPECT_EQ(end->status, 3);
  EXPECT_EQ(end->reason, "Error resetting NAMES.LST");
}

TEST_F(LoopTest, UnreadableAccountEndsWithError5) {
  files_.FailFile(FaultFiles::Op::kRead, "USER.LST", EIO);
  keys_.Type(" ");  // the error screen's key
  auto end = Pass();
  ASSERT_TRUE(end.has_value());
  EXPECT_EQ(end->status, 5);
  EXPECT_EQ(end->reason, Msg(42, USERLST_path));
}

// With the birthdate-checking add-on the callsign's label names the back-up
// password instead.
TEST_F(LoopTest, BirthdateCheckingRelabelsTheCallsignField) {
  const std::string label = Msg(43);
  INI.QVR029 = 0;
  keys_.Type("'");
  ASSERT_FALSE(Pass().has_value());
  const std::string plain = display_.RowText(4).substr(28, label.size());
  ASSERT_NE(plain, label);
  INI.QVR029 = 1;
  keys_.Type("'");
  ASSERT_FALSE(Pass().has_value());
  EXPECT_EQ(display_.RowText(4).substr(28, label.size()), label);
  for (std::size_t i = 0; i < label.size(); ++i) {
    EXPECT_EQ(display_.At(28 + static_cast<int>(i), 4).attr, 0x03) << i;
  }
}

// The configuration editor runs from the loop and the computer types are
// loaded again after it.
TEST_F(LoopTest, ConfigurationKeysRunTheEditorThenReloadTheComputerTypes) {
  kst_test::WriteFile(Path("KST.CT"), "AMIGA\nMAC\n");
  INI.ExpandedComputers = 0;
  keys_.Type("&LYQN");  // switch KST.CT on, leave without saving
  ASSERT_FALSE(Pass().has_value());
  EXPECT_EQ(keys_.pending(), 0u);
  EXPECT_EQ(NewLogLines(), std::vector<std::string>{Msg(281)});
  EXPECT_EQ(MaxCtypes, 1);
  EXPECT_EQ(GetText(ctypes[1]), "MAC");

  keys_.Extended(kScanF2);
  keys_.Type("LNQN");
  ASSERT_FALSE(Pass().has_value());
  EXPECT_EQ(keys_.pending(), 0u);
  // Account 1's type lies beyond the two types of KST.CT: stored as 0, logged.
  const std::vector<std::string> log = NewLogLines();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(), Msg(282));
  EXPECT_TRUE(log.size() == 1 || log.front().starts_with("Account 1 had computer type "));
  EXPECT_EQ(MaxCtypes, 9);
}

TEST_F(LoopTest, UnknownComputerTypeIsStoredAsZeroAtOnce) {
  UserRec u;
  ASSERT_EQ(ReadUserRecord(3, &u), 1);
  u.comp_type = 120;
  ASSERT_EQ(WriteUserRecord(3, &u), 1);
  UserNumber = 3;
  NewLogLines();
  keys_.Type("'");
  ASSERT_FALSE(Pass().has_value());
  ASSERT_EQ(ReadUserRecord(3, &u), 1);
  EXPECT_EQ(u.comp_type, 0);
  // The SysOp can see in the log what a damaged KST.CT did.
  EXPECT_EQ(NewLogLines(), std::vector<std::string>{
                               "Account 3 had computer type 120, beyond the known types; stored as 0"});
  u.comp_type = -1;  // "none" stays
  ASSERT_EQ(WriteUserRecord(3, &u), 1);
  keys_.Type("'");
  ASSERT_FALSE(Pass().has_value());
  ASSERT_EQ(ReadUserRecord(3, &u), 1);
  EXPECT_EQ(u.comp_type, -1);
}

}  // namespace
