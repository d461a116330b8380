// SPDX-License-Identifier: Apache-2.0
// Short messages and e-mail from the account screen (; and F6): the records a
// local short message adds to SMW.DAT and the account's waiting mark, the
// command lines DMAIL.EXE and the text editor are given, the temporary file
// KST.(!), and the failures.  The processes are the recording double; what
// a real shell makes of the command lines is in shell_programs_test.cpp.
#include <algorithm>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <functional>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "key_bytes.h"
#include "harness.h"
#include "kestrel2.h"
#include "kstr_cfg.h"
#include "kstr_ldb.h"
#include "kstr_mne.h"
#include "kstr_msc.h"
#include "kstr_rw.h"
#include "kstr_wwv.h"
#include "platform/screen.h"
#include "records.h"
#include "screen_helpers.h"

namespace {

using kst_test::kCtrlZ;
using kst_test::kScanF6;

using platform::FaultFiles;


class MessagesTest : public kst_test::BbsTest {
 protected:
  kstgen::Options BbsOptions() const override {
    kstgen::Options o = BbsTest::BbsOptions();
    // Accounts up to 17 are used below, so the user list must not be made shorter than that.
    o.users = 20;
    return o;
  }

  void SetUp() override {
    BbsTest::SetUp();
    StartProgram();
    // The SysOp's editor: a program that is there (its runs are recorded).
    editor_ = Path("my-editor");
    kst_test::WriteFile(editor_, "#!/bin/sh\n");
    std::filesystem::permissions(editor_, std::filesystem::perms::owner_all);
    INI.TextEditor = editor_;
    temp_ = std::filesystem::current_path().string() + "/KST.(!)";
    smw_before_ = kst_test::ReadFile(Path("DATA/SMW.DAT"));
  }

  // Makes account `n` a live account with the given forwarding, and current.
  void Prepare(int n, uint16_t forwardsys = 0, uint16_t forwardusr = 0, uint16_t net_num = 0) {
    // Starts from the stored record and changes just the fields that steer messages. Prepare(4, 5,
    // 12, 0) forwards account 4 to user 12 on system 5, network 0; with the defaults the account
    // is local.
    UserRec u{};
    ASSERT_TRUE(ReadUserRecord(n, &u));
    SetDeleted(u, false);
    // Cleared beforehand, so a mark found after the pass was set by the pass.
    SetSysstatusFlag(u, kSysstatusSmw, false);
    u.forwardsys = forwardsys;
    u.forwardusr = forwardusr;
    u.net_num = net_num;
    ASSERT_TRUE(WriteUserRecord(n, &u));
    UserNumber = n;
  }

  UserRec OnDisk(int n) {
    // EXPECT and not ASSERT, because a helper that returns a value cannot use ASSERT; after a
    // failure the caller gets a zeroed record.
    UserRec u{};
    EXPECT_TRUE(ReadUserRecord(n, &u));
    return u;
  }

  // Without a value the pass came to its normal end; with one, the program itself ended. That is
  // why most tests assert that there is none.
  std::optional<ProgramEnd> Pass() { return Run([&] { RunOnePass(flags_); }); }

  // One pass that ends waiting for a key that is not there: the screen is
  // then as the SysOp sees it at that wait.
  void PassUntilKeysRunOut() {
    EXPECT_THROW(Pass(), platform::KeysExhausted);
  }

  bool Logged(const std::vector<std::string>& lines, const std::string& line) {
    for (const auto& l : lines) {
      // Compares whole lines, so the expected text must be complete, with its arguments filled in.
      if (l == line) return true;
    }
    return false;
  }

  bool RowHas(int row, const std::string& text) const {
    // Rows are counted from 1 here and from 0 by the display: RowHas(23, ...) looks at
    // RowText(22).
    return platform::display().RowText(row - 1).find(text) != std::string::npos;
  }

  // The screen holds no colour codes, so they are taken out before a message is looked for there.
  // Log lines are compared with the result of Format, which leaves the text as it is.
  static std::string Msg(int n) { return StripColor(get_stringx(1, n)); }
  template <typename... Args>
  static std::string Format(int n, const Args&... args) {
    return kst::CheckedFormat(get_stringx(1, n), args...);
  }

  // The records SMW.DAT has gained.
  std::vector<ShortMsgRec> NewShortMessages() {
    const std::string now = kst_test::ReadFile(Path("DATA/SMW.DAT"));
    // Short messages are appended. If the old content no longer stands unchanged at the start, the
    // records cut out below would be meaningless.
    EXPECT_EQ(now.compare(0, smw_before_.size(), smw_before_), 0) << "SMW.DAT changed before its end";
    // The division rounds down: 170 added bytes make two records of 85, but 100 would make one and
    // hide 15 bytes. The remainder is therefore checked separately further down.
    std::vector<ShortMsgRec> added((now.size() - smw_before_.size()) / sizeof(ShortMsgRec));
    if (!added.empty()) {
      std::memcpy(added.data(), now.data() + smw_before_.size(), added.size() * sizeof(ShortMsgRec));
    }
    EXPECT_EQ((now.size() - smw_before_.size()) % sizeof(ShortMsgRec), 0u);
    return added;
  }

  // The parentheses and the exclamation mark in the file name mean something to a shell, so the
  // command lines carry the quoted path.
  std::string Quoted() const { return platform::ShellQuote(temp_); }

  LoopFlags flags_;
  std::string temp_;
  std::string editor_;
  std::string smw_before_;
};

TEST_F(MessagesTest, LocalShortMessageAddsHeadingAndLineAndMarksTheAccount) {
  Prepare(17);
  const UserRec before = OnDisk(17);
  // The semicolon opens the choice and S picks the short message; then come the line, CTRL-Z to
  // end it, and Y to confirm.
  keys_.Type(";S");
  keys_.Type("See you at the meeting");
  keys_.Byte(kCtrlZ);
  keys_.Type("Y");
  ASSERT_FALSE(Pass().has_value());

  // Two records of 85 bytes: the heading that names the sender, and the typed line.
  EXPECT_EQ(kst_test::ReadFile(Path("DATA/SMW.DAT")).size(), smw_before_.size() + 170);
  const std::vector<ShortMsgRec> added = NewShortMessages();
  ASSERT_EQ(added.size(), 2u);
  EXPECT_EQ(GetText(added[0].message), Format(385, GetText(syscfg.sysopname)));
  EXPECT_EQ(GetText(added[1].message), "See you at the meeting");
  for (const ShortMsgRec& r : added) {
    EXPECT_EQ(int{r.tosys}, 0);
    EXPECT_EQ(int{r.touser}, 17);
  }
  // The BBS announces waiting short messages by this bit; nothing else of the
  // account changes.
  UserRec after = OnDisk(17);
  EXPECT_TRUE(SysstatusFlag(after, kSysstatusSmw));
  // With the expected bit taken out of the copy, the two records must match byte for byte, which
  // covers the fields this test does not name.
  SetSysstatusFlag(after, kSysstatusSmw, false);
  EXPECT_EQ(std::memcmp(&after, &before, sizeof after), 0);
  // A local message is stored directly, so DMAIL.EXE has no part in it.
  EXPECT_TRUE(processes_.commands().empty());
  const auto log = NewLogLines();
  EXPECT_TRUE(Logged(log, Format(277))) << log.size();
  EXPECT_TRUE(Logged(log, Format(384, 17)));
}

TEST_F(MessagesTest, LocalShortMessageKeepsAChangeANodeMadeMeanwhile) {
  Prepare(17);
  // SMW.DAT is busy for a moment; meanwhile a node writes the account's note.
  files_.FailFile(FaultFiles::Op::kLock, "SMW.DAT", EWOULDBLOCK);
  bool node_wrote = false;
  // Called while the program waits for SMW.DAT, the moment when another node could write. It acts
  // on the first pause only.
  clock_.SetPauseHook([&](int) {
    if (node_wrote) return;
    node_wrote = true;
    std::string users = kst_test::ReadFile(Path("DATA/USER.LST"));
    const std::string note = "changed by node 2";
    // Account 17 starts at 17 * sizeof(UserRec), and the note lies at its offset within that. As
    // many bytes are replaced as are put in, terminator included, so the records behind it do not
    // move.
    users.replace(17 * sizeof(UserRec) + offsetof(UserRec, note), note.size() + 1, note + '\0');
    kst_test::WriteFile(Path("DATA/USER.LST"), users);
    // Lets the next attempt at the lock succeed.
    files_.Clear();
  });
  keys_.Type(";S");
  keys_.Type("Hi");
  keys_.Byte(kCtrlZ);
  keys_.Type("Y");
  ASSERT_FALSE(Pass().has_value());
  ASSERT_TRUE(node_wrote);
  const UserRec after = OnDisk(17);
  EXPECT_TRUE(SysstatusFlag(after, kSysstatusSmw));
  // If the program wrote back a record it had read before the wait, the node's note would be lost.
  EXPECT_EQ(GetText(after.note), "changed by node 2");
  EXPECT_EQ(NewShortMessages().size(), 2u);
}

TEST_F(MessagesTest, ShortMessagePromptReplacesTheChoice) {
  Prepare(17);
  keys_.Type(";S");
  PassUntilKeysRunOut();  // typing the line
  const std::string row = platform::display().RowText(22);
  // The prompt must begin the row, and the next check makes sure that nothing of the longer choice
  // text is left behind it.
  EXPECT_EQ(row.rfind(Msg(381), 0), 0u) << row;
  EXPECT_EQ(row.find("(Q)uit"), std::string::npos) << row;
}

TEST_F(MessagesTest, ShortMessageRecordsAreCutToTheirField) {
  struct Case {
    std::string heading, line, heading_kept, line_kept;
  };
  const std::string long80(80, 'h');
  // The field takes 80 characters and a terminator at index 80. Both the 84 characters of the
  // heading and the 81 of the line are cut to 80; the first case shows that shorter texts stay
  // whole.
  const Case cases[] = {
      {"Short message from The SysOp:", "Hello", "Short message from The SysOp:", "Hello"},
      {long80 + "TAIL", std::string(81, 'x'), long80, std::string(80, 'x')},
  };
  for (const Case& c : cases) {
    const ShortMessagePair pair = MakeShortMessage(c.heading, c.line, 9);
    EXPECT_EQ(GetText(pair.heading.message), c.heading_kept);
    EXPECT_EQ(GetText(pair.text.message), c.line_kept);
    EXPECT_EQ(pair.heading.message[80], '\0');
    EXPECT_EQ(pair.text.message[80], '\0');
    EXPECT_EQ(int{pair.heading.touser}, 9);
    EXPECT_EQ(int{pair.text.tosys}, 0);
  }
}

TEST_F(MessagesTest, ForwardedShortMessageGoesToDmailAndLeavesNoTemporaryFile) {
  Prepare(4, 5, 12, 0);
  std::string handed_over;
  // The file is read while DMAIL.EXE would be running. The program removes it afterwards, so this
  // is the one chance to see what was handed over.
  processes_.OnRun([&](const std::string&) {
    handed_over = kst_test::ReadFile(temp_);
    return 0;
  });
  keys_.Type(";S");
  // Full of characters a shell would act on, to show that they arrive in the file exactly as
  // typed.
  keys_.Type("It's $(rm -rf ~); echo \"done\"");
  keys_.Byte(kCtrlZ);
  keys_.Type("Y");
  ASSERT_FALSE(Pass().has_value());

  ASSERT_EQ(processes_.commands().size(), 1u);
  // The typed text reaches DMAIL.EXE only inside the file, never on the line.
  EXPECT_EQ(processes_.commands()[0], "DMAIL.EXE /X" + Quoted() + " /S5 /U12 /M2 /N0");
  EXPECT_EQ(handed_over, "It's $(rm -rf ~); echo \"done\"\n");
  EXPECT_FALSE(std::filesystem::exists(temp_));
  EXPECT_TRUE(NewShortMessages().empty());
  // The message leaves this system, so neither SMW.DAT nor the account's mark may change here.
  EXPECT_FALSE(SysstatusFlag(OnDisk(4), kSysstatusSmw));
  EXPECT_TRUE(Logged(NewLogLines(), Format(382, uint16_t{12}, uint16_t{5})));
}

TEST_F(MessagesTest, ShortMessageEmptyOrNotConfirmedSendsNothing) {
  struct Case {
    const char* name;
    std::string typed;  // before CTRL-Z
    char answer;        // at the confirmation
  };
  const Case cases[] = {{"nothing typed", "", 'Y'}, {"not confirmed", "Hello", 'N'}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both routes are tried: with 0 the message would go to SMW.DAT, with 5 to DMAIL.EXE. Neither
    // may be used without a text and a yes.
    for (const uint16_t forwardsys : {uint16_t{0}, uint16_t{5}}) {
      SCOPED_TRACE(forwardsys);
      Prepare(17, forwardsys, 12);
      keys_.Type(";S");
      keys_.Type(c.typed);
      keys_.Byte(kCtrlZ);
      keys_.Byte(c.answer);
      PassUntilKeysRunOut();  // at the key wait of message 386
      EXPECT_TRUE(RowHas(23, Msg(386))) << platform::display().RowText(22);
      EXPECT_TRUE(NewShortMessages().empty());
      EXPECT_TRUE(processes_.commands().empty());
      EXPECT_FALSE(SysstatusFlag(OnDisk(17), kSysstatusSmw));
      EXPECT_FALSE(std::filesystem::exists(temp_));
    }
  }
}

// After a partial last record (a damaged SMW.DAT of 5 records and 40
// bytes) the message starts at the end of the last whole record, over the
// partial tail, which is logged: every record of it names the recipient.
TEST_F(MessagesTest, LocalShortMessageStartsAtTheLastWholeRecord) {
  Prepare(17);
  const std::string whole = smw_before_.substr(0, smw_before_.size() / sizeof(ShortMsgRec) * sizeof(ShortMsgRec));
  ASSERT_GE(whole.size(), 5 * sizeof(ShortMsgRec));
  const std::string five = whole.substr(0, 5 * sizeof(ShortMsgRec));
  kst_test::WriteFile(Path("DATA/SMW.DAT"), five + std::string(40, 'x'));
  keys_.Type(";S");
  keys_.Type("Mended");
  keys_.Byte(kCtrlZ);
  keys_.Type("Y");
  ASSERT_FALSE(Pass().has_value());
  const std::string now = kst_test::ReadFile(Path("DATA/SMW.DAT"));
  ASSERT_EQ(now.size(), 7 * sizeof(ShortMsgRec));
  EXPECT_TRUE(now.substr(0, five.size()) == five);
  ShortMsgRec added[2];
  std::memcpy(added, now.data() + five.size(), sizeof added);
  EXPECT_EQ(GetText(added[0].message), Format(385, GetText(syscfg.sysopname)));
  EXPECT_EQ(GetText(added[1].message), "Mended");
  EXPECT_EQ(int{added[0].touser}, 17);
  EXPECT_EQ(int{added[1].touser}, 17);
  EXPECT_TRUE(SysstatusFlag(OnDisk(17), kSysstatusSmw));
  EXPECT_TRUE(Logged(NewLogLines(),
                     "DATA\\SMW.DAT ends in a partial record of 40 bytes; the new message is written over it."));
  // A write that fails puts the partial tail back as it was.
  kst_test::WriteFile(Path("DATA/SMW.DAT"), five + std::string(40, 'x'));
  // The message's write fails, the one that puts the tail back does not.
  bool failed_once = false;
  files_.BeforeCall(FaultFiles::Op::kWrite, "SMW.DAT", [&] {
    if (!failed_once) files_.FailNth(FaultFiles::Op::kWrite, 1, ENOSPC);
    failed_once = true;
  });
  keys_.Type(";S");
  keys_.Type("Lost");
  keys_.Byte(kCtrlZ);
  keys_.Type("Y");
  PassUntilKeysRunOut();
  files_.Clear();
  EXPECT_TRUE(kst_test::ReadFile(Path("DATA/SMW.DAT")) == five + std::string(40, 'x'));
}

TEST_F(MessagesTest, ShortMessageThatSmwDatCannotTakeIsShownAndLogged) {
  struct Case {
    const char* name;
    std::function<void(FaultFiles&)> fault;
  };
  // The short write stops after 85 of 170 bytes, exactly one record. The file would then look well
  // formed but hold a heading without its line, so what was written has to be taken back.
  const Case cases[] = {
      {"open refused", [](FaultFiles& f) { f.FailFile(FaultFiles::Op::kOpen, "SMW.DAT", ENOENT); }},
      {"disk full", [](FaultFiles& f) { f.FailFile(FaultFiles::Op::kWrite, "SMW.DAT", ENOSPC); }},
      {"short write", [](FaultFiles& f) { f.ShortWrite("SMW.DAT", 85); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Prepare(17);
    // Read again per case, to compare with the state just before the fault and not with the start
    // of the test.
    const std::string smw = kst_test::ReadFile(Path("DATA/SMW.DAT"));
    c.fault(files_);
    keys_.Type(";S");
    keys_.Type("Lost?");
    keys_.Byte(kCtrlZ);
    keys_.Type("Y");
    PassUntilKeysRunOut();
    files_.Clear();
    keys_.Clear();
    EXPECT_TRUE(RowHas(23, "Could not store the message in SMW.DAT, see KESTREL2.LOG!"))
        << platform::display().RowText(22);
    const auto log = NewLogLines();
    EXPECT_TRUE(Logged(log, "The short message to account 17 was not stored: SMW.DAT could not be written."));
    EXPECT_GE(log.size(), 3u);  // the start line, the cause, what was lost
    // Not half a message either: SMW.DAT is as it was, the account unmarked.
    EXPECT_EQ(kst_test::ReadFile(Path("DATA/SMW.DAT")), smw);
    EXPECT_FALSE(SysstatusFlag(OnDisk(17), kSysstatusSmw));
  }
}

TEST_F(MessagesTest, LocalEmailRunsTheEditorThenDmailWithTheClosingLine) {
  Prepare(17);
  std::vector<std::string> files_seen;
  processes_.OnRun([&](const std::string& line) {
    if (line.rfind(editor_ + " ", 0) == 0) {
      kst_test::WriteFile(temp_, "Dear user,\nwelcome.\n");
    } else {
      files_seen.push_back(kst_test::ReadFile(temp_));
    }
    return 0;
  });
  keys_.Type(";E");
  keys_.Type(" ");  // at message 387
  keys_.Type("y");  // at message 388
  ASSERT_FALSE(Pass().has_value());

  ASSERT_EQ(processes_.commands().size(), 2u);
  // The SysOp's editor command as typed, lower case kept, then the file.
  EXPECT_EQ(processes_.commands()[0], editor_ + " " + Quoted());
  EXPECT_EQ(processes_.commands()[1], "DMAIL.EXE /F" + Quoted() + " /M1 /U17");
  ASSERT_EQ(files_seen.size(), 1u);
  EXPECT_EQ(files_seen[0], "Dear user,\nwelcome.\n\n" + Format(389, kVersionText) + "\n");
  EXPECT_FALSE(std::filesystem::exists(temp_));
  EXPECT_TRUE(Logged(NewLogLines(), Format(393, 17)));
}

TEST_F(MessagesTest, ForwardedEmailNamesTheSystemUserAndNetwork) {
  Prepare(17, 5, 12, 3);
  processes_.OnRun([&](const std::string&) {
    // The command is already recorded when the hook runs, so a count of 1 means that the editor is
    // being called.
    if (processes_.commands().size() == 1) kst_test::WriteFile(temp_, "Hello\n");
    return 0;
  });
  keys_.Extended(kScanF6);
  // E picks e-mail, the blank answers message 387 and Y confirms at message 388.
  keys_.Type("E Y");
  ASSERT_FALSE(Pass().has_value());
  ASSERT_EQ(processes_.commands().size(), 2u);
  EXPECT_EQ(processes_.commands()[1], "DMAIL.EXE /F" + Quoted() + " /S5 /U12 /M1 /N3");
  const auto log = NewLogLines();
  EXPECT_TRUE(Logged(log, Format(278)));
  EXPECT_TRUE(Logged(log, Format(392, uint16_t{12}, uint16_t{5})));
}

// A text editor that is not there (the DOS default on Linux) is named on
// row 23 and in the log; nothing is run and no file is left.
TEST_F(MessagesTest, AnEditorThatCannotRunIsNamedAndLogged) {
  Prepare(17);
  for (const std::string& editor : {std::string("Q.EXE"), std::string("nothing/here -x")}) {
    SCOPED_TRACE(editor);
    INI.TextEditor = editor;
    keys_.Type(";E ");
    ASSERT_FALSE(Pass().has_value());
    EXPECT_EQ(keys_.pending(), 0u);
    EXPECT_TRUE(processes_.commands().empty());
    EXPECT_TRUE(RowHas(23, "The text editor " + editor + " cannot be run (see KESTREL2.LOG)."))
        << display_.RowText(22);
    const std::vector<std::string> log = NewLogLines();
    EXPECT_NE(std::find(log.begin(), log.end(),
                        "The text editor " + editor +
                            " cannot be run: no such program on PATH or in the BBS folder."),
              log.end());
    EXPECT_FALSE(std::filesystem::exists(temp_));
  }
}

TEST_F(MessagesTest, EditorQuittingWithoutSavingAsksNothing) {
  Prepare(17);
  keys_.Type(";E ");
  ASSERT_FALSE(Pass().has_value());
  EXPECT_EQ(processes_.commands().size(), 1u);
  // Both keys were used and no further one was asked for: without a saved file there is nothing to
  // confirm.
  EXPECT_EQ(keys_.pending(), 0u);
  EXPECT_FALSE(RowHas(24, Msg(388)));
  EXPECT_FALSE(RowHas(23, Msg(386)));
}

TEST_F(MessagesTest, EmailNotConfirmedShowsNothingSentAndRemovesTheFile) {
  Prepare(17);
  processes_.OnRun([&](const std::string&) {
    kst_test::WriteFile(temp_, "Draft\n");
    return 0;
  });
  keys_.Type(";E N");
  PassUntilKeysRunOut();  // at the key wait of message 386
  EXPECT_TRUE(RowHas(23, Msg(386))) << platform::display().RowText(22);

  // The same steps again with one more key, the blank, which answers the wait at message 386 and
  // lets the pass come to its end.
  keys_.Type(";E N ");
  ASSERT_FALSE(Pass().has_value());
  EXPECT_EQ(processes_.commands().size(), 2u);  // the editor, twice; never DMAIL.EXE
  EXPECT_FALSE(std::filesystem::exists(temp_));
}

TEST_F(MessagesTest, StaleTemporaryFileIsRemovedBeforeTheEditorRuns) {
  Prepare(17);
  kst_test::WriteFile(temp_, "Another user's unsent text\n");
  // Starts as true, so the test also fails if the editor is not run at all.
  bool stale_seen = true;
  processes_.OnRun([&](const std::string&) {
    stale_seen = std::filesystem::exists(temp_);
    return 0;  // the editor quits without saving
  });
  keys_.Type(";E ");
  ASSERT_FALSE(Pass().has_value());
  EXPECT_FALSE(stale_seen);
  // Nothing saved: no question, and DMAIL.EXE never ran.
  EXPECT_EQ(processes_.commands().size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(temp_));
}

TEST_F(MessagesTest, DmailIsTakenFromPathElseFromTheCurrentFolder) {
  Prepare(17);
  processes_.OnRun([&](const std::string& line) {
    if (line.rfind(editor_, 0) == 0) kst_test::WriteFile(temp_, "Hi\n");
    return 0;
  });
  const std::string own = std::filesystem::current_path().string() + "/dmail.exe";
  kst_test::TempDir bin;
  struct Case {
    const char* name;
    bool local_runnable, on_path;
    std::string program;
  };
  const Case cases[] = {
      {"only a data file here", false, false, "DMAIL.EXE"},
      {"a program here", true, false, platform::ShellQuote(own)},
      {"a wrapper on PATH wins", true, true, platform::ShellQuote(bin.path() + "/DMAIL.EXE")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kst_test::WriteFile(own, "#!/bin/sh\n");
    std::filesystem::permissions(own, c.local_runnable ? std::filesystem::perms(0755) : std::filesystem::perms(0644));
    if (c.on_path) {
      kst_test::WriteFile(bin.path() + "/DMAIL.EXE", "#!/bin/sh\n");
      std::filesystem::permissions(bin.path() + "/DMAIL.EXE", std::filesystem::perms(0755));
    }
    processes_.env()["PATH"] = bin.path() + ":/usr/bin:/bin";
    keys_.Type(";E Y");
    ASSERT_FALSE(Pass().has_value());
    ASSERT_FALSE(processes_.commands().empty());
    EXPECT_EQ(processes_.commands().back(), c.program + " /F" + Quoted() + " /M1 /U17");
  }
}

TEST_F(MessagesTest, DeletedAccountGetsNoMessageAndOtherKeysDoNothing) {
  Prepare(17);
  UserRec u = OnDisk(17);
  SetDeleted(u, true);
  ASSERT_TRUE(WriteUserRecord(17, &u));
  keys_.Type(";");
  PassUntilKeysRunOut();
  // Message 280 takes the place of the choice in message 279, so S and E are not even offered for
  // a deleted account.
  EXPECT_TRUE(RowHas(23, Msg(280)));
  EXPECT_FALSE(RowHas(23, Msg(279)));
  keys_.Clear();

  // Makes the account live again, so the second half tests the key Q and not the deletion mark.
  Prepare(17);
  keys_.Type(";Q");
  ASSERT_FALSE(Pass().has_value());
  EXPECT_TRUE(processes_.commands().empty());
  EXPECT_TRUE(NewShortMessages().empty());
}

}  // namespace
