// SPDX-License-Identifier: Apache-2.0
// The journal: undo of each kind of command, a node's later changes kept,
// two undos, a reused account number, the size limit, a journal that cannot
// be written, and the crash test (a kill or a power cut after every write
// and sync of a command, then a fresh start) in the manner of SQLite's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "commands_fixture.h"
#include "folder_snapshot.h"
#include "kestrel2_cli.h"
#include "kestrel2_commands.h"
#include "kstgen.h"
#include "kstr_jnl.h"
#include "kstr_jnl_internal.h"
#include "kstr_cfg.h"
#include "kstr_chk.h"
#include "kstr_rst.h"
#include "platform/dospath.h"
#include "records.h"

namespace {

using kst_test::Snapshot;
using platform::FaultFiles;

const std::string E = "\x1b";  // ESC: empties an entry
const std::string R = "\r";    // ENTER
const std::string kUndoKeys = "\x15Y.";  // CTRL-U, yes, the key after the result
const std::set<std::string> kLog = {"KESTREL2.LOG"};

template <typename T>
std::vector<T> Records(const std::string& bytes) {
  std::vector<T> out(bytes.size() / sizeof(T));
  if (!out.empty()) std::memcpy(out.data(), bytes.data(), out.size() * sizeof(T));
  return out;
}

class JournalTest : public kst_test::CommandTest {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
    // NAMES.LST and STATUS.DAT as a rebuild makes them: every take-back ends
    // with one, so "as before" is then byte for byte.
    ASSERT_NE(reset_files(), 0);
    owner_ = AccountWithMail();
    ASSERT_GT(owner_, 1);
    const std::string n = std::to_string(owner_);
    kst_test::WriteFile(Path("DATA/" + n + ".CHT"), "chat");
    kst_test::WriteFile(Path("GFILES/" + n + ".cfl"), "listplus");
    live_ = Account(false, 2);
    if (live_ == owner_) live_ = Account(false, owner_ + 1);
    ASSERT_GT(live_, 1);
    before_ = Bbs();
    NewLogLines();
  }

  Snapshot Bbs() { return kst_test::TakeSnapshot(Path("")); }
  std::set<std::string> ChangedSince(const Snapshot& then) { return kst_test::ChangedFiles(then, Bbs(), kLog); }

  // The live account with the most live mail to it on this system.
  int AccountWithMail() {
    const auto mail = Records<MailRec>(kst_test::ReadFile(Path("DATA/EMAIL.DAT")));
    int best = 0, most = 0;
    for (int n = 2; n <= TotalNumberUsers; ++n) {
      if (IsDeleted(OnDisk(n))) continue;
      const int to = static_cast<int>(std::count_if(mail.begin(), mail.end(), [&](const MailRec& m) {
        return m.daten != 0 && m.tosys == 0 && m.touser == n;
      }));
      if (to > most) {
        best = n;
        most = to;
      }
    }
    return best;
  }

 public:
  // A live account with short messages waiting in SMW.DAT.
  int AccountWithShortMessages() {
    const auto smw = Records<ShortMsgRec>(kst_test::ReadFile(Path("DATA/SMW.DAT")));
    for (const ShortMsgRec& m : smw) {
      const int n = m.touser;
      if (n > 1 && n <= TotalNumberUsers && !IsDeleted(OnDisk(n)) && (OnDisk(n).sysstatus & kSysstatusSmw) != 0) {
        return n;
      }
    }
    return 0;
  }

 protected:
  void Undo() { Command(1, kUndoKeys); }

  bool LogHas(const std::string& text) {
    const auto lines = NewLogLines();
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& l) { return l.find(text) != std::string::npos; });
  }

  int owner_ = 0;
  int live_ = 0;
  Snapshot before_;
};

struct CommandCase {
  const char* what;
  int account;  // 0: the account with mail; -1: another live one; -2: a deleted one;
                // -3: one with short messages
  std::string keys;
  void (*settings)();
};

std::vector<CommandCase> CommandCases() {
  return {
      {"delete", 0, "!Y", [] {}},
      {"undelete this", -2, "@T", [] {}},
      {"undelete all", -2, "@A", [] {}},
      {"handle", -1, "1" + E + "BRAND NEW HANDLE" + R, [] {}},
      {"note", -1, "E" + E + "a note of the SysOp" + R, [] {}},
      {"ANSI toggle", -1, "#", [] {}},
      {"reset of all", 1, "VY", [] { INI.MaxScreenLines = 24; }},
      {"call signs of all", 1, "~AN", [] { INI.QVR029 = 1; }},
      {"conferencing all on", 1, "`N", [] {}},
      {"computer types", 1, "<Y", [] { INI.ExpandedComputers = 1; }},
      {"weeding", 1, "X" + E + "1" + R, [] { INI.PurgeDate = 1; }},
      {"swap", 0, "", [] {}},  // keys made below: two account numbers
      {"toggles submenu", -3, std::string(1, static_cast<char>(kKeyCtrlT)) + "18YQ", [] {}},
      {"short message", -1, ";Sa word from the SysOp\x1aY", [] {}},  // CTRL-Z ends the line, Y sends it
      {"configuration save", 1, "&K" + E + "99" + R + "QY", [] {}},
  };
}

int AccountOf(const CommandCase& c, JournalTest& t, int owner, int live) {
  if (c.account == 0) return owner;
  if (c.account == -1) return live;
  if (c.account == -3) return t.AccountWithShortMessages();
  return c.account;
}

TEST_F(JournalTest, UndoOfEachCommandPutsEveryFileBack) {
  for (const CommandCase& c : CommandCases()) {
    SCOPED_TRACE(c.what);
    kst_test::RestoreSnapshot(Path(""), before_, kLog);
    c.settings();
    int account = AccountOf(c, *this, owner_, live_);
    std::string keys = c.keys;
    if (c.account == -2) {
      // A deleted account with a handle no live one has.
      account = Account(true, 2);
      ASSERT_GT(account, 0);
      UserRec u = OnDisk(account);
      std::strcpy(u.name, "A FREE HANDLE");
      NodeWrites(account, u);
    }
    const Snapshot start = Bbs();
    if (std::string(c.what) == "swap") keys = "S" + std::to_string(owner_) + R + std::to_string(live_) + R;
    flags_ = LoopFlags{};
    Command(account, keys);
    Command(1, "'");  // the pass that rebuilds NAMES.LST when the command asked for it
    ASSERT_FALSE(ChangedSince(start).empty()) << "the command changed nothing";
    JournalCommand newest;
    ASSERT_TRUE(JournalNewestUndoable(&newest));
    Undo();
    EXPECT_EQ(ChangedSince(start), std::set<std::string>{});
    EXPECT_NE(display_.RowText(22).find("Undone:"), std::string::npos) << display_.RowText(22);
    EXPECT_FALSE(JournalNewestUndoable(&newest)) << "no redo, and nothing before it";
  }
}

// A KST.INI of another revision, put there since start-up: leaving the
// configuration editor writes the defaults over it, and the undo gives it
// back byte for byte (never an empty file, never none).
TEST_F(JournalTest, UndoOfASaveOverAnOutOfDateSettingsFileGivesItBack) {
  std::string ini = kst_test::ReadFile(Path("KST.INI"));
  ini.replace(0, ini.find('\n'), "514");
  kst_test::WriteFile(Path("KST.INI"), ini);
  Command(1, "&Q");
  ASSERT_NE(kst_test::ReadFile(Path("KST.INI")), ini);
  Undo();
  EXPECT_EQ(kst_test::ReadFile(Path("KST.INI")), ini);
}

// Undoing the configuration editor's save puts KST.INI back, and the editor
// runs with its settings again, and with what follows from them (the
// computer types).
TEST_F(JournalTest, UndoOfTheConfigurationSaveReadsTheSettingsAgain) {
  const IniRec was = INI;
  const int16_t types = MaxCtypes;
  Command(1, std::string("&K") + E + "99" + R + "L" + (was.ExpandedComputers != 0 ? "N" : "Y") + "QY");
  ASSERT_EQ(INI.PurgeDate, 99);
  ASSERT_NE(MaxCtypes, types);
  Undo();
  EXPECT_EQ(kst_test::ReadFile(Path("KST.INI")), before_.at("KST.INI"));
  EXPECT_EQ(INI.PurgeDate, was.PurgeDate);
  EXPECT_EQ(INI.ExpandedComputers, was.ExpandedComputers);
  EXPECT_EQ(MaxCtypes, types);
}

TEST_F(JournalTest, NodesLaterChangesStayAndTheSameFieldIsNamed) {
  // Another field of the account the command changed: the node's value
  // stays, the command's change goes.
  Command(live_, "1" + E + "BRAND NEW HANDLE" + R);
  UserRec u = OnDisk(live_);
  u.logons = static_cast<uint16_t>(u.logons + 7);
  NodeWrites(live_, u);
  Undo();
  UserRec expected{};
  std::memcpy(&expected, before_.at("DATA/USER.LST").data() + live_ * sizeof(UserRec), sizeof expected);
  expected.logons = u.logons;
  const UserRec back = OnDisk(live_);
  EXPECT_EQ(std::memcmp(&expected, &back, sizeof expected), 0);

  // The same field: the node's handle stays and the log names it.
  Command(live_, "E" + E + "a note of the SysOp" + R);
  u = OnDisk(live_);
  std::strcpy(u.note, "the node's own note");
  NodeWrites(live_, u);
  NewLogLines();
  Undo();
  EXPECT_STREQ(OnDisk(live_).note, "the node's own note");
  EXPECT_TRUE(LogHas("account " + std::to_string(live_) + ", note, was changed since"));
  EXPECT_NE(display_.RowText(23).find("Kept:"), std::string::npos);
}

TEST_F(JournalTest, AFlagANodeSetMeanwhileStaysWhenAnotherFlagOfItsWordIsTakenBack) {
  const bool conference = (OnDisk(live_).sysstatus & kSysstatusConference) != 0;
  Command(live_, "#");  // the ANSI flags of sysstatus
  UserRec u = OnDisk(live_);
  u.sysstatus ^= kSysstatusConference;
  NodeWrites(live_, u);
  Undo();
  UserRec back = OnDisk(live_);
  EXPECT_EQ((back.sysstatus & kSysstatusConference) != 0, !conference);
  back.sysstatus ^= kSysstatusConference;
  EXPECT_EQ(std::memcmp(&back, before_.at("DATA/USER.LST").data() + live_ * sizeof(UserRec), sizeof back), 0);
}

TEST_F(JournalTest, TwoUndosTakeBackTheLastTwoCommands) {
  Command(live_, "1" + E + "BRAND NEW HANDLE" + R);
  Command(1, "'");
  const Snapshot middle = Bbs();
  Command(owner_, "!Y");
  Command(1, "'");
  Undo();
  EXPECT_EQ(ChangedSince(middle), std::set<std::string>{});
  Undo();
  EXPECT_EQ(ChangedSince(before_), std::set<std::string>{});
  Command(1, "\x15.");  // nothing left to undo
  EXPECT_NE(display_.RowText(22).find("Nothing to undo"), std::string::npos);
}

TEST_F(JournalTest, AnAccountNumberReusedSinceADeletionKeepsItsNewHolder) {
  Command(owner_, "!Y");
  Command(1, "'");
  const Snapshot deleted = Bbs();
  UserRec newcomer = OnDisk(owner_);
  std::strcpy(newcomer.name, "SOMEONE ELSE");
  std::strcpy(newcomer.firston, "01/01/27");
  SetDeleted(newcomer, false);
  NodeWrites(owner_, newcomer);
  const std::string users = UserLst();
  NewLogLines();
  Undo();
  EXPECT_EQ(UserLst().substr(owner_ * sizeof(UserRec), sizeof(UserRec)),
            users.substr(owner_ * sizeof(UserRec), sizeof(UserRec)));
  // Nothing the old account owned comes back to the new holder.
  const Snapshot now = Bbs();
  for (const char* name : {"DATA/EMAIL.DAT", "DATA/SMW.DAT"}) {
    EXPECT_EQ(now.at(name), deleted.at(name)) << name;
  }
  EXPECT_EQ(now.count("DATA/" + std::to_string(owner_) + ".CHT"), 0u);
  EXPECT_TRUE(LogHas("account " + std::to_string(owner_) + " holds another account now"));
}

TEST_F(JournalTest, AMailEntryANodeReusedKeepsItsTextAndCountWithIt) {
  const auto mail = Records<MailRec>(before_.at("DATA/EMAIL.DAT"));
  std::size_t slot = mail.size();
  for (std::size_t k = 0; k < mail.size() && slot == mail.size(); ++k) {
    if (mail[k].daten != 0 && mail[k].tosys == 0 && mail[k].touser == owner_) slot = k;
  }
  ASSERT_LT(slot, mail.size());
  Command(owner_, "!Y");
  Command(1, "'");
  // A node puts a new message into the entry the deletion freed.
  std::string email = kst_test::ReadFile(Path("DATA/EMAIL.DAT"));
  MailRec reused{};
  std::memcpy(&reused, email.data() + slot * sizeof(MailRec), sizeof reused);
  std::strcpy(reused.title, "A NEW MESSAGE");
  reused.daten = 1781000000;
  reused.touser = 1;
  std::memcpy(email.data() + slot * sizeof(MailRec), &reused, sizeof reused);
  kst_test::WriteFile(Path("DATA/EMAIL.DAT"), email);
  NewLogLines();
  Undo();
  MailRec now{};
  std::memcpy(&now, kst_test::ReadFile(Path("DATA/EMAIL.DAT")).data() + slot * sizeof(MailRec), sizeof now);
  EXPECT_STREQ(now.title, "A NEW MESSAGE");
  // None of the old message's fields come back into the new one.
  const uint32_t daten = now.daten, reused_daten = reused.daten;
  const int touser = now.touser;
  const auto stored_as = now.msg.stored_as, reused_stored_as = reused.msg.stored_as;
  EXPECT_EQ(daten, reused_daten);
  EXPECT_EQ(touser, 1);
  EXPECT_EQ(stored_as, reused_stored_as);
  EXPECT_TRUE(LogHas("the changes that belong with it stay too"));
}

// A vote and its question's count go back together or not at all, and a
// count nodes moved on since is counted again from the votes put back (one
// vote more brings it back to its old value, which must not read as already
// taken back).  Where the account's own vote changed since, neither goes
// back.  Whatever nodes did meanwhile, the counts match the votes after.
TEST_F(JournalTest, AVoteAndItsCountGoBackTogether) {
  const auto voting = Records<VotingRec>(before_.at("DATA/VOTING.DAT"));
  int voter = 0, question = 0, answer = 0;
  for (int n = 2; n <= TotalNumberUsers && voter == 0; ++n) {
    const UserRec u = OnDisk(n);
    if (IsDeleted(u)) continue;
    for (int q = 0; q < static_cast<int>(voting.size()) && voter == 0; ++q) {
      if (u.votes[q] != 0 && u.votes[q] < voting[q].numanswers) {
        voter = n;
        question = q;
        answer = u.votes[q];
      }
    }
  }
  ASSERT_GT(voter, 0);
  std::vector<int> others;
  for (int n = 2; n <= TotalNumberUsers && others.size() < 2; ++n) {
    if (n != voter && !IsDeleted(OnDisk(n)) && OnDisk(n).votes[question] == 0) others.push_back(n);
  }
  ASSERT_EQ(others.size(), 2u);
  ASSERT_EQ(kst_test::Joined(kstgen::CheckBbs(Path(""))), "");
  // Account `n` votes `a` on the question, as a node stores it.
  auto node_votes = [&](int n, int a) {
    UserRec u = OnDisk(n);
    std::string bytes = kst_test::ReadFile(Path("DATA/VOTING.DAT"));
    VotingRec q{};
    std::memcpy(&q, bytes.data() + question * sizeof(VotingRec), sizeof q);
    if (u.votes[question] != 0) --q.responses[u.votes[question] - 1].numresponses;
    if (a != 0) ++q.responses[a - 1].numresponses;
    std::memcpy(bytes.data() + question * sizeof(VotingRec), &q, sizeof q);
    kst_test::WriteFile(Path("DATA/VOTING.DAT"), bytes);
    u.votes[question] = static_cast<uint8_t>(a);
    NodeWrites(n, u);
  };
  const struct {
    const char* what;
    int more_votes;  // other accounts voting the same answer since
    bool own_vote;   // the deleted account's own vote changed since
    int vote_after;  // the account's vote after the undo
  } cases[] = {
      {"nothing since", 0, false, answer},
      {"one vote more", 1, false, answer},
      {"two votes more", 2, false, answer},
      {"its own vote changed", 0, true, answer + 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    kst_test::RestoreSnapshot(Path(""), before_, kLog);
    Command(voter, "!Y");
    Command(1, "'");
    for (int k = 0; k < c.more_votes; ++k) node_votes(others[static_cast<std::size_t>(k)], answer);
    if (c.own_vote) node_votes(voter, answer + 1);
    NewLogLines();
    Undo();
    EXPECT_FALSE(IsDeleted(OnDisk(voter)));
    EXPECT_EQ(OnDisk(voter).votes[question], c.vote_after);
    EXPECT_EQ(kst_test::Joined(kstgen::CheckBbs(Path(""))), "");
    if (c.more_votes == 0 && !c.own_vote) {
      EXPECT_TRUE(kst_test::ReadFile(Path("DATA/VOTING.DAT")) == before_.at("DATA/VOTING.DAT"));
    }
    if (c.own_vote) {
      EXPECT_TRUE(LogHas("the changes that belong with it stay too"));
    }
  }
}

TEST_F(JournalTest, AWaitingCountANodeMovedOnIsCountedAgainFromTheMailPutBack) {
  UserRec u{};
  std::memcpy(&u, before_.at("DATA/USER.LST").data() + owner_ * sizeof(UserRec), sizeof u);
  const int waiting = u.waiting;
  ASSERT_GT(waiting, 0);
  Command(owner_, "!Y");
  Command(1, "'");
  u = OnDisk(owner_);
  u.waiting = 9;
  NodeWrites(owner_, u);
  Undo();
  EXPECT_EQ(OnDisk(owner_).waiting, waiting);
  EXPECT_EQ(kst_test::ReadFile(Path("DATA/EMAIL.DAT")), before_.at("DATA/EMAIL.DAT"));
}

// A recipient of the deleted account's mail whose waiting count a node put
// back up since (a new mail for it): the count then holds its value from
// before the deletion, which is no sign of a take-back.  Counted again, it
// matches the mail the undo gave back plus the new one.
TEST_F(JournalTest, ARecipientsCountANodeBroughtBackToItsOldValueIsCountedAgain) {
  auto mail = Records<MailRec>(before_.at("DATA/EMAIL.DAT"));
  int sender = 0, recipient = 0;
  for (const MailRec& m : mail) {
    if (m.daten == kMailDeleted || m.tosys != 0 || m.fromsys != 0 || m.fromuser == m.touser) continue;
    if (m.fromuser < 2 || m.touser < 1 || m.fromuser > TotalNumberUsers || m.touser > TotalNumberUsers) continue;
    if (IsDeleted(OnDisk(m.fromuser)) || IsDeleted(OnDisk(m.touser))) continue;
    sender = m.fromuser;
    recipient = m.touser;
    break;
  }
  ASSERT_GT(sender, 0);
  const int waiting = OnDisk(recipient).waiting;
  Command(sender, "!Y");
  Command(1, "'");
  ASSERT_LT(OnDisk(recipient).waiting, waiting);
  // A node stores a new mail for the recipient and counts it.
  MailRec fresh = mail.front();
  std::strcpy(fresh.title, "A NEW MESSAGE");
  fresh.daten = 1781000000;
  fresh.touser = static_cast<uint16_t>(recipient);
  fresh.tosys = 0;
  fresh.fromuser = 1;
  fresh.fromsys = 0;
  std::string email = kst_test::ReadFile(Path("DATA/EMAIL.DAT"));
  email.append(reinterpret_cast<const char*>(&fresh), sizeof fresh);
  kst_test::WriteFile(Path("DATA/EMAIL.DAT"), email);
  UserRec u = OnDisk(recipient);
  ++u.waiting;
  NodeWrites(recipient, u);
  Undo();
  mail = Records<MailRec>(kst_test::ReadFile(Path("DATA/EMAIL.DAT")));
  const auto live = std::count_if(mail.begin(), mail.end(), [&](const MailRec& m) {
    return m.daten != kMailDeleted && m.tosys == 0 && m.touser == recipient;
  });
  EXPECT_EQ(OnDisk(recipient).waiting, live);
}

// A short message and the recipient's waiting bit go back together: where
// a node has stored another message behind it since, the message cannot be
// cut off the end of SMW.DAT, and its bit stays with it.
TEST_F(JournalTest, AShortMessageANodeWroteBehindKeepsItsWaitingBit) {
  int recipient = 0, other = 0;
  for (int n = 2; n <= TotalNumberUsers; ++n) {
    const UserRec u = OnDisk(n);
    if (IsDeleted(u) || (u.sysstatus & kSysstatusSmw) != 0 || u.forwardsys != 0) continue;
    (recipient == 0 ? recipient : other) = n;
    if (other != 0) break;
  }
  ASSERT_GT(other, 0);
  Command(recipient, ";Sa word from the SysOp\x1aY");
  ASSERT_NE(OnDisk(recipient).sysstatus & kSysstatusSmw, 0u);
  // A node: a message for the other account, with its bit.
  std::string smw = kst_test::ReadFile(Path("DATA/SMW.DAT"));
  ShortMsgRec m{};
  std::strcpy(m.message, "from a node");
  m.touser = static_cast<uint16_t>(other);
  smw.append(reinterpret_cast<const char*>(&m), sizeof m);
  kst_test::WriteFile(Path("DATA/SMW.DAT"), smw);
  UserRec u = OnDisk(other);
  u.sysstatus |= kSysstatusSmw;
  NodeWrites(other, u);
  ASSERT_EQ(kst_test::Joined(kstgen::CheckBbs(Path(""))), "");
  NewLogLines();
  Undo();
  EXPECT_TRUE(kst_test::ReadFile(Path("DATA/SMW.DAT")) == smw);
  EXPECT_NE(OnDisk(recipient).sysstatus & kSysstatusSmw, 0u);
  EXPECT_EQ(kst_test::Joined(kstgen::CheckBbs(Path(""))), "");
  EXPECT_TRUE(LogHas("the changes that belong with it stay too"));
}

// The culled short messages of an account and its waiting bit go back
// together: where a node has stored a message since, SMW.DAT cannot be
// given its old content back, and the bit stays cleared with it.
TEST_F(JournalTest, CulledShortMessagesANodeWroteAfterKeepTheirBitCleared) {
  const int account = AccountWithShortMessages();
  ASSERT_GT(account, 0);
  const struct {
    const char* what;
    std::string keys;
  } cases[] = {
      {"toggles submenu", std::string(1, static_cast<char>(kKeyCtrlT)) + "18YQ"},
      {"deletion", "!Y"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    kst_test::RestoreSnapshot(Path(""), before_, kLog);
    Command(account, c.keys);
    Command(1, "'");
    // A node: a message for account 1, whose bit is set.
    std::string smw = kst_test::ReadFile(Path("DATA/SMW.DAT"));
    ShortMsgRec m{};
    std::strcpy(m.message, "from a node");
    m.touser = 1;
    smw.append(reinterpret_cast<const char*>(&m), sizeof m);
    kst_test::WriteFile(Path("DATA/SMW.DAT"), smw);
    UserRec u = OnDisk(1);
    u.sysstatus |= kSysstatusSmw;
    NodeWrites(1, u);
    NewLogLines();
    Undo();
    EXPECT_TRUE(kst_test::ReadFile(Path("DATA/SMW.DAT")) == smw);
    EXPECT_FALSE(IsDeleted(OnDisk(account)));
    EXPECT_EQ(OnDisk(account).sysstatus & kSysstatusSmw, 0u);
    EXPECT_EQ(kst_test::Joined(kstgen::CheckBbs(Path(""))), "");
    EXPECT_TRUE(LogHas("the changes that belong with it stay too"));
  }
}

TEST_F(JournalTest, TheSizeLimitDropsTheOldestCommandsWithTheirKeptFiles) {
  Command(owner_, "!Y");
  Command(1, "'");
  std::vector<std::string> kept;
  for (const auto& [name, bytes] : kst_test::TakeSnapshot(Path(""), true)) {
    if (IsJournalKeptName(name)) kept.push_back(name);
  }
  ASSERT_FALSE(kept.empty());
  processes_.env()[kJournalSizeEnv] = "1";  // room for the running command only
  Command(live_, "#");
  const std::vector<JournalCommand> commands = JournalList();
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0].account, live_);
  for (const std::string& name : kept) EXPECT_FALSE(std::filesystem::exists(Path(name))) << name;
  processes_.env().erase(kJournalSizeEnv);
  EXPECT_EQ(JournalSizeLimit(), kJournalDefaultSize);
}

TEST_F(JournalTest, AJournalThatCannotBeWrittenRefusesTheCommandWithNothingChanged) {
  files_.FailFile(FaultFiles::Op::kWrite, "KESTREL2.JNL", ENOSPC);
  Command(live_, "1.");  // the command's key, then the key after the refusal
  EXPECT_EQ(ChangedSince(before_), std::set<std::string>{});
  EXPECT_NE(display_.RowText(23).find("Not done"), std::string::npos) << display_.RowText(23);
  files_.Clear();
}

TEST_F(JournalTest, ACommandWaitsWhileAnotherKestrel2RunsOneAndEscGivesUp) {
  // Another Kestrel2 holds the journal's lock for its command.
  platform::Files& real = platform::RealFiles();
  const int other = real.Open(Path(kJournalName), platform::kOpenRead | platform::kOpenWrite | platform::kOpenCreate);
  ASSERT_GE(other, 0);
  ASSERT_EQ(real.LockExclusive(other), 0);
  std::string shown;
  // While it waits, row 24 says why; then ESC comes.
  clock_.SetPauseHook([&](int) {
    if (!shown.empty()) return;
    shown = display_.RowText(23);
    keys_.Clear();
    keys_.Byte(kst_test::kEsc);
    keys_.Type(".");
  });
  Command(live_, "1");
  clock_.SetPauseHook(nullptr);
  real.Close(other);
  EXPECT_NE(shown.find("another Kestrel2 is running a command"), std::string::npos) << shown;
  EXPECT_TRUE(LogHas("held by another Kestrel2 running a command"));
  EXPECT_EQ(ChangedSince(before_), std::set<std::string>{});
}

TEST_F(JournalTest, AJournalThatFillsMidCommandStopsItAndTakesItBack) {
  // The journal's start and the command record go in; the first entry
  // does not.
  int writes = 0;
  files_.BeforeCall(FaultFiles::Op::kWrite, "KESTREL2.JNL", [&] {
    if (++writes == 3) files_.FailFile(FaultFiles::Op::kWrite, "KESTREL2.JNL", ENOSPC);
  });
  Command(owner_, "!Y.");
  files_.Clear();
  Command(1, "'");
  EXPECT_EQ(ChangedSince(before_), std::set<std::string>{});
}

TEST(JournalFormat, TornAndForeignRecordsEndTheJournal) {
  using namespace journal_format;
  Entry e;
  e.type = kRecChange;
  e.command = 1;
  e.number = 1;
  e.path = "DATA\\USER.LST";
  e.old_length = e.new_length = 2048;
  e.spans.push_back(Span{1024, "old", "new", 0});
  std::string command;
  for (int i = 0; i < 4; ++i) command.push_back(i == 0 ? 1 : 0);  // number 1
  command.append(8 + 8 + 4 + 4, '\0');                             // time, account, key, text
  auto frame = [](uint8_t type, const std::string& payload) {
    std::string out(1, static_cast<char>(type));
    const uint32_t n = static_cast<uint32_t>(payload.size());
    out.append(reinterpret_cast<const char*>(&n), 4);
    out += payload;
    const uint32_t sum = Checksum(type, payload);
    out.append(reinterpret_cast<const char*>(&sum), 4);
    return out;
  };
  const std::string whole = std::string(kMagic, sizeof kMagic) + frame(kRecCommand, command) + EncodeEntry(e);
  Parsed p = Parse(whole);
  ASSERT_EQ(p.commands.size(), 1u);
  ASSERT_EQ(p.entries[1].size(), 1u);
  EXPECT_EQ(p.entries[1][0].spans[0].before, "old");
  EXPECT_EQ(p.valid_end, whole.size());
  // Cut anywhere inside the entry: the command stays, the entry goes.
  for (std::size_t cut = whole.size() - EncodeEntry(e).size(); cut < whole.size(); ++cut) {
    p = Parse(whole.substr(0, cut));
    EXPECT_EQ(p.commands.size(), 1u);
    EXPECT_TRUE(p.entries[1].empty());
  }
  // A byte changed: the checksum ends the journal before it.
  std::string bent = whole;
  bent[bent.size() - 6] ^= 1;
  EXPECT_TRUE(Parse(bent).entries[1].empty());
  // A command record out of order (left behind a compaction) ends it too.
  EXPECT_EQ(Parse(whole + frame(kRecCommand, command)).commands.size(), 1u);
  EXPECT_EQ(Parse("not a journal").valid_end, 0u);
  // No byte of a BBS file is in the journal in the clear.
  EXPECT_EQ(whole.find("old"), std::string::npos);
}

TEST(JournalFormat, SpansComeBackAsTheyWentIn) {
  using namespace journal_format;
  Entry e;
  e.type = kRecChange;
  e.command = 7;
  e.number = 3;
  e.account = 12;
  e.path = "DATA\\USER.LST";
  e.old_length = 4096;
  e.new_length = 4100;
  e.tail = std::string("\0\1\2\3", 4);
  // Two flags of one word share their offset; a span far on; one byte.
  e.spans = {Span{2048 + 200, "\x01\x00", "\x03\x00", 0x2},
             Span{2048 + 200, "\x01\x00", "\x03\x00", 0x4000},
             Span{3000, std::string(31, 'A'), std::string(31, 'B'), 0},
             Span{3031, "x", "y", 0}};
  e.idents = {Ident{2, 11, 22}};
  const std::string framed = EncodeEntry(e);
  Entry back;
  ASSERT_TRUE(DecodeEntry(framed[0], std::string_view(framed).substr(5, framed.size() - 9), &back));
  EXPECT_EQ(back.account, 12u);
  EXPECT_EQ(back.tail, e.tail);
  ASSERT_EQ(back.spans.size(), e.spans.size());
  for (std::size_t k = 0; k < e.spans.size(); ++k) {
    EXPECT_EQ(back.spans[k].offset, e.spans[k].offset) << k;
    EXPECT_EQ(back.spans[k].mask, e.spans[k].mask) << k;
    EXPECT_EQ(back.spans[k].before, e.spans[k].before) << k;
    EXPECT_EQ(back.spans[k].after, e.spans[k].after) << k;
  }
  EXPECT_EQ(back.idents[0].after, 22u);
}

TEST(JournalFormat, KeptNamesAreKnown) {
  EXPECT_TRUE(IsJournalKeptName("~KJ12-3.KPT"));
  EXPECT_TRUE(IsJournalKeptName("GFILES/ATTACH/~kj1-1.kpt"));
  for (const char* other : {"~KJ12-3.$$$", "~KJ-3.KPT", "~KJ12-.KPT", "KJ1-1.KPT", "~KJ1x1.KPT", "7.CFL"}) {
    EXPECT_FALSE(IsJournalKeptName(other)) << other;
  }
}

// ---- The crash test ------------------------------------------------------------

// Thrown at the call after the kill: nothing of the program runs on.
struct Killed {};

// The files of a run that is killed, or loses its power, after the nth
// write or sync.  A power cut besides loses every write since the last sync
// of its file, as an unflushed page cache does, and every rename since the
// last sync of its folder (the file is found under its old name again, and
// a file the rename replaced comes back).
class CrashFiles final : public platform::Files {
 public:
  explicit CrashFiles(platform::Files& base) : base_(base) {}

  int after_ = 0;   // the call after which the run ends; 0: never
  int calls_ = 0;   // writes and syncs so far
  bool killed_ = false;

  // Takes back every rename not made durable, newest first, then puts every
  // file written since its last sync back to its bytes then.
  void CutPower() {
    for (auto r = renames_.rbegin(); r != renames_.rend(); ++r) {
      std::filesystem::rename(r->to, r->from);
      if (r->replaced) kst_test::WriteFile(r->to, r->replaced_bytes);
      auto it = unsynced_.find(r->to);
      if (it != unsynced_.end()) {
        unsynced_[r->from] = it->second;
        unsynced_.erase(it);
      }
    }
    renames_.clear();
    for (const auto& [path, saved] : unsynced_) {
      if (!saved.existed) {
        std::filesystem::remove(path);
      } else {
        kst_test::WriteFile(path, saved.bytes);
      }
    }
    unsynced_.clear();
  }

  int Open(const std::string& path, int flags) override {
    Check(false);
    const std::string real = platform::MapDosPath(path);
    const bool existed = std::filesystem::exists(real);
    const int fd = base_.Open(path, flags);
    if (fd >= 0) {
      fds_[fd] = real;
      if (!existed && (flags & platform::kOpenCreate)) Note(real, false);
    }
    return fd;
  }
  int LockExclusive(int fd) override { Check(false); return base_.LockExclusive(fd); }
  int64_t Seek(int fd, int64_t offset, int whence) override { Check(false); return base_.Seek(fd, offset, whence); }
  int64_t Read(int fd, void* buffer, std::size_t length) override {
    Check(false);
    return base_.Read(fd, buffer, length);
  }
  int64_t Write(int fd, const void* buffer, std::size_t length) override {
    Check(true);
    Dirty(fd);
    return base_.Write(fd, buffer, length);
  }
  int Close(int fd) override {
    fds_.erase(fd);
    return base_.Close(fd);
  }
  int64_t Length(int fd) override { Check(false); return base_.Length(fd); }
  int Truncate(int fd, int64_t length) override {
    Check(true);
    Dirty(fd);
    return base_.Truncate(fd, length);
  }
  int Sync(int fd) override {
    Check(true);
    auto it = fds_.find(fd);
    if (it != fds_.end()) {
      unsynced_.erase(it->second);
      // A folder's sync makes the renames within it durable.
      const std::string folder = Canonical(it->second);
      std::erase_if(renames_, [&](const Renamed& r) { return r.folder == folder; });
    }
    return base_.Sync(fd);
  }
  int CopyAttributes(const std::string& path, int fd) override { Check(false); return base_.CopyAttributes(path, fd); }
  int StatOpen(int fd, platform::FileInfo* info) override { Check(false); return base_.StatOpen(fd, info); }
  int Stat(const std::string& path, platform::FileInfo* info) override { Check(false); return base_.Stat(path, info); }
  int Remove(const std::string& path) override {
    Check(true);
    return base_.Remove(path);
  }
  int LinkTarget(const std::string& path, std::string* target) override {
    Check(false);
    return base_.LinkTarget(path, target);
  }
  int Rename(const std::string& from, const std::string& to) override {
    Check(true);
    const std::string real_from = platform::MapDosPath(from);
    const std::string real_to = platform::MapDosPath(to);
    auto it = unsynced_.find(real_from);
    if (it != unsynced_.end()) {
      // The renamed file's unsynced bytes go with it to its new name.
      unsynced_[real_to] = it->second;
      unsynced_.erase(it);
    }
    Renamed r{real_from, real_to, Canonical(std::filesystem::path(real_to).parent_path().string()),
              std::filesystem::exists(real_to), ""};
    if (r.replaced) r.replaced_bytes = kst_test::ReadFile(real_to);
    const int result = base_.Rename(from, to);
    if (result == 0) renames_.push_back(std::move(r));
    return result;
  }
  int MakeDir(const std::string& path) override { Check(true); return base_.MakeDir(path); }
  int List(const std::string& dir, std::vector<std::string>* names) override { Check(false); return base_.List(dir, names); }
  int SetTime(const std::string& path, std::time_t when) override { Check(true); return base_.SetTime(path, when); }
  int OpenText(const std::string& path, platform::TextMode mode) override {
    Check(mode != platform::TextMode::kRead);
    return base_.OpenText(path, mode);
  }
  bool ReadLine(int stream, std::string* line, std::size_t max) override { return base_.ReadLine(stream, line, max); }
  int WriteText(int stream, std::string_view text) override { return base_.WriteText(stream, text); }
  int FlushText(int stream) override { return base_.FlushText(stream); }
  int CloseText(int stream) override { return base_.CloseText(stream); }
  int CloseAll() override {
    fds_.clear();
    return base_.CloseAll();
  }

 private:
  struct Saved {
    bool existed;
    std::string bytes;
  };
  struct Renamed {
    std::string from, to;
    std::string folder;  // as Canonical gives it
    bool replaced;       // `to` existed, with these bytes
    std::string replaced_bytes;
  };

  static std::string Canonical(const std::string& path) {
    std::string out = std::filesystem::absolute(path.empty() ? "." : path).lexically_normal().string();
    while (out.size() > 1 && out.back() == '/') out.pop_back();
    return out;
  }

  // A write or a sync counts; once the run has had its calls, the next
  // call of any kind ends it.
  void Check(bool counts) {
    if (killed_) throw Killed{};
    if (!counts) return;
    if (after_ > 0 && calls_ >= after_) {
      killed_ = true;
      throw Killed{};
    }
    ++calls_;
  }
  void Note(const std::string& path, bool existed) {
    if (unsynced_.count(path) != 0) return;
    unsynced_[path] = Saved{existed, existed ? kst_test::ReadFile(path) : std::string()};
  }
  void Dirty(int fd) {
    auto it = fds_.find(fd);
    if (it != fds_.end()) Note(it->second, true);
  }

  platform::Files& base_;
  std::map<int, std::string> fds_;
  std::map<std::string, Saved> unsynced_;
  std::vector<Renamed> renames_;
};

class CrashTest : public JournalTest {
 protected:
  // Runs `command` with the crash files; `after` 0 runs it whole.  Answers
  // whether the run was killed.
  bool RunCrashing(const std::function<void()>& command, int after, bool power_cut, int* calls) {
    CrashFiles crash(files_);
    crash.after_ = after;
    platform::Current().files = &crash;
    bool killed = false;
    try {
      Run(command);
    } catch (const Killed&) {
      killed = true;
    }
    if (calls) *calls = crash.calls_;
    // The process is gone: its descriptors, locks and unsynced bytes too.
    crash.CloseAll();
    // A power cut may come after the last call too: what was not made
    // durable by then is lost all the same.
    if ((killed || after > 0) && power_cut) crash.CutPower();
    platform::Current().files = &files_;
    return killed;
  }

  // The editor's command: `keys` on `account` in one pass, then the pass
  // that rebuilds NAMES.LST.
  std::function<void()> Keys(int account, const std::string& keys) {
    return [this, account, keys] {
      UserNumber = account;
      keys_.Clear();
      keys_.Type(keys);
      RunOnePass(flags_);
      keys_.Type("'");
      RunOnePass(flags_);
    };
  }
  bool RunCrashing(int account, const std::string& keys, int after, bool power_cut, int* calls) {
    return RunCrashing(Keys(account, keys), after, power_cut, calls);
  }

  // The command line `kestrel2 ARGS...` in a process of its own (the
  // editor's state gone, its screen and output its own), over the files in
  // use.  Its status goes to `status`.
  std::function<void()> CommandLine(std::vector<std::string> args, int* status = nullptr) {
    return [this, args, status] {
      files_.CloseAll();
      ResetGlobals();
      std::vector<std::string> words = {"kestrel2"};
      words.insert(words.end(), args.begin(), args.end());
      std::vector<char*> argv;
      for (std::string& w : words) argv.push_back(w.data());
      argv.push_back(nullptr);
      const platform::Platform editor = platform::Current();
      testing::internal::CaptureStdout();
      testing::internal::CaptureStderr();
      struct PutBack {
        const platform::Platform& editor;
        ~PutBack() {
          cli_out = testing::internal::GetCapturedStdout();
          cli_err = testing::internal::GetCapturedStderr();
          const auto files = platform::Current().files;
          platform::Current() = editor;
          platform::Current().files = files;
        }
      } put_back{editor};
      const int s = RunCommandLineOnInstalledPlatform(static_cast<int>(words.size()), argv.data());
      if (status) *status = s;
    };
  }

  // A fresh start, with its recovery; then the names as a rebuild makes them.
  void Restart() {
    files_.CloseAll();
    ResetGlobals();
    keys_.Clear();
    flags_ = LoopFlags{};
    StartProgram();
    ASSERT_NE(reset_files(), 0);
    files_.CloseAll();
  }

  // A deleted account whose handle no live account has, made part of the
  // state before the command.
  int DeletedWithAFreeHandle() {
    const int account = Account(true, 2);
    if (account == 0) return 0;
    UserRec u = OnDisk(account);
    std::strcpy(u.name, "A FREE HANDLE");
    NodeWrites(account, u);
    before_ = Bbs();
    return account;
  }

  // Kills the command, and cuts the power, after each of its writes and
  // syncs; after every fresh start that followed, every BBS file must be as
  // before_ or as after a whole run.  `prepare` runs after each start,
  // before the command; `check` after each fresh start that followed a
  // crash; `fresh_start`, when given, in place of the editor's start after
  // a crash.
  void CrashEveryCall(const std::function<void()>& command, const std::function<void()>& prepare,
                      const std::function<void()>& check = {}, const std::function<void()>& fresh_start = {}) {
    // The folder as the command finds it, the journal and its kept files too,
    // and what the generator's check finds in it (faults a repair mends).
    const Snapshot start = kst_test::TakeSnapshot(Path(""), true);
    const std::string faults_before = kst_test::Joined(kstgen::CheckBbs(Path("")));
    prepare();
    int total = 0;
    ASSERT_FALSE(RunCrashing(command, 0, false, &total));
    Restart();
    const Snapshot after = Bbs();
    const std::string faults_after = kst_test::Joined(kstgen::CheckBbs(Path("")));
    ASSERT_FALSE(kst_test::ChangedFiles(before_, after, kLog).empty());
    ASSERT_GT(total, 2);
    for (bool power_cut : {false, true}) {
      for (int n = 1; n < total + (power_cut ? 1 : 0); ++n) {
        SCOPED_TRACE((power_cut ? "power cut after call " : "kill after call ") + std::to_string(n));
        kst_test::RestoreSnapshot(Path(""), start, kLog);
        Restart();
        prepare();
        ASSERT_EQ(RunCrashing(command, n, power_cut, nullptr), n < total);
        if (fresh_start) {
          fresh_start();
        } else {
          Restart();
        }
        if (check) check();
        const Snapshot now = Bbs();
        const auto from_before = kst_test::ChangedFiles(before_, now, kLog);
        const auto from_after = kst_test::ChangedFiles(after, now, kLog);
        EXPECT_TRUE(from_before.empty() || from_after.empty())
            << "differs from before in " << testing::PrintToString(from_before) << " and from after in "
            << testing::PrintToString(from_after);
        EXPECT_EQ(kst_test::Joined(kstgen::CheckBbs(Path(""))), from_before.empty() ? faults_before : faults_after);
      }
    }
  }
  void CrashEveryCall(int account, const std::string& keys, void (*settings)(),
                      const std::function<void()>& check = {}) {
    CrashEveryCall(Keys(account, keys), settings, check);
  }

  static inline std::string cli_out, cli_err;
};

TEST_F(CrashTest, Deletion) { CrashEveryCall(owner_, "!Y", [] {}); }

// The votes step stores the cleared votes beside their counts.
TEST_F(CrashTest, DeletionOfAVoter) {
  const auto voting = Records<VotingRec>(before_.at("DATA/VOTING.DAT"));
  int voter = 0;
  for (int n = 2; n <= TotalNumberUsers && voter == 0; ++n) {
    const UserRec u = OnDisk(n);
    if (n == owner_ || IsDeleted(u)) continue;
    for (int q = 0; q < static_cast<int>(voting.size()); ++q) {
      if (u.votes[q] != 0 && u.votes[q] <= voting[q].numanswers) voter = n;
    }
  }
  ASSERT_GT(voter, 0);
  CrashEveryCall(voter, "!Y", [] {});
}

// The toggles submenu: a toggle of sysstatus, then item 8, which culls the
// account's short messages from SMW.DAT at once; the loop stores the
// account when the submenu is left.
TEST_F(CrashTest, TogglesSubmenu) {
  const int account = AccountWithShortMessages();
  ASSERT_GT(account, 0);
  CrashEveryCall(account, std::string(1, static_cast<char>(kKeyCtrlT)) + "18YQ", [] {});
}

TEST_F(CrashTest, UndeleteThisAccount) {
  const int account = DeletedWithAFreeHandle();
  ASSERT_GT(account, 0);
  CrashEveryCall(account, "@T", [] {});
}

TEST_F(CrashTest, UndeleteAll) {
  ASSERT_GT(DeletedWithAFreeHandle(), 0);
  CrashEveryCall(1, "@A", [] {});
}

// A short message: two records appended to SMW.DAT, then the account's
// waiting bit.
TEST_F(CrashTest, ShortMessage) {
  UserRec u = OnDisk(live_);
  ASSERT_EQ(u.forwardsys, 0);
  CrashEveryCall(live_, ";Sa word from the SysOp\x1aY", [] {});  // CTRL-Z ends the line, Y sends it
}

// The configuration editor's save replaces KST.INI whole.  After the
// recovery the editor runs with the settings of the KST.INI it left, and
// the computer types that follow from them.
TEST_F(CrashTest, ConfigurationSave) {
  const std::string keys = std::string("&B") + (INI.ExactPhone != 0 ? "N" : "Y") + "L" +
                           (INI.ExpandedComputers != 0 ? "N" : "Y") + "QY";
  CrashEveryCall(1, keys, [] {}, [] {
    const IniRec in_force = INI;
    const int16_t types = MaxCtypes;
    ReadDefaults(kReadSettingsOnly);
    SetCompTypes();
    EXPECT_EQ(in_force.ExactPhone, INI.ExactPhone);
    EXPECT_EQ(in_force.ExpandedComputers, INI.ExpandedComputers);
    EXPECT_EQ(types, MaxCtypes);
  });
}

// Another run (a command line) killed before its end mark, while this
// editor runs: the editor's next command takes it back first, and the next
// main screen says so on row 24.
TEST_F(CrashTest, ACommandAnotherRunLeftUnfinishedIsTakenBackAtTheNextCommand) {
  const std::string keys = "E" + E + "a note of the SysOp" + R;
  int total = 0;
  ASSERT_FALSE(RunCrashing(live_, keys, 0, false, &total));
  kst_test::RestoreSnapshot(Path(""), before_, kLog);
  Restart();
  // Killed before the end mark's write (its last two calls), with its
  // account written.
  ASSERT_TRUE(RunCrashing(live_, keys, total - 2, false, nullptr));
  ResetJnlGlobals();  // its lock went with it
  keys_.Clear();
  ASSERT_STREQ(OnDisk(live_).note, "a note of the SysOp");
  flags_ = LoopFlags{};
  Command(owner_, "#");
  EXPECT_STRNE(OnDisk(live_).note, "a note of the SysOp");
  Command(owner_, "]");
  EXPECT_NE(display_.RowText(23).find("Recovered:"), std::string::npos) << display_.RowText(23);
}

TEST_F(CrashTest, Swap) {
  CrashEveryCall(owner_, "S" + std::to_string(owner_) + R + std::to_string(live_) + R, [] {});
}
TEST_F(CrashTest, FieldCommand) { CrashEveryCall(live_, "1" + E + "BRAND NEW HANDLE" + R, [] {}); }
TEST_F(CrashTest, ResetOfAll) { CrashEveryCall(1, "VY", [] { INI.MaxScreenLines = 24; }); }
TEST_F(CrashTest, Weeding) { CrashEveryCall(1, "X" + E + "1" + R, [] { INI.PurgeDate = 1; }); }

// ---- The command line's writing commands, crashed ----------------------------

class CommandLineCrashTest : public CrashTest {
 protected:
  // Plants a fault of every kind repair mends, as part of the state before
  // it: a waiting count, an unterminated text and handle, the short-message
  // bit, a vote count.
  void PlantMendable() {
    UserRec u = OnDisk(live_);
    u.waiting = static_cast<uint8_t>(u.waiting + 2);
    NodeWrites(live_, u);
    u = OnDisk(owner_);
    std::memset(u.city, 'X', sizeof u.city);
    u.sysstatus ^= kSysstatusSmw;
    NodeWrites(owner_, u);
    const int third = Account(false, std::max(owner_, live_) + 1);
    ASSERT_GT(third, 0);
    u = OnDisk(third);
    std::memset(u.name, 'Z', sizeof u.name);
    NodeWrites(third, u);
    std::string voting = kst_test::ReadFile(Path("DATA/VOTING.DAT"));
    ASSERT_GE(voting.size(), sizeof(VotingRec));
    VotingRec q{};
    std::memcpy(&q, voting.data(), sizeof q);
    ASSERT_GT(q.numanswers, 0);
    q.responses[0].numresponses = static_cast<uint16_t>(q.responses[0].numresponses + 5);
    std::memcpy(voting.data(), &q, sizeof q);
    kst_test::WriteFile(Path("DATA/VOTING.DAT"), voting);
    // NAMES.LST and STATUS.DAT as a rebuild makes them from the planted
    // accounts: derived, so "as before" means as rebuilt.
    ASSERT_NE(reset_files(), 0);
    files_.CloseAll();
    before_ = Bbs();
  }

  // The folder as `snapshot` holds it, after a fresh start.
  void BackTo(const Snapshot& snapshot) {
    kst_test::RestoreSnapshot(Path(""), snapshot, kLog);
    Restart();
  }

  // NAMES.LST out of date (two entries swapped) and STATUS.DAT's `users`
  // wrong, as the repair finds them.
  void StaleNames() {
    std::string names = kst_test::ReadFile(Path("DATA/NAMES.LST"));
    ASSERT_GE(names.size(), 2 * sizeof(SmallRec));
    std::swap_ranges(names.begin(), names.begin() + sizeof(SmallRec), names.begin() + sizeof(SmallRec));
    kst_test::WriteFile(Path("DATA/NAMES.LST"), names);
    std::string status = kst_test::ReadFile(Path("DATA/STATUS.DAT"));
    StatusRec st{};
    std::memcpy(&st, status.data(), sizeof st);
    st.users = 99;
    std::memcpy(status.data(), &st, sizeof st);
    kst_test::WriteFile(Path("DATA/STATUS.DAT"), status);
  }
};

TEST_F(CommandLineCrashTest, Repair) {
  PlantMendable();
  int status = -1;
  CrashEveryCall(CommandLine({"repair"}, &status), [this] { StaleNames(); });
  // The last run (the power cut after its last call) ran whole.
  EXPECT_EQ(status, 0) << cli_err;
  EXPECT_NE(cli_out.find("repair: mended 7, left 0"), std::string::npos) << cli_out;
}

// `kestrel2 undo --yes` of a command, killed and cut off at every call:
// the files are as after the command, or as before it.
TEST_F(CommandLineCrashTest, UndoOfACommand) {
  struct Case {
    const char* what;
    std::function<void()> plant;    // the state the command finds
    std::function<void()> command;  // run whole, then a fresh start
  };
  const Case cases[] = {
      {"the editor's deletion", [] {}, [this] { Command(owner_, "!Y"); Command(1, "'"); }},
      {"the editor's swap", [] {},
       [this] { Command(owner_, "S" + std::to_string(owner_) + R + std::to_string(live_) + R); Command(1, "'"); }},
      {"the editor's reset of all", [] {},
       [this] {
         INI.MaxScreenLines = 24;
         Command(1, "VY");
       }},
      {"the command line's repair", [this] { PlantMendable(); },
       [this] {
         StaleNames();
         int status = -1;
         CommandLine({"repair"}, &status)();
         ASSERT_EQ(status, 0) << cli_err;
         Restart();
       }},
  };
  const Snapshot first = kst_test::TakeSnapshot(Path(""), true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BackTo(first);
    c.plant();
    const Snapshot command_before = Bbs();
    c.command();
    files_.CloseAll();
    before_ = Bbs();
    ASSERT_FALSE(kst_test::ChangedFiles(command_before, before_, kLog).empty());
    int status = -1;
    CrashEveryCall(CommandLine({"undo", "--yes"}, &status), [] {});
    // The last run (the power cut after its last call) ran whole, and gave
    // the files before the command back.
    EXPECT_EQ(status, 0) << cli_err;
    EXPECT_EQ(cli_out.rfind("undone: command ", 0), 0u) << cli_out;
    EXPECT_EQ(ChangedSince(command_before), std::set<std::string>{});
  }
}

// Cut short, then run again: the second run takes back what the first
// left (the command line recovers first, as the editor's start-up does) and
// ends as one whole run does.
TEST_F(CommandLineCrashTest, ACommandCutShortAndRunAgainEndsAsOneWholeRun) {
  struct Case {
    const char* what;
    std::function<void()> plant;  // the state the command finds
    std::vector<std::string> args;
    std::function<void()> prepare;
  };
  const Case cases[] = {
      {"repair", [this] { PlantMendable(); }, {"repair"}, [this] { StaleNames(); }},
      {"undo of a deletion", [this] { Command(owner_, "!Y"); Command(1, "'"); files_.CloseAll(); before_ = Bbs(); },
       {"undo", "--yes"}, [] {}},
  };
  const Snapshot first = kst_test::TakeSnapshot(Path(""), true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BackTo(first);
    c.plant();
    const Snapshot start = kst_test::TakeSnapshot(Path(""), true);
    c.prepare();
    int status = -1;
    const auto command = CommandLine(c.args, &status);
    ASSERT_FALSE(RunCrashing(command, 0, false, nullptr));
    ASSERT_EQ(status, 0) << cli_err;
    Restart();
    const Snapshot whole = Bbs();
    BackTo(start);
    CrashEveryCall(
        command, c.prepare, [&] { EXPECT_EQ(ChangedSince(whole), std::set<std::string>{}); },
        [&] {
          command();
          EXPECT_EQ(status, 0) << cli_err;
          Restart();
        });
  }
}

}  // namespace
