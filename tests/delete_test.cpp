// SPDX-License-Identifier: Apache-2.0
// Deleting an account with everything it owns, on a generated BBS made to
// hold one of each thing an account can own: checked file by file after the
// command, every other byte unchanged; the edge cases of the votes, the
// address book and mail; attachment names and folders; the replacement of
// SMW.DAT; failures of every open, write, removal and rename, after which
// the account stays undeleted and a second run finishes the job; undelete.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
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
#include "kstr_del.h"
#include "kstr_ldb.h"
#include "kstr_mne.h"
#include "kstr_rst.h"
#include "kstr_rw.h"
#include "kstr_wwv.h"
#include "platform/screen.h"

namespace {

using kst_test::kEnter;
using kst_test::kScanDel;
using kst_test::kScanIns;

using kst_test::Bytes;
using kst_test::ReadFile;
using kst_test::Snapshot;
using kst_test::WriteFile;
using Op = platform::FaultFiles::Op;

constexpr char kAttachName[] = "KSTT0001.TXT";
constexpr int32_t kAttachId = 9001;

template <typename T>
std::vector<T> Records(const std::string& bytes) {
  std::vector<T> out(bytes.size() / sizeof(T));
  if (!out.empty()) std::memcpy(out.data(), bytes.data(), out.size() * sizeof(T));
  return out;
}

template <typename T>
std::string BytesOf(const std::vector<T>& records) {
  std::string out;
  for (const T& r : records) out += Bytes(r);
  return out;
}

class DeleteTest : public kst_test::BbsTest {
 protected:
  void SetUp() override {
    BbsTest::SetUp();
    n_ = AccountWithMailBothWays();
    ASSERT_GT(n_, 1);
    GiveEverything(n_);
    ASSERT_EQ(kst_test::Joined(kstgen::CheckBbs(Path(""))), "");
    StartProgram();
  }

  std::string Data(const std::string& name) const { return Path("DATA/" + name); }
  std::vector<UserRec> Users() const { return Records<UserRec>(ReadFile(Data("USER.LST"))); }
  void PutUsers(const std::vector<UserRec>& users) { WriteFile(Data("USER.LST"), BytesOf(users)); }

  // The live account, not the SysOp's, with the most live mail to and from
  // it on this system, that sends some and gets some.
  int AccountWithMailBothWays() const {
    const auto mail = Records<MailRec>(ReadFile(Data("EMAIL.DAT")));
    const auto users = Users();
    int best = 0, most = 0;
    for (int n = 2; n < static_cast<int>(users.size()); ++n) {
      if (IsDeleted(users[n])) continue;
      int to = 0, from = 0;
      for (const MailRec& m : mail) {
        if (m.daten == kMailDeleted) continue;
        if (m.tosys == 0 && m.touser == n) ++to;
        if (m.fromsys == 0 && m.fromuser == n && !(m.tosys == 0 && m.touser == n)) ++from;
      }
      if (to > 0 && from > 0 && to + from > most) {
        best = n;
        most = to + from;
      }
    }
    return best;
  }

  // An attachment, the three add-on files (two spelt in lower case, as files
  // copied from DOS may be), address-book entries (entry 0 among them), two
  // short messages and a vote, all consistent with the rest of the BBS.
  void GiveEverything(int n) {
    auto attach = Records<FileStatusRec>(ReadFile(Data("ATTACH.DAT")));
    FileStatusRec a{};
    a.user = static_cast<int16_t>(n);
    SetText(a.filename, kAttachName);
    a.id = kAttachId;
    a.numbytes = 5;
    attach.push_back(a);
    WriteFile(Data("ATTACH.DAT"), BytesOf(attach));
    WriteFile(Path(std::string("GFILES/ATTACH/") + kAttachName), "hello");

    const std::string number = std::to_string(n);
    WriteFile(Data(number + ".CHT"), "chat");
    WriteFile(Path("GFILES/" + number + ".cfl"), "listplus");
    WriteFile(Path("GFILES/ADDRESS/" + number + ".adr"), "address");

    auto address = Records<AddressRec>(ReadFile(Data("ADDRESS.DAT")));
    ASSERT_FALSE(address.empty());
    address[0].usernumber = static_cast<int16_t>(n);
    AddressRec entry{};
    entry.usernumber = static_cast<int16_t>(n);
    SetText(entry.addressee, "A FRIEND");
    address.insert(address.begin() + 1, entry);
    address.push_back(entry);
    WriteFile(Data("ADDRESS.DAT"), BytesOf(address));

    auto smw = Records<ShortMsgRec>(ReadFile(Data("SMW.DAT")));
    ShortMsgRec ssm{};
    SetText(ssm.message, "See you at the meeting.");
    ssm.touser = static_cast<uint16_t>(n);
    smw.insert(smw.begin() + static_cast<long>(smw.size() / 2), ssm);
    ssm.tosys = 77;  // another system's: it goes too
    smw.push_back(ssm);
    WriteFile(Data("SMW.DAT"), BytesOf(smw));

    auto users = Users();
    users[n].sysstatus |= kSysstatusSmw;
    auto voting = Records<VotingRec>(ReadFile(Data("VOTING.DAT")));
    ASSERT_GE(voting.size(), 3u);
    ASSERT_GE(voting[0].numanswers, 3);
    // The account's own votes are taken back, then it votes 3 on question 0.
    for (int q = 0; q < kVotingQuestions; ++q) {
      const int a = users[n].votes[q];
      if (a != 0) --voting[q].responses[a - 1].numresponses;
    }
    std::memset(users[n].votes, 0, sizeof users[n].votes);
    users[n].votes[0] = 3;
    ++voting[0].responses[2].numresponses;
    WriteFile(Data("VOTING.DAT"), BytesOf(voting));
    PutUsers(users);
  }

  std::optional<ProgramEnd> Pass() { return Run([&] { RunOnePass(flags_); }); }

  // "!" and Y on the current account, then the pass that rebuilds NAMES.LST.
  void DeleteByKeys(int n) {
    UserNumber = n;
    keys_.Type("!Y");
    keys_.Byte(kEnter);
    ASSERT_FALSE(Pass().has_value());
    if (keys_.pending() == 0) keys_.Byte(kEnter);
    ASSERT_FALSE(Pass().has_value());
  }

  // DeleteUser as the loop runs it, without the keys: read, clean up, write.
  void DeleteDirectly(int n) {
    UserNumber = n;
    ASSERT_EQ(ReadUserRecord(n, &User), 1);
    UserShown = User;
    DeleteUser(n);
  }
  void StoreAndRebuild() {
    files_.Clear();
    ASSERT_EQ(WriteCurrentUser(), 1);
    ASSERT_NE(reset_files(), 0);
  }

  bool LogHas(const std::vector<std::string>& lines, const std::string& text) const {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& l) { return l.find(text) != std::string::npos; });
  }

  int n_ = 0;
  LoopFlags flags_;
};

// The blocks of a type-2 chain as the store `store` holds it.
std::vector<int> ChainOf(const std::string& store, const MessageRec& msg) {
  std::vector<int> chain;
  const int64_t section = msg.stored_as / kGatEntries;
  int block = static_cast<int>(msg.stored_as % kGatEntries);
  while (block >= 1 && block < kGatEntries && chain.size() < kGatEntries) {
    int16_t next = 0;
    std::memcpy(&next, store.data() + section * kGatSectionSize + block * 2, sizeof next);
    chain.push_back(block);
    block = next;
  }
  return chain;
}

std::string TextPath(const MessageRec& msg) {
  const std::string name = kstgen::MessageFileName(msg.stored_as);
  return msg.storage_type == kStorageFile ? "MSGS/" + name : "MSGS/EMAIL/" + name;
}

TEST_F(DeleteTest, RemovesEverythingTheAccountOwnsAndNothingElse) {
  const int n = n_;
  const std::string number = std::to_string(n);
  {
    // The account's own waiting count goes to 0.
    auto users = Users();
    users[n].waiting = 9;
    PutUsers(users);
  }
  const Snapshot before = kst_test::TakeSnapshot(Path(""));
  DeleteByKeys(n);
  const Snapshot after = kst_test::TakeSnapshot(Path(""));
  EXPECT_EQ(kst_test::Joined(kstgen::CheckBbs(Path(""))), "");
  EXPECT_EQ(DeleteFailedStep(), "");

  // What the mail of the account frees.
  const auto mail = Records<MailRec>(before.at("DATA/EMAIL.DAT"));
  std::vector<MailRec> mail_after = mail;
  std::vector<int> lowered(Users().size(), 0);
  for (MailRec& m : mail_after) {
    if (m.daten == kMailDeleted) continue;
    if (!((m.tosys == 0 && m.touser == n) || (m.fromsys == 0 && m.fromuser == n))) continue;
    if (m.tosys == 0) ++lowered[m.touser];
    m.tosys = m.touser = 0;
    m.daten = kMailDeleted;
    m.msg = MessageRec{kStorageFile, kMailDeleted};
  }
  std::string store = before.at("MSGS/EMAIL.DAT");
  std::set<std::string> gone_texts;
  for (std::size_t i = 0; i < mail.size(); ++i) {
    if (mail[i].daten == kMailDeleted || mail_after[i].daten != kMailDeleted) continue;
    const bool still_used = std::any_of(mail_after.begin(), mail_after.end(), [&](const MailRec& o) {
      return o.daten != kMailDeleted && o.msg.storage_type == mail[i].msg.storage_type &&
             o.msg.stored_as == mail[i].msg.stored_as;
    });
    if (still_used) continue;
    if (mail[i].msg.storage_type == kStorageBlocks) {
      const int64_t section = mail[i].msg.stored_as / kGatEntries;
      for (int b : ChainOf(before.at("MSGS/EMAIL.DAT"), mail[i].msg)) {
        std::memset(store.data() + section * kGatSectionSize + b * 2, 0, 2);
      }
    } else {
      gone_texts.insert(TextPath(mail[i].msg));
    }
  }
  ASSERT_GT(std::count(lowered.begin(), lowered.end(), 0), 0);

  // Every file the clean-up touches, as it must be now; all others as before.
  Snapshot expected = before;
  expected.erase(std::string("GFILES/ATTACH/") + kAttachName);
  expected.erase("DATA/" + number + ".CHT");
  expected.erase("GFILES/" + number + ".cfl");
  expected.erase("GFILES/ADDRESS/" + number + ".adr");
  for (const std::string& text : gone_texts) expected.erase(text);
  expected["DATA/EMAIL.DAT"] = BytesOf(mail_after);
  expected["MSGS/EMAIL.DAT"] = store;

  auto users = Records<UserRec>(before.at("DATA/USER.LST"));
  for (std::size_t k = 0; k < users.size(); ++k) {
    if (static_cast<int>(k) != n && lowered[k] > 0) users[k].waiting -= lowered[k];
  }
  SetDeleted(users[n], true);
  users[n].waiting = 0;
  users[n].votes[0] = 0;
  users[n].sysstatus &= ~kSysstatusSmw;
  expected["DATA/USER.LST"] = BytesOf(users);

  auto attach = Records<FileStatusRec>(before.at("DATA/ATTACH.DAT"));
  attach.back().id = 0;
  expected["DATA/ATTACH.DAT"] = BytesOf(attach);

  auto address = Records<AddressRec>(before.at("DATA/ADDRESS.DAT"));
  for (std::size_t i = 1; i < address.size(); ++i) {
    if (address[i].usernumber == n) address[i].usernumber = kAddressRemoved;
  }
  EXPECT_EQ(+address[0].usernumber, n);  // entry 0 is never examined
  expected["DATA/ADDRESS.DAT"] = BytesOf(address);

  auto smw = Records<ShortMsgRec>(before.at("DATA/SMW.DAT"));
  std::erase_if(smw, [n](const ShortMsgRec& s) { return s.touser == n; });
  expected["DATA/SMW.DAT"] = BytesOf(smw);

  auto voting = Records<VotingRec>(before.at("DATA/VOTING.DAT"));
  --voting[0].responses[2].numresponses;
  expected["DATA/VOTING.DAT"] = BytesOf(voting);

  const std::set<std::string> rebuilt = {"KESTREL2.LOG", "DATA/NAMES.LST", "DATA/STATUS.DAT"};
  EXPECT_EQ(kst_test::ChangedFiles(expected, after, rebuilt), std::set<std::string>{});
  for (const auto& [name, bytes] : expected) {
    if (rebuilt.count(name) == 0 && after.count(name) != 0) {
      EXPECT_TRUE(after.at(name) == bytes) << name << " is not as expected";
    }
  }

  // The steps were logged in their order, each shown step with its pause.
  const std::vector<std::string> lines = NewLogLines();
  const std::vector<std::string> steps = {
      "-- ! (Delete this account.)",
      "       [Deleting account number " + number + ".]",
      "         [Removing any attached file(s). (ZT020*.MOD)]",
      "         [Removing any " + number + ".CHT file. (QVR-055*.MOD)]",
      "         [Removing any " + number + ".CFL file. (ListPlus)]",
      "         [Removing any " + number + ".ADR file (KW05*.MOD)]",
      "         [Removing all address book entries for " + number + ". (QVR067I*.MOD)]",
      "         [Removing all SSM's.]",
      "         [Removing all E-Mail.]",
      "         [Removing all voting data.]",
  };
  std::size_t at = 0;
  for (const std::string& line : lines) {
    if (at < steps.size() && line.find(steps[at]) != std::string::npos) ++at;
  }
  EXPECT_EQ(at, steps.size()) << kst_test::Joined(lines);
  // Start, attachment and its file, three add-on files, SSMs, e-mail, votes.
  EXPECT_EQ(std::count(clock_.pauses().begin(), clock_.pauses().end(), 200), 9);
  EXPECT_EQ(std::count(clock_.pauses().begin(), clock_.pauses().end(), 50), 1);
}

TEST_F(DeleteTest, DelKeyDeletesAndLogsItsOwnLine) {
  UserNumber = n_;
  keys_.Extended(kScanDel);
  keys_.Type("y");
  ASSERT_FALSE(Pass().has_value());
  EXPECT_TRUE(IsDeleted(Users()[n_]));
  const auto lines = NewLogLines();
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines[0].find("-- DEL (Delete this account.)"), std::string::npos);
  EXPECT_TRUE(flags_.Reset);
}

TEST_F(DeleteTest, AnswerOtherThanYesChangesNothing) {
  const Snapshot before = kst_test::TakeSnapshot(Path(""));
  UserNumber = n_;
  keys_.Type("!N");
  ASSERT_FALSE(Pass().has_value());
  EXPECT_EQ(kst_test::ChangedFiles(before, kst_test::TakeSnapshot(Path("")), {"KESTREL2.LOG"}),
            std::set<std::string>{});
  EXPECT_FALSE(flags_.Write);
}

TEST_F(DeleteTest, AlreadyDeletedAccountIsLeftAlone) {
  DeleteByKeys(n_);
  const Snapshot before = kst_test::TakeSnapshot(Path(""));
  UserNumber = n_;
  keys_.Type("!x");
  ASSERT_FALSE(Pass().has_value());
  EXPECT_NE(display_.RowText(22).find("This account is already deleted."), std::string::npos);
  EXPECT_EQ(keys_.pending(), 0u);
  // DeleteUser itself does nothing to a deleted record either.
  ASSERT_EQ(ReadUserRecord(n_, &User), 1);
  const UserRec was = User;
  DeleteUser(n_);
  EXPECT_EQ(Bytes(User), Bytes(was));
  EXPECT_EQ(kst_test::ChangedFiles(before, kst_test::TakeSnapshot(Path("")), {"KESTREL2.LOG"}),
            std::set<std::string>{});
}

// Votes: 3 on question 0 and the highest answer, 20, on question 2 are taken
// back; 21 on question 1 is no answer and a vote on a question beyond the
// file has no question: both only cleared; a count already at 0 (answer 20 of
// an added question 3) stays 0.
TEST_F(DeleteTest, VotesAreTakenBackWhereTheyCount) {
  auto voting = Records<VotingRec>(ReadFile(Data("VOTING.DAT")));
  ASSERT_LT(voting.size(), 7u);
  ASSERT_GE(voting.size(), 3u);
  voting[2].responses[19].numresponses = 4;
  voting.push_back(VotingRec{});
  SetText(voting.back().question, "ADDED QUESTION");
  WriteFile(Data("VOTING.DAT"), BytesOf(voting));
  auto users = Users();
  users[n_].votes[1] = 21;
  users[n_].votes[2] = 20;
  users[n_].votes[3] = 20;
  users[n_].votes[7] = 2;
  PutUsers(users);
  const std::string before = ReadFile(Data("VOTING.DAT"));
  DeleteDirectly(n_);
  for (int q = 0; q < kVotingQuestions; ++q) EXPECT_EQ(User.votes[q], 0) << q;
  --voting[0].responses[2].numresponses;
  voting[2].responses[19].numresponses = 3;
  EXPECT_TRUE(ReadFile(Data("VOTING.DAT")) == BytesOf(voting));
  EXPECT_EQ(ReadFile(Data("VOTING.DAT")).size(), before.size());
}

TEST_F(DeleteTest, MailDeletedEarlierIsPassedOver) {
  auto mail = Records<MailRec>(ReadFile(Data("EMAIL.DAT")));
  // An entry deleted earlier that still names the account as its sender.
  MailRec old{};
  SetText(old.title, "old");
  old.fromuser = static_cast<uint16_t>(n_);
  old.daten = kMailDeleted;
  old.msg = MessageRec{kStorageFile, kMailDeleted};
  mail.push_back(old);
  WriteFile(Data("EMAIL.DAT"), BytesOf(mail));
  DeleteDirectly(n_);
  StoreAndRebuild();
  EXPECT_TRUE(Bytes(Records<MailRec>(ReadFile(Data("EMAIL.DAT"))).back()) == Bytes(old));
  EXPECT_EQ(kst_test::Joined(kstgen::CheckBbs(Path(""))), "");
}

// The clean-up pauses and removes files while it holds ATTACH.DAT: what it
// writes back is its own change alone, onto the entry as it is then.
TEST_F(DeleteTest, AnAttachmentEntryKeepsWhatANodeChangedDuringTheStep) {
  auto attach = Records<FileStatusRec>(ReadFile(Data("ATTACH.DAT")));
  std::size_t at = attach.size();
  for (std::size_t i = 0; i < attach.size(); ++i) {
    if (attach[i].user == n_ && attach[i].id != 0) at = i;
  }
  ASSERT_LT(at, attach.size());
  bool changed = false;
  // The node gets in while the attached file is being removed.
  files_.BeforeCall(Op::kRemove, GetText(attach[at].filename), [&] {
    if (changed) return;
    changed = true;
    auto now = Records<FileStatusRec>(ReadFile(Data("ATTACH.DAT")));
    now[at].numbytes = 4242;  // bypassing the lock, as a DOS node may
    WriteFile(Data("ATTACH.DAT"), BytesOf(now));
  });
  DeleteDirectly(n_);
  ASSERT_TRUE(changed);
  const auto after = Records<FileStatusRec>(ReadFile(Data("ATTACH.DAT")));
  EXPECT_EQ(+after[at].id, 0);
  EXPECT_EQ(+after[at].numbytes, 4242u);
}

TEST_F(DeleteTest, AttachmentNamesThatAreNoPlainNamesAreRefused) {
  // Files that a name with a path in it would reach.
  WriteFile(Path("GFILES/V.TXT"), "keep");
  WriteFile(Path("DATA/OTHER.TXT"), "keep");
  auto attach = Records<FileStatusRec>(ReadFile(Data("ATTACH.DAT")));
  for (const char* name : {"..\\V.TXT", "../V.TXT", "C:OTHER.TXT", ".."}) {
    FileStatusRec a{};
    a.user = static_cast<int16_t>(n_);
    SetText(a.filename, name);
    a.id = 77;
    attach.push_back(a);
  }
  WriteFile(Data("ATTACH.DAT"), BytesOf(attach));
  DeleteDirectly(n_);
  EXPECT_TRUE(std::filesystem::exists(Path("GFILES/V.TXT")));
  EXPECT_TRUE(std::filesystem::exists(Path("DATA/OTHER.TXT")));
  const auto lines = NewLogLines();
  for (const char* name : {"..\\V.TXT", "../V.TXT", "C:OTHER.TXT"}) {
    EXPECT_TRUE(LogHas(lines, std::string("\"") + name + "\" of account " + std::to_string(n_) +
                                  " is not a plain file name"))
        << name;
  }
  // The entries themselves are the account's and go.
  for (const FileStatusRec& a : Records<FileStatusRec>(ReadFile(Data("ATTACH.DAT")))) {
    if (a.user == n_) {
      EXPECT_EQ(+a.id, 0);
    }
  }
  EXPECT_TRUE(IsDeleted(User));
}

// The two fixed folders of older set-ups, through the drive mapping: the
// current drive's \WWIV\ATTACH\ and C:\WWIV\ATTACH\, each only when mapped.
TEST_F(DeleteTest, AttachedFilesAreFoundInTheFallBackFolders) {
  kst_test::TempDir drive_c;
  std::filesystem::create_directories(drive_c.path() + "/wwiv/attach");
  std::filesystem::create_directories(Path("WWIV/ATTACH"));
  auto attach = Records<FileStatusRec>(ReadFile(Data("ATTACH.DAT")));
  for (const char* name : {"ONC.TXT", "ONCUR.TXT"}) {
    FileStatusRec a{};
    a.user = static_cast<int16_t>(n_);
    SetText(a.filename, name);
    a.id = 78;
    attach.push_back(a);
  }
  WriteFile(Data("ATTACH.DAT"), BytesOf(attach));
  WriteFile(drive_c.path() + "/wwiv/attach/onc.txt", "c");
  // The BBS folder is drive D: and the current one.
  WriteFile(Path("WWIV/ATTACH/ONCUR.TXT"), "d");

  // Unmapped drives hold nothing: both stay.
  DeleteDirectly(n_);
  EXPECT_TRUE(std::filesystem::exists(drive_c.path() + "/wwiv/attach/onc.txt"));
  EXPECT_TRUE(std::filesystem::exists(Path("WWIV/ATTACH/ONCUR.TXT")));

  WriteFile(Data("ATTACH.DAT"), BytesOf(attach));
  processes_.env()["KST_DRIVE_C"] = drive_c.path();
  processes_.env()["KST_DRIVE_D"] = Path("");
  ASSERT_EQ(ReadUserRecord(n_, &User), 1);
  SetDeleted(User, false);
  DeleteUser(n_);
  EXPECT_FALSE(std::filesystem::exists(drive_c.path() + "/wwiv/attach/onc.txt"));
  EXPECT_FALSE(std::filesystem::exists(Path("WWIV/ATTACH/ONCUR.TXT")));
}

TEST_F(DeleteTest, RemoveSsmKeepsTheOthersInTheirOrder) {
  std::vector<ShortMsgRec> smw(3);
  for (int i = 0; i < 3; ++i) {
    SetText(smw[i].message, "message " + std::to_string(i));
    smw[i].touser = static_cast<uint16_t>(i == 1 ? 5 : 9);
  }
  WriteFile(Data("SMW.DAT"), BytesOf(smw) + "xy");  // and a record half there
  EXPECT_EQ(RemoveSSM(5), 1);
  EXPECT_TRUE(ReadFile(Data("SMW.DAT")) == Bytes(smw[0]) + Bytes(smw[2]) + "xy");
  // Nothing for the account: the file is not rewritten.
  const auto stamp = std::filesystem::last_write_time(Data("SMW.DAT"));
  files_.FailFile(Op::kRename, "SMW.DAT", EIO);
  EXPECT_EQ(RemoveSSM(5), 1);
  EXPECT_EQ(std::filesystem::last_write_time(Data("SMW.DAT")), stamp);
  std::filesystem::remove(Data("SMW.DAT"));
  EXPECT_EQ(RemoveSSM(5), 1);
}

// SMW.DAT kept elsewhere behind a link: the clean-up replaces that file and
// the link stays.
TEST_F(DeleteTest, RemoveSsmThroughALinkKeepsTheLink) {
  namespace fs = std::filesystem;
  std::vector<ShortMsgRec> smw(2);
  smw[0].touser = 5;
  smw[1].touser = 9;
  fs::create_directory(Data("KEPT"));
  WriteFile(Data("KEPT/SMW.DAT"), BytesOf(smw));
  fs::remove(Data("SMW.DAT"));
  fs::create_symlink("KEPT/SMW.DAT", Data("SMW.DAT"));
  EXPECT_EQ(RemoveSSM(5), 1);
  EXPECT_TRUE(fs::is_symlink(Data("SMW.DAT")));
  EXPECT_TRUE(ReadFile(Data("KEPT/SMW.DAT")) == Bytes(smw[1]));
}

// SMW.DAT is read and replaced under one hold: a short message a node adds
// as soon as it can get at the file is never written over.
TEST_F(DeleteTest, RemoveSsmLosesNoMessageANodeAddsMeanwhile) {
  std::vector<ShortMsgRec> smw(2);
  smw[0].touser = 5;
  smw[1].touser = 9;
  WriteFile(Data("SMW.DAT"), BytesOf(smw));
  ShortMsgRec node{};
  SetText(node.message, "from a node");
  node.touser = 7;
  bool added = false;
  // The node gets in when the program lets go of the file.
  files_.BeforeCall(Op::kClose, "SMW.DAT", [&] {
    if (added) return;
    added = true;
    std::ofstream(Data("SMW.DAT"), std::ios::binary | std::ios::app) << Bytes(node);
  });
  EXPECT_EQ(RemoveSSM(5), 1);
  ASSERT_TRUE(added);
  EXPECT_TRUE(ReadFile(Data("SMW.DAT")) == Bytes(smw[1]) + Bytes(node));
}

// The old SMW.DAT stays whole whatever step of its replacement fails; the
// account then stays undeleted with the reason on row 23 and in the log.
TEST_F(DeleteTest, SmwDatIsNeverLost) {
  struct Fault {
    Op op;
    const char* file;
    int error;
  };
  const std::string before = ReadFile(Data("SMW.DAT"));
  for (const Fault& f : {Fault{Op::kRename, "SMW.DAT", EIO}, Fault{Op::kWrite, "SMW.$$$", ENOSPC},
                         Fault{Op::kOpen, "SMW.$$$", EIO}, Fault{Op::kOpen, "SMW.DAT", EIO},
                         Fault{Op::kRead, "SMW.DAT", EIO}, Fault{Op::kSync, "SMW.$$$", EIO}}) {
    SCOPED_TRACE(f.file + std::to_string(static_cast<int>(f.op)));
    files_.Clear();
    files_.FailFile(f.op, f.file, f.error);
    DeleteDirectly(n_);
    files_.Clear();
    EXPECT_TRUE(ReadFile(Data("SMW.DAT")) == before);
    EXPECT_FALSE(std::filesystem::exists(Data("SMW.$$$")));
    EXPECT_FALSE(IsDeleted(User));
    EXPECT_EQ(DeleteFailedStep(), "the short messages");
    EXPECT_NE(display_.RowText(22).find("Not deleted: the short messages could not be removed"),
              std::string::npos);
    const auto lines = NewLogLines();
    EXPECT_TRUE(LogHas(lines, "not finished (the short messages); the account is not deleted"));
    EXPECT_TRUE(LogHas(lines, "SMW.DAT")) << kst_test::Joined(lines);
    // The short-message bit stays with the messages.
    EXPECT_NE(User.sysstatus & kSysstatusSmw, 0u);
  }
}

// A node busy in EMAIL.DAT for a moment does not leave the account's mail
// behind: the open waits its turn like every other.
TEST_F(DeleteTest, EmailDatHeldForAMomentIsWaitedFor) {
  platform::Files& real = platform::RealFiles();
  const int node = real.Open(Data("EMAIL.DAT"), platform::kOpenRead);
  ASSERT_GE(node, 0);
  ASSERT_EQ(real.LockExclusive(node), 0);
  int waits = 0;
  clock_.SetPauseHook([&](int ms) {
    if (ms == 10 && ++waits == 3) real.Close(node);
  });
  DeleteDirectly(n_);
  clock_.SetPauseHook(nullptr);
  EXPECT_GE(waits, 3);
  EXPECT_TRUE(IsDeleted(User));
  StoreAndRebuild();
  EXPECT_EQ(kst_test::Joined(kstgen::CheckBbs(Path(""))), "");
}

TEST_F(DeleteTest, CleanUpThatFailsIsTakenBackWholeAndCanBeRunAgain) {
  // VOTING.DAT cannot be had: the journal takes back every step before it,
  // so the account keeps its mail, files, address book and messages.
  const Snapshot before = kst_test::TakeSnapshot(Path(""));
  files_.FailFile(Op::kOpen, "VOTING.DAT", EIO);
  UserNumber = n_;
  keys_.Type("!Y");
  keys_.Byte(kEnter);  // the key the failure waits for
  { auto end = Pass(); ASSERT_FALSE(end.has_value()) << end->reason; }
  EXPECT_EQ(keys_.pending(), 0u);
  EXPECT_NE(display_.RowText(22).find("Not deleted: the votes could not be removed"), std::string::npos);
  EXPECT_NE(display_.RowText(23).find("Not done, nothing changed"), std::string::npos);
  files_.Clear();
  EXPECT_EQ(kst_test::ChangedFiles(before, kst_test::TakeSnapshot(Path("")), {"KESTREL2.LOG"}),
            std::set<std::string>{});
  EXPECT_TRUE(LogHas(NewLogLines(), "not finished (the votes)"));

  DeleteByKeys(n_);
  const UserRec stored = Users()[n_];
  EXPECT_TRUE(IsDeleted(stored));
  EXPECT_EQ(stored.votes[0], 0);
  EXPECT_EQ(kst_test::Joined(kstgen::CheckBbs(Path(""))), "");
}

// A look at a file of the clean-up that fails (EIO, ENOMEM, EOVERFLOW) is no
// missing file: the step fails and says why, no later step runs, and the
// account stays an account.
TEST_F(DeleteTest, AFailingLookAtAFileFailsItsStep) {
  const std::string number = std::to_string(n_);
  const struct {
    std::string file;
    std::string step;
  } cases[] = {
      {"ATTACH.DAT", "the attachments"},
      {std::string("ATTACH/") + kAttachName, "the attachments"},
      {number + ".CHT", "the chat file"},
      {number + ".CFL", "the ListPlus file"},
      {number + ".ADR", "the address file"},
      {"ADDRESS.DAT", "the address book"},
      {"SMW.DAT", "the short messages"},
      {"DATA/EMAIL.DAT", "the e-mail"},
      {"VOTING.DAT", "the votes"},
  };
  const Snapshot before = kst_test::TakeSnapshot(Path(""));
  const std::set<std::string> keep = {"KESTREL2.LOG"};
  for (const int error : {EIO, EOVERFLOW}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.file + " " + std::strerror(error));
      kst_test::RestoreSnapshot(Path(""), before, keep);
      files_.Clear();
      NewLogLines();
      files_.FailFile(Op::kStat, c.file, error);
      DeleteDirectly(n_);
      files_.Clear();
      EXPECT_FALSE(IsDeleted(User));
      EXPECT_EQ(DeleteFailedStep(), c.step);
      const std::vector<std::string> lines = NewLogLines();
      EXPECT_TRUE(LogHas(lines, std::string(": ") + std::strerror(error))) << kst_test::Joined(lines);
      EXPECT_NE(display_.RowText(22).find(c.step), std::string::npos);
      // The e-mail and the votes come last: they are untouched whenever an
      // earlier step failed.
      const Snapshot now = kst_test::TakeSnapshot(Path(""));
      if (c.step != "the votes") {
        EXPECT_TRUE(now.at("DATA/VOTING.DAT") == before.at("DATA/VOTING.DAT"));
        EXPECT_EQ(User.votes[0], 3);
      }
      if (c.step != "the votes" && c.step != "the e-mail") {
        EXPECT_TRUE(now.at("DATA/EMAIL.DAT") == before.at("DATA/EMAIL.DAT"));
        EXPECT_TRUE(now.at("DATA/USER.LST") == before.at("DATA/USER.LST"));
      }
    }
  }
}

// An attachment entry that names a folder can never be removed; the log
// says why (EISDIR is outside the DOS table, and used to log nothing).
TEST_F(DeleteTest, AnAttachmentThatIsAFolderIsLoggedWithItsReason) {
  const std::string attached = Path(std::string("GFILES/ATTACH/") + kAttachName);
  std::filesystem::remove(attached);
  std::filesystem::create_directory(attached);
  DeleteDirectly(n_);
  files_.Clear();
  EXPECT_EQ(DeleteFailedStep(), "the attachments");
  const std::vector<std::string> lines = NewLogLines();
  EXPECT_TRUE(LogHas(lines, std::string(kAttachName) + ": " + std::strerror(EISDIR))) << kst_test::Joined(lines);
}

// On a full disk the short messages cannot be culled: the e-mail and the
// votes stay as they are, and the second run takes each back once.
TEST_F(DeleteTest, AFailedStepEndsTheCleanUpAndASecondRunTakesNothingBackTwice) {
  const auto voting = Records<VotingRec>(ReadFile(Data("VOTING.DAT")));
  const auto mail = Records<MailRec>(ReadFile(Data("EMAIL.DAT")));
  const auto users = Users();
  const Snapshot before = kst_test::TakeSnapshot(Path(""));
  files_.FailFile(Op::kWrite, "SMW.$$$", ENOSPC);
  UserNumber = n_;
  keys_.Type("!Y");
  keys_.Byte(kEnter);
  ASSERT_FALSE(Pass().has_value());
  files_.Clear();
  EXPECT_NE(display_.RowText(22).find("Not deleted: the short messages could not be removed"),
            std::string::npos);
  const Snapshot after = kst_test::TakeSnapshot(Path(""));
  for (const char* name : {"DATA/EMAIL.DAT", "DATA/VOTING.DAT", "DATA/SMW.DAT", "MSGS/EMAIL.DAT"}) {
    EXPECT_TRUE(after.at(name) == before.at(name)) << name;
  }
  EXPECT_FALSE(IsDeleted(Users()[n_]));
  EXPECT_EQ(Users()[n_].votes[0], 3);

  DeleteByKeys(n_);
  EXPECT_TRUE(IsDeleted(Users()[n_]));
  auto voted = voting;
  --voted[0].responses[2].numresponses;
  EXPECT_TRUE(ReadFile(Data("VOTING.DAT")) == BytesOf(voted));
  // Each recipient's waiting count goes down once per entry to it.
  std::vector<int> lowered(users.size(), 0);
  for (const MailRec& m : mail) {
    if (m.daten == kMailDeleted || m.tosys != 0) continue;
    if (m.touser == n_ || (m.fromsys == 0 && m.fromuser == n_)) ++lowered[m.touser];
  }
  const auto now = Users();
  for (std::size_t u = 1; u < users.size(); ++u) {
    if (static_cast<int>(u) == n_) continue;
    EXPECT_EQ(now[u].waiting, std::max(0, users[u].waiting - lowered[u])) << u;
  }
  EXPECT_EQ(kst_test::Joined(kstgen::CheckBbs(Path(""))), "");
}

// An e-mail entry whose deletion mark cannot be written has lost nothing:
// its text and its recipient's count stay, and a second run takes each
// back once (the count used to go down on both runs).
TEST_F(DeleteTest, MailWhoseMarkFailsIsTakenBackOnceOnTheSecondRun) {
  const auto users = Users();
  const std::string store = ReadFile(Path("MSGS/EMAIL.DAT"));
  files_.FailFile(Op::kWrite, "DATA/EMAIL.DAT", EIO);
  DeleteDirectly(n_);
  files_.Clear();
  EXPECT_EQ(DeleteFailedStep(), "the e-mail");
  ASSERT_EQ(WriteCurrentUser(), 1);
  EXPECT_TRUE(ReadFile(Path("MSGS/EMAIL.DAT")) == store);
  for (std::size_t u = 1; u < users.size(); ++u) {
    if (static_cast<int>(u) == n_) continue;
    EXPECT_EQ(Users()[u].waiting, users[u].waiting) << u;
  }
  DeleteDirectly(n_);
  EXPECT_EQ(DeleteFailedStep(), "");
  StoreAndRebuild();
  EXPECT_EQ(kst_test::Joined(kstgen::CheckBbs(Path(""))), "");
}

// Fails each open, write, removal and rename of the clean-up in turn.  After
// each failure every record of every file is as before or as after, SMW.DAT
// is there, and the account is deleted only when nothing failed, else the
// log and row 23 say what; a second run then ends as a clean run does.
TEST_F(DeleteTest, EveryFailureLeavesWholeFilesAndASecondRunFinishes) {
  const Snapshot before = kst_test::TakeSnapshot(Path(""));
  const std::set<std::string> keep = {"KESTREL2.LOG"};
  DeleteDirectly(n_);
  StoreAndRebuild();
  const Snapshot clean = kst_test::TakeSnapshot(Path(""));
  ASSERT_TRUE(IsDeleted(User));

  const struct {
    std::size_t size;
    const char* name;
  } record_files[] = {{sizeof(UserRec), "DATA/USER.LST"},     {sizeof(MailRec), "DATA/EMAIL.DAT"},
                      {sizeof(FileStatusRec), "DATA/ATTACH.DAT"}, {sizeof(AddressRec), "DATA/ADDRESS.DAT"},
                      {sizeof(VotingRec), "DATA/VOTING.DAT"}};
  for (Op op : {Op::kOpen, Op::kWrite, Op::kRemove, Op::kRename, Op::kRead}) {
    int failed_runs = 0;
    for (int nth = 1;; ++nth) {
      SCOPED_TRACE(std::to_string(static_cast<int>(op)) + " call " + std::to_string(nth));
      kst_test::RestoreSnapshot(Path(""), before, keep);
      files_.Clear();
      NewLogLines();
      ASSERT_EQ(ReadUserRecord(n_, &User), 1);
      UserShown = User;
      const int calls = files_.Calls(op);
      files_.FailNth(op, nth, EIO);
      DeleteUser(n_);
      const bool hit = files_.Calls(op) - calls >= nth;
      const std::string row23 = display_.RowText(22);
      StoreAndRebuild();
      const Snapshot now = kst_test::TakeSnapshot(Path(""));
      ASSERT_TRUE(now.count("DATA/SMW.DAT"));
      EXPECT_TRUE(now.at("DATA/SMW.DAT") == before.at("DATA/SMW.DAT") ||
                  now.at("DATA/SMW.DAT") == clean.at("DATA/SMW.DAT"));
      for (const auto& f : record_files) {
        std::string was = before.at(f.name), will = clean.at(f.name);
        if (std::string(f.name) == "DATA/USER.LST") {
          // The account itself keeps what its finished steps took back.
          const std::size_t at = static_cast<std::size_t>(n_) * sizeof(UserRec);
          was.replace(at, sizeof(UserRec), now.at(f.name).substr(at, sizeof(UserRec)));
          will.replace(at, sizeof(UserRec), now.at(f.name).substr(at, sizeof(UserRec)));
        }
        kst_test::ExpectRecordsWhole(f.name, was, will, now.at(f.name), f.size);
      }
      const std::vector<std::string> lines = NewLogLines();
      if (!DeleteFailedStep().empty()) {
        EXPECT_FALSE(IsDeleted(User));
        EXPECT_TRUE(LogHas(lines, "not finished (" + DeleteFailedStep() + ")"));
        EXPECT_NE(row23.find(DeleteFailedStep()), std::string::npos);
        ++failed_runs;
        // The second run finds nothing left of what the first removed.
        DeleteUser(n_);
        EXPECT_EQ(DeleteFailedStep(), "");
        StoreAndRebuild();
      }
      EXPECT_TRUE(IsDeleted(User));
      // The mail store's own functions lower a recipient's count before they
      // mark the entry, and free a text without saying whether they could:
      // a failure inside them is not one a second run can mend.
      const bool inside_mail_store =
          LogHas(lines, "USER.LST") || LogHas(lines, "MSGS") ||
          (op == Op::kWrite && LogHas(lines, "EMAIL.DAT")) || op == Op::kRemove || op == Op::kRead;
      const Snapshot end = kst_test::TakeSnapshot(Path(""));
      std::set<std::string> differ = kst_test::ChangedFiles(clean, end, keep);
      if (inside_mail_store) {
        std::erase_if(differ, [](const std::string& name) {
          return name.starts_with("MSGS") || name == "DATA/USER.LST";
        });
      }
      EXPECT_EQ(differ, std::set<std::string>{}) << kst_test::Joined(lines);
      if (!hit) break;
    }
    EXPECT_GT(failed_runs, 0) << static_cast<int>(op);
  }
}

class UndeleteTest : public DeleteTest {};

TEST_F(UndeleteTest, ThisAccountComesBackWithNothingOfWhatWasRemoved) {
  // A handle no other account has.
  auto users = Users();
  SetText(users[n_].name, "KESTREL TESTER");
  PutUsers(users);
  ASSERT_NE(reset_files(), 0);
  DeleteByKeys(n_);
  UserNumber = n_;
  keys_.Type("@T");
  ASSERT_FALSE(Pass().has_value());
  EXPECT_TRUE(flags_.Reset);
  keys_.Byte(kEnter);
  ASSERT_FALSE(Pass().has_value());
  const UserRec u = Users()[n_];
  EXPECT_FALSE(IsDeleted(u));
  EXPECT_EQ(u.waiting, 0);
  EXPECT_EQ(kst_test::Joined(kstgen::CheckBbs(Path(""))), "");
  const auto names = kstgen::ReadRecords<SmallRec>(Data("NAMES.LST"));
  EXPECT_TRUE(std::any_of(names.begin(), names.end(), [&](const SmallRec& s) { return s.number == n_; }));
  const auto lines = NewLogLines();
  EXPECT_TRUE(LogHas(lines, "-- @ (Undelete.)"));
  EXPECT_TRUE(LogHas(lines, "       [Undeleting account " + std::to_string(n_) + ".]"));
}

TEST_F(UndeleteTest, RefusalsAndKeys) {
  // An account that is not deleted.
  UserNumber = n_;
  keys_.Extended(kScanIns);
  keys_.Type("ZT");
  keys_.Byte(kEnter);
  ASSERT_FALSE(Pass().has_value());
  EXPECT_NE(display_.RowText(22).find("This account is not deleted."), std::string::npos);
  EXPECT_TRUE(LogHas(NewLogLines(), "-- INS (Undelete.)"));
  EXPECT_FALSE(flags_.Write);

  // A deleted account whose handle an active account now has.
  const auto users = Users();
  int taken = 0;
  for (int k = 1; k < static_cast<int>(users.size()) && taken == 0; ++k) {
    if (!IsDeleted(users[k])) continue;
    for (int j = 1; j < static_cast<int>(users.size()); ++j) {
      if (j != k && !IsDeleted(users[j]) && GetText(users[j].name) == GetText(users[k].name)) taken = k;
    }
  }
  ASSERT_GT(taken, 0);
  UserNumber = taken;
  keys_.Type("@T");
  keys_.Byte(kEnter);
  ASSERT_FALSE(Pass().has_value());
  EXPECT_NE(display_.RowText(22).find("Its handle is now used by another account"), std::string::npos);
  EXPECT_TRUE(IsDeleted(Users()[taken]));

  // Q, Esc and (for now) A end the command; other keys are ignored.
  const Snapshot before = kst_test::TakeSnapshot(Path(""));
  for (const char* keys : {"@XQ", "@\x1b", "@A"}) {
    keys_.Type(keys);
    ASSERT_FALSE(Pass().has_value());
    EXPECT_EQ(keys_.pending(), 0u);
    EXPECT_FALSE(flags_.Write);
  }
  EXPECT_EQ(kst_test::ChangedFiles(before, kst_test::TakeSnapshot(Path("")), {"KESTREL2.LOG"}),
            std::set<std::string>{});
}

}  // namespace
