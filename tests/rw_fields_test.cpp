// SPDX-License-Identifier: Apache-2.0
// The field tables of the merged write and the merge itself: every bit of
// every record in exactly one field; a field both the command and a node
// changed gets the command's value whole, never a mix of the two; another
// field, or another flag of the same word, keeps the node's value.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "data_fixture.h"
#include "kestrel2.h"
#include "kstr_ldb.h"
#include "kstr_rw.h"
#include "kstr_rw_fields.h"

namespace {

using kst_test::Bytes;
using kst_test::ReadFile;
using kst_test::WriteFile;
using Lines = std::vector<std::string>;

struct TableCase {
  const char* record;
  const RecordFields& fields;
  std::size_t size;
};

TEST(RecordFieldsTest, EveryBitOfEachRecordIsInExactlyOneField) {
  const TableCase tables[] = {
      {"UserRec", UserRecFields(), sizeof(UserRec)},
      {"StatusRec", StatusRecFields(), sizeof(StatusRec)},
      {"MailRec", MailRecFields(), sizeof(MailRec)},
      {"ShortMsgRec", ShortMsgRecFields(), sizeof(ShortMsgRec)},
      {"VotingRec", VotingRecFields(), sizeof(VotingRec)},
      {"FileStatusRec", FileStatusRecFields(), sizeof(FileStatusRec)},
      {"AddressRec", AddressRecFields(), sizeof(AddressRec)},
      {"SmallRec", SmallRecFields(), sizeof(SmallRec)},
  };
  for (const TableCase& t : tables) {
    SCOPED_TRACE(t.record);
    std::vector<int> owners(t.size * 8, 0);
    std::vector<std::string> names;
    for (const RecordField& f : t.fields) {
      ASSERT_LE(f.offset + f.size, t.size) << f.name;
      ASSERT_GT(f.size, 0u) << f.name;
      if (f.kind == FieldKind::kFlag) {
        ASSERT_LE(f.size, 4u) << f.name;
        ASSERT_NE(f.mask, 0u) << f.name;
        ASSERT_EQ(f.size == 4 ? 0 : f.mask >> (f.size * 8), 0u) << f.name;
      }
      for (std::size_t bit = 0; bit < f.size * 8; ++bit) {
        if (f.kind != FieldKind::kFlag || (f.mask >> bit & 1u) != 0) ++owners[f.offset * 8 + bit];
      }
      names.push_back(f.name);
    }
    for (std::size_t bit = 0; bit < owners.size(); ++bit) {
      EXPECT_EQ(owners[bit], 1) << "byte " << bit / 8 << " bit " << bit % 8;
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end()) << "a name twice";
  }
}

// The six flag words go flag by flag, the QWK word by its flags and numbers.
TEST(RecordFieldsTest, FlagWordsAreSplitIntoTheirFlags) {
  auto units = [](const char* word) {
    int count = 0;
    for (const RecordField& f : UserRecFields()) {
      if (f.name.rfind(word, 0) == 0 && f.kind == FieldKind::kFlag) ++count;
    }
    return count;
  };
  EXPECT_EQ(units("sysstatus"), 32);
  EXPECT_EQ(units("inact"), 8);
  EXPECT_EQ(units("exempt"), 8);
  EXPECT_EQ(units("restrict"), 16);
  EXPECT_EQ(units("ar "), 16);
  EXPECT_EQ(units("dar"), 16);
  EXPECT_EQ(units("qwk_bits"), 11);  // 9 flags, the archive and the protocol
}

class MergeTest : public kst_test::DataTest {
 protected:
  void SetUp() override {
    DataTest::SetUp();
    WriteBbsBasics();
    WriteUsers(4);
    ClearLog();
  }
  void NodeStores(int n, const UserRec& u) {
    std::string bytes = ReadFile(Path("DATA/USER.LST"));
    bytes.replace(static_cast<std::size_t>(n) * sizeof(UserRec), sizeof(UserRec), Bytes(u));
    WriteFile(Path("DATA/USER.LST"), bytes);
  }
};

// One field of each kind: the account as read, what a node stores meanwhile
// (the same field and `waiting`), and what the command changes.  The stored
// account is the node's with the command's change made to it.  Two changes
// of one flag always agree, so a flag word shows instead another flag of the
// same byte surviving.
struct MergeCase {
  const char* label;
  std::function<void(UserRec&)> read;     // the account before the command read it
  std::function<void(UserRec&)> node;     // a node's change to the same field
  std::function<void(UserRec&)> command;  // the command's change
  const char* replaced;                   // the field the log names, or nullptr
};

TEST_F(MergeTest, AFieldBothChangedGetsTheCommandsValueWhole) {
  const MergeCase cases[] = {
      // Byte by byte these were "Joyes", 773 and 256.
      {"text", [](UserRec& u) { SetText(u.realname, "Smith"); },
       [](UserRec& u) { SetText(u.realname, "Jones"); },
       [](UserRec& u) { SetText(u.realname, "Smyth"); }, "realname"},
      {"16-bit", [](UserRec& u) { u.logons = 260; }, [](UserRec& u) { u.logons = 772; },
       [](UserRec& u) { u.logons = 261; }, "logons"},
      {"16-bit made new", [](UserRec& u) { u.logons = 5; }, [](UserRec& u) { u.logons = 256; },
       [](UserRec& u) { u.logons = 0; }, "logons"},
      {"8-bit", [](UserRec& u) { u.sl = 10; }, [](UserRec& u) { u.sl = 90; },
       [](UserRec& u) { u.sl = 20; }, "sl"},
      {"32-bit", [](UserRec& u) { u.filepoints = 0x10001; }, [](UserRec& u) { u.filepoints = 0x20001; },
       [](UserRec& u) { u.filepoints = 0x10002; }, "filepoints"},
      {"float", [](UserRec& u) { u.gold = 12.5f; }, [](UserRec& u) { u.gold = 100.25f; },
       [](UserRec& u) { u.gold = 13.5f; }, "gold"},
      {"text of an array", [](UserRec& u) { SetText(u.macros[1], "Smith"); },
       [](UserRec& u) { SetText(u.macros[1], "Jones"); SetText(u.macros[2], "node"); },
       [](UserRec& u) { SetText(u.macros[1], "Smyth"); }, "macros[1]"},
      {"array element", [](UserRec& u) { u.votes[2] = 1; },
       [](UserRec& u) { u.votes[2] = 3; u.votes[3] = 4; }, [](UserRec& u) { u.votes[2] = 0; },
       "votes[2]"},
      {"bit word", [](UserRec& u) { u.sysstatus = kSysstatusAnsi; },
       [](UserRec& u) { u.sysstatus = kSysstatusExpert | kSysstatusChat; },
       [](UserRec& u) { u.sysstatus |= kSysstatusChat | kSysstatusPause; }, nullptr},
      {"access bitmap", [](UserRec& u) { u.ar = 0; u.dar = 0x8000; },
       [](UserRec& u) { u.ar = 0x0002; u.dar = 0x8001; },
       [](UserRec& u) { u.ar |= 0x0101; u.dar &= 0x7FFF; }, nullptr},
      {"deleted flag", [](UserRec& u) { u.inact = 0; }, [](UserRec& u) { u.inact = 0x02; },
       [](UserRec& u) { SetDeleted(u, true); }, nullptr},
      {"QWK archive", [](UserRec& u) { u.qwk_bits = 0; SetQwkArchive(u, 1); },
       [](UserRec& u) { SetQwkArchive(u, 6); SetQwkFlag(u, kQwkDeleteMail, true); },
       [](UserRec& u) { SetQwkArchive(u, 3); }, "qwk_bits archive"},
  };
  for (const MergeCase& c : cases) {
    SCOPED_TRACE(c.label);
    UserRec disk = ReadUserFile(2);
    disk.waiting = 1;
    c.read(disk);
    NodeStores(2, disk);
    UserRec shown{};
    ASSERT_EQ(ReadUserRecord(2, &shown), 1);
    UserRec node = shown;
    c.node(node);
    node.waiting = 42;
    NodeStores(2, node);
    UserRec edited = shown;
    c.command(edited);
    ClearLog();
    ASSERT_EQ(WriteUserRecordMerged(2, &shown, &edited), 1);
    UserRec expected = node;
    c.command(expected);
    const UserRec stored = ReadUserFile(2);
    EXPECT_EQ(Bytes(stored), Bytes(expected));
    EXPECT_EQ(+stored.waiting, 42);
    const Lines logged = LogLines();
    if (c.replaced != nullptr) {
      EXPECT_EQ(logged, (Lines{std::string("Account 2: the command's value replaced a node's in ") + c.replaced}));
    } else {
      EXPECT_EQ(logged, Lines{});
    }
  }
}

// The log names each flag and field; the debug line those kept from disk.
TEST_F(MergeTest, TheLogNamesFlagsBothChangedAndFieldsKeptFromDisk) {
  UserRec shown{};
  ASSERT_EQ(ReadUserRecord(3, &shown), 1);
  shown.sysstatus = 0;
  shown.logons = 9;
  NodeStores(3, shown);
  UserRec node = shown;
  node.sysstatus = kSysstatusChat | kSysstatusExpert;
  node.logons = 10;
  NodeStores(3, node);
  UserRec edited = shown;
  edited.sysstatus = kSysstatusChat;  // the same value as the node's: nothing replaced
  SetSysstatusFlag(edited, kSysstatusAnsi, true);
  edited.logons = 11;
  OkDebug = 1;
  ASSERT_EQ(WriteUserRecordMerged(3, &shown, &edited), 1);
  EXPECT_EQ(LogLines(), (Lines{"Account 3: the command's value replaced a node's in logons",
                               "DEBUG: Account 3: kept from disk as a node changed them: sysstatus bit 4"}));
  EXPECT_EQ(+ReadUserFile(3).sysstatus, kSysstatusChat | kSysstatusExpert | kSysstatusAnsi);
  EXPECT_EQ(+ReadUserFile(3).logons, 11);
}

// A node left a text unterminated; the read forced the terminator into the
// before-image, so the command's full-length value ends in the same zero.
// It goes in whole, terminator included.
TEST_F(MergeTest, AFullLengthValueOverAnUnterminatedFieldIsStoredTerminated) {
  for (const bool during : {false, true}) {
    SCOPED_TRACE(during ? "left unterminated during the wait" : "unterminated when read");
    UserRec disk = ReadUserFile(1);
    if (!during) std::memset(disk.name, 'N', sizeof disk.name);
    NodeStores(1, disk);
    UserRec shown{};
    ASSERT_EQ(ReadUserRecord(1, &shown), 1);
    if (during) {
      std::memset(disk.name, 'N', sizeof disk.name);
      NodeStores(1, disk);
    }
    UserRec edited = shown;
    const std::string typed(sizeof edited.name - 1, during ? 'U' : 'T');
    SetText(edited.name, typed);
    ASSERT_EQ(WriteUserRecordMerged(1, &shown, &edited), 1);
    const UserRec stored = ReadUserFile(1);
    EXPECT_EQ(std::string(stored.name, sizeof stored.name), typed + '\0');
  }
}

// The other records' tables: a vote count both lowered by the clean-up and
// raised by a node is the clean-up's; another answer's count is the node's.
TEST(MergeFieldsTest, EntriesMergeByTheirOwnTables) {
  VotingRec before{};
  SetText(before.question, "Pizza?");
  before.responses[2].numresponses = 256;
  VotingRec after = before;
  after.responses[2].numresponses = 255;
  VotingRec disk = before;
  disk.responses[2].numresponses = 257;
  disk.responses[3].numresponses = 7;
  const FieldMerge merge = MergeFields(VotingRecFields(), &before, &after, &disk, sizeof disk);
  EXPECT_EQ(+disk.responses[2].numresponses, 255);
  EXPECT_EQ(+disk.responses[3].numresponses, 7);
  EXPECT_EQ(FieldNames(merge.replaced), "responses[2].numresponses");
  EXPECT_EQ(FieldNames(merge.kept), "responses[3].numresponses");
  EXPECT_EQ(FieldNames(merge.put), "responses[2].numresponses");

  MailRec was{};
  was.msg.stored_as = 0x0102;
  was.status = kMailStatusShared;
  MailRec deleted = was;
  deleted.msg.stored_as = kMailDeleted;
  MailRec now = was;
  now.msg.stored_as = 0x0203;
  now.status = kMailStatusShared | 0x80;
  MergeFields(MailRecFields(), &was, &deleted, &now, sizeof now);
  EXPECT_EQ(+now.msg.stored_as, kMailDeleted);
  EXPECT_EQ(+now.status, kMailStatusShared | 0x80);
}

// A record shorter than the type (userreclen below 1024) merges the fields
// that lie within it and leaves the rest alone.
TEST(MergeFieldsTest, OnlyTheFieldsWithinTheLengthAreTouched) {
  UserRec before{}, after{}, disk{};
  after.logons = 300;
  after.qwk_bits = 0xFFFF;
  disk.qwk_bits = 0x0001;
  const std::size_t length = offsetof(UserRec, logons) + 1;  // half of logons
  MergeFields(UserRecFields(), &before, &after, &disk, length);
  EXPECT_EQ(+disk.logons, 300 & 0xFF);
  EXPECT_EQ(+disk.qwk_bits, 0x0001);
}

}  // namespace
