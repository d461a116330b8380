// SPDX-License-Identifier: Apache-2.0
// Swapping two accounts on a generated BBS: the records, the quick-scan
// blocks, the e-mail and short messages exchanged and nothing else; the
// prompts and their ranges; files that cannot be had; failures of every
// open, read and write, after which the swap is whole or not at all.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "key_bytes.h"
#include "data_fixture.h"
#include "folder_snapshot.h"
#include "harness.h"
#include "kestrel2.h"
#include "kstgen.h"
#include "kstr_ldb.h"
#include "kstr_rst.h"
#include "kstr_rw.h"
#include "kstr_swp.h"
#include "kstr_wwv.h"
#include "platform/screen.h"

namespace {

using kst_test::kEnter;

using kst_test::ReadFile;
using kst_test::Snapshot;
using kst_test::WriteFile;
using Op = platform::FaultFiles::Op;


// Works out the expected folder instead of trusting return values: a test takes a snapshot, lets
// Swapped() exchange the two accounts in memory, runs the real swap and compares the two folders.
// SetUp() must have picked a_ and b_ before a test body can use them.
class SwapTest : public kst_test::BbsTest {
 protected:
  void SetUp() override {
    BbsTest::SetUp();
    StartProgram();
    PickAccounts();
  }

  std::string Data(const std::string& name) const { return Path("DATA/" + name); }

  // Two live accounts: one with short messages, one with the most mail.
  void PickAccounts() {
    const auto users = kstgen::ReadRecords<UserRec>(Data("USER.LST"));
    const auto mail = kstgen::ReadRecords<MailRec>(Data("EMAIL.DAT"));
    const auto smw = kstgen::ReadRecords<ShortMsgRec>(Data("SMW.DAT"));
    int most = 0;
    // Record 0 is passed over, so account numbers index the list directly. The strict comparison
    // below keeps the lowest number on a tie: with counts 4, 7, 7 for accounts 1, 2, 3, b_ becomes
    // 2.
    for (int n = 1; n < static_cast<int>(users.size()); ++n) {
      if (IsDeleted(users[n])) continue;
      int count = 0;
      for (const MailRec& m : mail) count += m.daten != kMailDeleted && m.touser == n;
      if (count > most) {
        most = count;
        b_ = n;
      }
    }
    // Runs after b_ is known, because a_ must be a different account. There is no break, so the
    // last short message with a live recipient other than b_ decides.
    for (const ShortMsgRec& s : smw) {
      if (s.touser != b_ && !IsDeleted(users[s.touser])) a_ = s.touser;
    }
    // Zero means no account was found. A fatal failure during SetUp() keeps gtest from running the
    // test body, so no test swaps account 0.
    ASSERT_GT(a_, 0);
    ASSERT_GT(b_, 0);
  }

  bool LogHas(const std::vector<std::string>& lines, const std::string& text) const {
    for (const std::string& l : lines) {
      if (l.find(text) != std::string::npos) return true;
    }
    return false;
  }

  std::optional<ProgramEnd> Pass() { return Run([&] { RunOnePass(flags_); }); }

  // Types the two numbers (each with Enter) and runs SwapUsers.
  int Swap(const std::string& first, const std::string& second, bool key_after = false) {
    // All keys are queued before the program code runs, so they must match the prompts in number
    // and order.
    keys_.Type(first);
    keys_.Byte(kEnter);
    keys_.Type(second);
    keys_.Byte(kEnter);
    // A refused swap shows a message and waits for a key; callers that expect a failure ask for
    // this extra Enter.
    if (key_after) keys_.Byte(kEnter);
    // Stays -1 if the program ends inside SwapUsers(), so that case can't be mistaken for a result
    // of 0 or 1.
    int result = -1;
    EXPECT_FALSE(Run([&] { result = SwapUsers(); }).has_value());
    return result;
  }

  // The folder as a swap of a and b leaves it.
  Snapshot Swapped(const Snapshot& before, int a, int b) const {
    Snapshot s = before;
    std::string& users = s["DATA/USER.LST"];
    // Both records are copied out before either is overwritten; replacing in place first would
    // leave the same record in both slots.
    const std::string ra = users.substr(a * kUserRecSize, kUserRecSize);
    const std::string rb = users.substr(b * kUserRecSize, kUserRecSize);
    users.replace(a * kUserRecSize, kUserRecSize, rb);
    users.replace(b * kUserRecSize, kUserRecSize, ra);
    std::string& qsc = s["DATA/USER.QSC"];
    // The block length comes from the loaded configuration, so the program must have been started
    // before this is called. Account n's block begins at n * len.
    const std::size_t len = syscfg.qscn_len;
    const std::string qa = qsc.substr(a * len, len), qb = qsc.substr(b * len, len);
    qsc.replace(a * len, len, qb);
    qsc.replace(b * len, len, qa);
    // Renumbers the recipient field in each whole entry; a partial entry at the end is left alone.
    // The else matters: with a = 3 and b = 7, an entry for 3 becomes 7 and is not turned back,
    // while an entry for 5 stays. Deletion marks are not looked at, so deleted entries are
    // expected to be renumbered too.
    auto exchange = [&](std::string& bytes, std::size_t size, std::size_t touser) {
      for (std::size_t at = 0; at + size <= bytes.size(); at += size) {
        uint16_t to = 0;
        std::memcpy(&to, bytes.data() + at + touser, 2);
        if (to == a) {
          to = static_cast<uint16_t>(b);
        } else if (to == b) {
          to = static_cast<uint16_t>(a);
        }
        std::memcpy(bytes.data() + at + touser, &to, 2);
      }
    };
    exchange(s["DATA/EMAIL.DAT"], sizeof(MailRec), offsetof(MailRec, touser));
    exchange(s["DATA/SMW.DAT"], sizeof(ShortMsgRec), offsetof(ShortMsgRec, touser));
    return s;
  }

  int a_ = 0, b_ = 0;
  LoopFlags flags_;
};

// Left out of folder comparisons, since the swap itself writes log lines and the log would differ
// every time.
const std::set<std::string> kLog = {"KESTREL2.LOG"};

TEST_F(SwapTest, RecordsBlocksMailAndMessagesChangePlacesAndNothingElse) {
  const Snapshot before = kst_test::TakeSnapshot(Path(""));
  const Snapshot expected = Swapped(before, a_, b_);
  // Guards the comparison below: if the exchange altered nothing in these files, a swap that
  // forgot them would pass unnoticed.
  ASSERT_NE(expected.at("DATA/SMW.DAT"), before.at("DATA/SMW.DAT"));
  ASSERT_NE(expected.at("DATA/EMAIL.DAT"), before.at("DATA/EMAIL.DAT"));
  ASSERT_NE(expected.at("DATA/USER.QSC"), before.at("DATA/USER.QSC"));

  UserNumber = a_;
  // S is the command and the digits answer the first prompt. For accounts 5 and 12 the keys are
  // S5, Enter, 12, Enter.
  keys_.Type("S" + std::to_string(a_));
  keys_.Byte(kEnter);
  keys_.Type(std::to_string(b_));
  keys_.Byte(kEnter);
  ASSERT_FALSE(Pass().has_value());
  // flags_ is a member, so the Reset set here is still there when the second pass below starts.
  EXPECT_TRUE(flags_.Reset);
  const Snapshot after = kst_test::TakeSnapshot(Path(""));
  EXPECT_EQ(kst_test::ChangedFiles(expected, after, kLog), std::set<std::string>{});
  for (const char* name : {"DATA/EMAIL.DAT", "DATA/SMW.DAT"}) {
    EXPECT_EQ(after.at(name).size(), before.at(name).size()) << name;
  }
  const auto lines = NewLogLines();
  for (const std::string& line :
       {std::string("-- S (Swap two accounts.)"),
        "       [Swapping accounts " + std::to_string(a_) + " and " + std::to_string(b_) + ".]",
        std::string("         [Moving e-mail to the new account numbers.]"),
        std::string("         [Moving short messages to the new account numbers.]")}) {
    EXPECT_TRUE(LogHas(lines, line)) << line;
  }
  // The next pass rebuilds the index for the handles that moved.
  keys_.Byte(kEnter);
  ASSERT_FALSE(Pass().has_value());
  EXPECT_EQ(kst_test::Joined(kstgen::CheckBbs(Path(""))), "");
}

TEST_F(SwapTest, PromptsTakeOnlyAccountNumbers) {
  const Snapshot before = kst_test::TakeSnapshot(Path(""));
  const std::string total = std::to_string(TotalNumberUsers);
  const std::string beyond = std::to_string(TotalNumberUsers + 1);
  struct Case {
    std::string first, second;
    int result;
    const char* row23;  // what row 23 shows at the end
  };
  // A result of 1 does not mean that accounts were exchanged: a refused number gives 1 too, and 0
  // is left for file failures. The numbers 0 and total + 1 lie just outside the range at both
  // ends, and "00" shows that zero is judged by value, not by its spelling.
  const Case cases[] = {
      {"0", "", 1, "There is no account with that number."},
      {beyond, "", 1, "There is no account with that number."},
      {"1", "0", 1, "There is no account with that number; nothing swapped."},
      {"1", beyond, 1, "There is no account with that number; nothing swapped."},
      {total, "00", 1, "There is no account with that number; nothing swapped."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first + "/" + c.second);
    keys_.Clear();
    keys_.Type(c.first);
    keys_.Byte(kEnter);
    // The second prompt appears only after a valid first number. For "0" the keys are 0, Enter,
    // Enter; for "1" then "0" they are 1, Enter, 0, Enter, Enter.
    if (c.first == "1" || c.first == total) {
      keys_.Type(c.second);
      keys_.Byte(kEnter);
    }
    keys_.Byte(kEnter);  // the key the range message waits for
    int result = -1;
    ASSERT_FALSE(Run([&] { result = SwapUsers(); }).has_value());
    EXPECT_EQ(result, c.result);
    // A key left over would mean that a prompt or the wait after the message did not happen.
    EXPECT_EQ(keys_.pending(), 0u);
    // RowText() counts rows from 0, so 22 is row 23.
    EXPECT_NE(display_.RowText(22).find(c.row23), std::string::npos) << display_.RowText(22);
  }
  // Nothing typed at the first prompt: back without a message.  A letter or
  // a minus is not taken, so typing only those is typing nothing.
  keys_.Byte(kEnter);
  EXPECT_EQ(SwapUsers(), 1);
  keys_.Type("X-");
  keys_.Byte(kEnter);
  EXPECT_EQ(SwapUsers(), 1);
  EXPECT_EQ(keys_.pending(), 0u);
  // Nothing at the second: the loop says the accounts were not swapped.
  UserNumber = 1;
  // The first Enter ends the number 1, the second leaves the next prompt empty, and the x must
  // also be used up before the pass returns.
  keys_.Type("S1");
  keys_.Byte(kEnter);
  keys_.Byte(kEnter);
  keys_.Type("x");
  ASSERT_FALSE(Pass().has_value());
  EXPECT_EQ(keys_.pending(), 0u);
  EXPECT_NE(display_.RowText(22).find("The accounts were not swapped."), std::string::npos);
  EXPECT_TRUE(LogHas(NewLogLines(), "The accounts were not swapped."));
  // An account with itself: nothing changes.
  EXPECT_EQ(Swap(std::to_string(a_), std::to_string(a_)), 1);
  // The snapshot dates from the start of the test, so this also covers every refused attempt
  // above.
  EXPECT_EQ(kst_test::ChangedFiles(before, kst_test::TakeSnapshot(Path("")), kLog),
            std::set<std::string>{});
}

// Five characters: account numbers past 9,999 can be named.
class SwapManyTest : public SwapTest {
 protected:
  // SetUp() is inherited, so these options must still produce mail and short messages for
  // PickAccounts() to find.
  kstgen::Options BbsOptions() const override {
    kstgen::Options o;
    o.users = 10001;
    o.seed = 3;
    return o;
  }
};

TEST_F(SwapManyTest, AccountsAboveNineThousandNineHundredNinetyNine) {
  const Snapshot before = kst_test::TakeSnapshot(Path(""));
  // A prompt that stopped at four characters would read 1000 and swap the wrong account, which the
  // comparison would show.
  EXPECT_EQ(Swap("10001", "2"), 1);
  EXPECT_EQ(kst_test::ChangedFiles(Swapped(before, 10001, 2), kst_test::TakeSnapshot(Path("")), kLog),
            std::set<std::string>{});
}

TEST_F(SwapTest, FileThatCannotBeHadRefusesTheSwap) {
  const Snapshot before = kst_test::TakeSnapshot(Path(""));
  struct Fault {
    Op op;
    const char* name;
    int error;
  };
  std::vector<Fault> faults;
  for (const char* name : {"EMAIL.DAT", "SMW.DAT", "USER.QSC", "USER.LST"}) faults.push_back({Op::kOpen, name, EIO});
  // A look at a file that fails is no missing file: its entries would stay
  // with the wrong person.
  for (const int error : {EIO, ENOMEM, EOVERFLOW}) {
    // USER.LST is not in this list. With four failing opens and three files times three errors,
    // the loop below runs 13 cases.
    for (const char* name : {"EMAIL.DAT", "SMW.DAT", "USER.QSC"}) faults.push_back({Op::kStat, name, error});
  }
  for (const Fault& f : faults) {
    SCOPED_TRACE(std::string(f.name) + " " + std::to_string(static_cast<int>(f.op)) + " " + std::strerror(f.error));
    // Drops the previous case's fault and any unread key, so that each case meets exactly one
    // fault. The folder needs no restoring, because a refused swap must leave it unchanged.
    files_.Clear();
    keys_.Clear();
    files_.FailFile(f.op, f.name, f.error);
    EXPECT_EQ(Swap(std::to_string(a_), std::to_string(b_), true), 0);
    EXPECT_EQ(kst_test::ChangedFiles(before, kst_test::TakeSnapshot(Path("")), kLog),
              std::set<std::string>{});
  }
  files_.Clear();
  keys_.Clear();
  // Files that are not there have nothing to exchange.
  std::filesystem::remove(Data("SMW.DAT"));
  std::filesystem::remove(Data("EMAIL.DAT"));
  EXPECT_EQ(Swap(std::to_string(a_), std::to_string(b_)), 1);
}

TEST_F(SwapTest, SecondRecordThatCannotBeWrittenPutsTheFirstBack) {
  const Snapshot before = kst_test::TakeSnapshot(Path(""));
  // The first write stores one account and the second write the other. Failing just the second
  // leaves the file half swapped until a further write restores the first record.
  files_.FailNth(Op::kWrite, 2, EIO);
  EXPECT_EQ(Swap(std::to_string(a_), std::to_string(b_), true), 0);
  files_.Clear();
  EXPECT_EQ(kst_test::ChangedFiles(before, kst_test::TakeSnapshot(Path("")), kLog),
            std::set<std::string>{});
  const auto lines = NewLogLines();
  EXPECT_TRUE(LogHas(lines, "Swap: could not write account " + std::to_string(b_) + "."));
  EXPECT_TRUE(LogHas(lines, "Swap: account " + std::to_string(a_) + " is put back as it was."));
  EXPECT_NE(display_.RowText(22).find("Could not write the second account"), std::string::npos);
}

TEST_F(SwapTest, QuickScanBlockNotThereWholeIsNotMoved) {
  // USER.QSC ends inside the higher account's block.
  const int high = std::max(a_, b_);
  std::string qsc = ReadFile(Data("USER.QSC"));
  // With high = 5 and a length of 100 the file is cut to 550 bytes: block 5 starts at 500 but
  // lacks its last 50 bytes. The lower account's block is still whole.
  qsc.resize(static_cast<std::size_t>(high) * syscfg.qscn_len + syscfg.qscn_len / 2);
  WriteFile(Data("USER.QSC"), qsc);
  const Snapshot before = kst_test::TakeSnapshot(Path(""));
  EXPECT_EQ(Swap(std::to_string(a_), std::to_string(b_)), 1);
  Snapshot expected = Swapped(before, a_, b_);
  // Swapped() would exchange a half block with a whole one here, so its result is replaced by the
  // cut file. Records, mail and messages are still expected to move.
  expected["DATA/USER.QSC"] = qsc;
  EXPECT_EQ(kst_test::ChangedFiles(expected, kst_test::TakeSnapshot(Path("")), kLog),
            std::set<std::string>{});
}

// Fails each open, read and write of the swap in turn: the swap is then
// refused with every file as it was, or done whole.
TEST_F(SwapTest, EveryFailureLeavesTheSwapWholeOrUndone) {
  const Snapshot before = kst_test::TakeSnapshot(Path(""));
  const Snapshot swapped = Swapped(before, a_, b_);
  for (Op op : {Op::kOpen, Op::kRead, Op::kWrite, Op::kSeek, Op::kLength}) {
    int refused = 0;
    // Has no fixed limit: if the swap makes 5 reads, round 6 meets no fault, hit is false and the
    // loop ends.
    for (int nth = 1;; ++nth) {
      SCOPED_TRACE(std::to_string(static_cast<int>(op)) + " call " + std::to_string(nth));
      // An earlier round may have completed its swap, and a second one on top would exchange the
      // accounts back.
      kst_test::RestoreSnapshot(Path(""), before, kLog);
      files_.Clear();
      files_.FailNth(op, nth, EIO);
      const int result = Swap(std::to_string(a_), std::to_string(b_), true);
      // Counted before files_ is cleared and before the snapshot is taken, so that it speaks for
      // the swap's own calls.
      const bool hit = files_.Calls(op) >= nth;
      files_.Clear();
      keys_.Clear();
      const Snapshot now = kst_test::TakeSnapshot(Path(""));
      // Either result is accepted, but the folder must agree with it: 1 with everything exchanged,
      // otherwise everything as before.
      if (result == 1) {
        EXPECT_EQ(kst_test::ChangedFiles(swapped, now, kLog), std::set<std::string>{});
      } else {
        ++refused;
        EXPECT_EQ(kst_test::ChangedFiles(before, now, kLog), std::set<std::string>{});
      }
      if (!hit) break;
    }
    // Without at least one refusal the rounds would prove nothing about undoing a swap for this
    // kind of call.
    EXPECT_GT(refused, 0) << static_cast<int>(op);
  }
}

TEST_F(SwapTest, SwapMailAndSwapSsmExchangeRecipientsOnly) {
  const Snapshot before = kst_test::TakeSnapshot(Path(""));
  EXPECT_EQ(SwapMail(a_, b_), 1);
  SwapSSM(a_, b_);
  Snapshot expected = Swapped(before, a_, b_);
  // These two functions leave user records and quick-scan blocks alone, so both files are set back
  // to their earlier contents in the expected folder.
  expected["DATA/USER.LST"] = before.at("DATA/USER.LST");
  expected["DATA/USER.QSC"] = before.at("DATA/USER.QSC");
  EXPECT_EQ(kst_test::ChangedFiles(expected, kst_test::TakeSnapshot(Path("")), kLog),
            std::set<std::string>{});
  // A mail file that exists but can't be opened gives 0 and a log line, unlike the 1 returned
  // above.
  files_.FailFile(Op::kOpen, "EMAIL.DAT", EIO);
  EXPECT_EQ(SwapMail(a_, b_), 0);
  EXPECT_TRUE(LogHas(NewLogLines(), "Swap: could not open EMAIL.DAT; e-mail not moved."));
}

}  // namespace
