// SPDX-License-Identifier: Apache-2.0
// The mail store on generated BBS folders and on small stores built here:
// texts of storage types 0, 1 and 2, shared texts, chains freed through the
// allocation tables, sections beyond the end, waiting counts; and the date
// and text helpers of the same module.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <cstring>
#include <filesystem>

#include "data_fixture.h"
#include "kstgen.h"
#include "kstr_ldb.h"
#include "kstr_llv.h"
#include "kstr_rw.h"
#include "kstr_wwv.h"

namespace {

using kst_test::ReadFile;
using kst_test::WriteFile;
using Lines = std::vector<std::string>;
using Op = platform::FaultFiles::Op;

// The number is a record index in USER.LST. Record 0 is not an account, so accounts start here.
constexpr int kSysop = 1;

// Fixture over a generated BBS folder. The tests pick an entry with Find, keep a copy of its
// record, call Delete, and then reread the files from disk, because a deleted entry no longer
// names its text.
class MailTest : public kst_test::DataTest {
 protected:
  kstgen::Options BbsOptions() const override {
    kstgen::Options options;
    options.users = 40;
    options.seed = 11;
    return options;
  }

  // The configuration and status are loaded before the tests call the mail code. ClearLog comes
  // last so that LogLines later holds what the test itself caused.
  void SetUp() override {
    DataTest::SetUp();
    ASSERT_EQ(ReadConfigDat(), 1);
    ASSERT_EQ(ReadStatusDat(), 1);
    USERLST_path = DataPath("USER.LST");
    // Record 0 takes a place in the file but is not an account, hence the minus one: a file of 41
    // records gives 40 users.
    TotalNumberUsers = static_cast<int>(std::filesystem::file_size(Path("DATA/USER.LST")) / kUserRecSize) - 1;
    // The folder must pass the check before a test starts. Otherwise a finding after a deletion
    // could not be put down to that deletion.
    ASSERT_TRUE(kstgen::CheckBbs(Path("")).empty());
    ClearLog();
  }

  // Reads the file anew on every call, so a vector taken earlier stays a snapshot of the state
  // before a deletion.
  std::vector<MailRec> Mail() const { return kstgen::ReadRecords<MailRec>(Path("DATA/EMAIL.DAT")); }
  static std::string MailBytes(const std::vector<MailRec>& mail) {
    std::string bytes;
    for (const MailRec& m : mail) bytes += kst_test::Bytes(m);
    return bytes;
  }
  void WriteMail(const std::vector<MailRec>& mail) { WriteFile(Path("DATA/EMAIL.DAT"), MailBytes(mail)); }

  // Deletes entries of the data folder's EMAIL.DAT, as the account clean-up does.
  void Delete(std::initializer_list<long> locs) {
    // All the entries go through one open descriptor. A failed ASSERT here leaves this helper but
    // not the calling test, so the tests check the files afterwards.
    const std::string path = DataPath("EMAIL.DAT");
    const int fd = Open(path, kModeReadWrite);
    ASSERT_GE(fd, 0);
    for (long loc : locs) delmail(fd, loc);
    platform::files().Close(fd);
  }

  // The index of the first live entry that `pick` accepts, or -1.
  template <typename Pick>
  long Find(Pick pick) const {
    // Deleting marks an entry in place and does not move the others, so the index found here still
    // names the same record after Delete.
    const std::vector<MailRec> mail = Mail();
    for (std::size_t i = 0; i < mail.size(); ++i) {
      if (mail[i].daten != kMailDeleted && pick(mail[i])) return static_cast<long>(i);
    }
    return -1;
  }

  // Meant for texts kept in files: type 0 lies directly in MSGS, and any other type is looked up
  // in MSGS/EMAIL. A type-2 text has no file of its own, so callers test the type first and use
  // Chain for it.
  std::string TextFile(const MessageRec& msg) const {
    const std::string name = kstgen::MessageFileName(msg.stored_as);
    return msg.storage_type == kStorageFile ? Path("MSGS/" + name) : Path("MSGS/EMAIL/" + name);
  }

  // The allocation table entry of block `block` of `section` in the store.
  int16_t StoreEntry(int64_t section, int block) const {
    // A section begins with its table of two-byte entries, so block 4 of section 2 is at 2 *
    // kGatSectionSize + 8. There is no bounds check: the section must exist in the file.
    const std::string store = ReadFile(Path("MSGS/EMAIL.DAT"));
    int16_t entry = 0;
    std::memcpy(&entry, store.data() + section * kGatSectionSize + block * 2, sizeof entry);
    return entry;
  }

  // The blocks in use of a type-2 text's chain, as the store holds them now.
  std::vector<int> Chain(const MessageRec& msg) const {
    std::vector<int> chain;
    // One number holds both parts: with 2048 entries to a section, 4100 is section 2, block 4.
    const int64_t section = msg.stored_as / kGatEntries;
    int block = static_cast<int>(msg.stored_as % kGatEntries);
    // An entry outside 1 to kGatEntries - 1, such as -1, marks the end of the text. The size limit
    // stops the walk when a damaged chain runs in a circle.
    while (block >= 1 && block < kGatEntries && chain.size() < kGatEntries) {
      const int next = StoreEntry(section, block);
      if (next == 0) break;  // a free block ends what is left of the chain
      chain.push_back(block);
      block = next;
    }
    return chain;
  }

  // Record 0 is included, so the position in the vector equals the record number and a change to
  // that record shows up too.
  std::vector<int> Waiting() const {
    std::vector<int> waiting;
    for (int n = 0; n <= TotalNumberUsers; ++n) waiting.push_back(ReadUserFile(n).waiting);
    return waiting;
  }
};

// The account number refers to this system's USER.LST only when tosys is 0, so both fields have to
// be tested.
bool ToSysop(const MailRec& m) { return m.tosys == 0 && m.touser == kSysop; }

// The three types are deleted one after another in the same folder, so the waiting count is read
// anew in each round and must fall by one each time.
TEST_F(MailTest, EachStorageTypeIsReleasedAndTheEntryMarkedDeleted) {
  for (uint8_t type : {kStorageFile, kStorageSubdirFile, kStorageBlocks}) {
    SCOPED_TRACE(static_cast<int>(type));
    // Shared texts are skipped because another live entry could rightly keep the text in place
    // after this one is deleted.
    const long loc = Find([type](const MailRec& m) {
      return ToSysop(m) && m.msg.storage_type == type && !(m.status & kMailStatusShared);
    });
    ASSERT_GE(loc, 0);
    // The record and its chain must be taken before the deletion: deleting overwrites stored_as in
    // the entry and sets the chain's table entries to 0, after which neither can be found again.
    const MailRec before = Mail()[loc];
    const std::vector<int> chain = type == kStorageBlocks ? Chain(before.msg) : std::vector<int>{};
    if (type == kStorageBlocks) {
      ASSERT_FALSE(chain.empty());
    } else {
      ASSERT_TRUE(std::filesystem::exists(TextFile(before.msg)));
    }
    const int waiting = ReadUserFile(kSysop).waiting;

    Delete({loc});

    const MailRec after = Mail()[loc];
    // The unary plus hands gtest a promoted copy. No reference is bound to the record's field, and
    // a uint8_t prints as a number instead of a character.
    EXPECT_EQ(+after.touser, 0);
    EXPECT_EQ(+after.tosys, 0);
    EXPECT_EQ(+after.daten, kMailDeleted);
    EXPECT_EQ(+after.msg.storage_type, kStorageFile);
    EXPECT_EQ(+after.msg.stored_as, kMailDeleted);
    // Title and sender outlive the deletion; just the recipient, the date and the text reference
    // are reset.
    EXPECT_EQ(GetText(after.title), GetText(before.title));
    EXPECT_EQ(+after.fromuser, +before.fromuser);
    EXPECT_EQ(ReadUserFile(kSysop).waiting, waiting - 1);
    if (type != kStorageBlocks) {
      EXPECT_FALSE(std::filesystem::exists(TextFile(before.msg)));
    }
    // Every block of the old chain has to be free, not just the first. A block left in use would
    // belong to no text.
    for (int block : chain) EXPECT_EQ(StoreEntry(before.msg.stored_as / kGatEntries, block), 0);
  }
  EXPECT_TRUE(LogLines().empty());
  EXPECT_EQ(kstgen::CheckBbs(Path("")), std::vector<std::string>{});
}

// Deleting frees the text and lowers a count before the entry is written:
// the entry then takes only the fields deleting changes.
TEST_F(MailTest, TheEntryKeepsWhatANodeChangedWhileItWasDeleted) {
  const long loc = Find([](const MailRec& m) { return ToSysop(m) && !(m.status & kMailStatusShared); });
  ASSERT_GE(loc, 0);
  bool changed = false;
  // USER.LST is opened to lower the waiting count, which falls between reading the entry and
  // writing it back. The flag limits the edit to the first open, and the ASSERT after Delete
  // proves that the hook ran at all.
  files_.BeforeCall(Op::kOpen, "USER.LST", [&] {
    if (changed) return;
    changed = true;
    std::string bytes = kst_test::ReadFile(Path("DATA/EMAIL.DAT"));
    bytes[static_cast<std::size_t>(loc) * sizeof(MailRec)] = 'N';  // the title, changed by a node
    kst_test::WriteFile(Path("DATA/EMAIL.DAT"), bytes);
  });
  Delete({loc});
  ASSERT_TRUE(changed);
  // Both changes must be in the record: the node's new title and the deletion mark. Writing back
  // the whole record as first read would lose the title.
  const MailRec after = Mail()[loc];
  EXPECT_EQ(after.title[0], 'N');
  EXPECT_EQ(+after.daten, kMailDeleted);
}

TEST_F(MailTest, SharedTextIsReleasedOnlyWithItsLastLiveEntry) {
  const std::vector<MailRec> mail = Mail();
  // A shared text with at least two live entries on this system.
  std::vector<long> entries;
  // For each live shared entry, collects all live entries naming the same type and number, itself
  // included. A group of one is dropped by the clear in the next round, and the search ends at the
  // first group of two or more.
  for (std::size_t i = 0; i < mail.size() && entries.size() < 2; ++i) {
    if (!(mail[i].status & kMailStatusShared) || mail[i].daten == kMailDeleted) continue;
    entries.clear();
    for (std::size_t j = 0; j < mail.size(); ++j) {
      if (mail[j].daten != kMailDeleted && mail[j].msg.storage_type == mail[i].msg.storage_type &&
          mail[j].msg.stored_as == mail[i].msg.stored_as)
        entries.push_back(static_cast<long>(j));
    }
  }
  ASSERT_GE(entries.size(), 2u) << "the generated BBS has no text shared by two entries";
  // Taken from the snapshot, since the entries on disk lose their text reference one by one as
  // they are deleted.
  const MessageRec msg = mail[entries[0]].msg;
  // A freed chain has 0 in its first entry, so Chain returns an empty vector for it. That makes
  // emptiness the counterpart of a missing file.
  auto text_there = [&] {
    return msg.storage_type == kStorageBlocks ? !Chain(msg).empty()
                                              : std::filesystem::exists(TextFile(msg));
  };
  ASSERT_TRUE(text_there());
  // Stops before the last entry. With three entries, the text must survive the deletion of the
  // first and the second, and go with the third.
  for (std::size_t k = 0; k + 1 < entries.size(); ++k) {
    Delete({entries[k]});
    EXPECT_TRUE(text_there()) << "released with " << entries.size() - k - 1 << " entries left";
  }
  Delete({entries.back()});
  EXPECT_FALSE(text_there());
  EXPECT_EQ(kstgen::CheckBbs(Path("")), std::vector<std::string>{});
}

TEST_F(MailTest, SharedTextWhoseOtherEntriesAreDeletedIsReleased) {
  // Two entries share a file text; the other one is already deleted.
  const long loc = Find([](const MailRec& m) { return ToSysop(m) && m.msg.storage_type == kStorageFile; });
  ASSERT_GE(loc, 0);
  std::vector<MailRec> mail = Mail();
  mail[loc].status |= kMailStatusShared;
  // Copied after the shared flag is set, so the twin carries the flag and the same text reference.
  // A search that compared the reference but not the deletion mark would wrongly keep the text.
  MailRec twin = mail[loc];
  twin.daten = kMailDeleted;
  mail.push_back(twin);
  WriteMail(mail);
  Delete({loc});
  EXPECT_FALSE(std::filesystem::exists(TextFile(twin.msg)));
}

TEST_F(MailTest, MailToOtherSystemsLeavesWaitingCountsAlone) {
  const long loc = Find([](const MailRec& m) { return m.tosys != 0; });
  ASSERT_GE(loc, 0);
  // All counts are compared, because touser is a number on the other system and may equal the
  // number of some local account.
  const std::vector<int> before = Waiting();
  Delete({loc});
  EXPECT_EQ(+Mail()[loc].daten, kMailDeleted);
  EXPECT_EQ(Waiting(), before);
  EXPECT_EQ(kstgen::CheckBbs(Path("")), std::vector<std::string>{});
}

TEST_F(MailTest, RecipientWithNothingWaitingIsNotWritten) {
  const long loc = Find([](const MailRec& m) { return ToSysop(m); });
  ASSERT_GE(loc, 0);
  UserRec sysop = ReadUserFile(kSysop);
  sysop.waiting = 0;
  // This write has to come before the fault is set up, as it goes to USER.LST as well.
  ASSERT_EQ(WriteUserRecord(kSysop, &sysop), 1);
  // Any write to USER.LST now fails loudly in the log.
  files_.FailFile(Op::kWrite, "USER.LST", EIO);
  Delete({loc});
  EXPECT_EQ(+Mail()[loc].daten, kMailDeleted);
  EXPECT_TRUE(LogLines().empty());
  EXPECT_EQ(ReadUserFile(kSysop).waiting, 0);
}

TEST_F(MailTest, EntryNamingNoAccountTouchesNoRecord) {
  const long loc = Find([](const MailRec& m) { return ToSysop(m); });
  ASSERT_GE(loc, 0);
  std::vector<MailRec> mail = Mail();
  mail[loc].touser = 0;  // damaged: record 0 is not an account
  WriteMail(mail);
  UserRec zero = ReadUserFile(0);
  // The count must be above 0 for the test to mean anything: a count of 0 is not lowered in any
  // case, while a wrong write here would turn 5 into 4.
  zero.waiting = 5;
  ASSERT_EQ(WriteUserRecord(0, &zero), 1);
  const std::vector<int> before = Waiting();
  Delete({loc});
  EXPECT_EQ(Waiting(), before);
}

TEST_F(MailTest, StoreThatCannotBeOpenedStillMarksTheEntryDeleted) {
  const long loc = Find([](const MailRec& m) { return ToSysop(m) && m.msg.storage_type == kStorageBlocks; });
  ASSERT_GE(loc, 0);
  // With the store gone the chain cannot be freed, yet the entry must still be marked. The failed
  // open appears as the one line in the log.
  std::filesystem::remove(Path("MSGS/EMAIL.DAT"));
  Delete({loc});
  EXPECT_EQ(+Mail()[loc].daten, kMailDeleted);
  EXPECT_EQ(LogLines(), (Lines{"File not found: MSGS\\EMAIL.DAT"}));
}

TEST_F(MailTest, EntryThatCannotBeReadIsLeftAlone) {
  const long loc = Find([](const MailRec& m) { return ToSysop(m) && m.msg.storage_type == kStorageFile; });
  ASSERT_GE(loc, 0);
  const std::string before = ReadFile(Path("DATA/EMAIL.DAT"));
  const MessageRec msg = Mail()[loc].msg;
  // The text an empty buffer would name.
  WriteFile(Path("MSGS/0"), "another text");
  const int waiting = ReadUserFile(kSysop).waiting;
  // A failed read must stop the deletion before anything is released. Going on with a zeroed
  // record would mean type 0 and number 0, which is the file MSGS/0 written above.
  files_.FailFile(Op::kRead, "DATA\\EMAIL.DAT", EIO);
  Delete({loc});
  files_.Clear();
  EXPECT_EQ(ReadFile(Path("DATA/EMAIL.DAT")), before);
  EXPECT_TRUE(std::filesystem::exists(TextFile(msg)));
  EXPECT_TRUE(std::filesystem::exists(Path("MSGS/0")));
  EXPECT_EQ(ReadUserFile(kSysop).waiting, waiting);
  EXPECT_EQ(LogLines(), (Lines{std::string("File error on DATA\\EMAIL.DAT: ") + std::strerror(EIO)}));
}

// An entry past the end, or the part of one that ends the file, is no
// entry: nothing is released, and EMAIL.DAT does not grow.
TEST_F(MailTest, EntryNotWhollyInTheFileIsLeftAlone) {
  WriteFile(Path("MSGS/0"), "another text");
  const std::vector<MailRec> mail = Mail();
  ASSERT_FALSE(mail.empty());
  const std::string whole = MailBytes(mail);
  const std::vector<int> waiting = Waiting();
  // The cases are an empty file, the index just past the last record, and the same index where 60
  // bytes of a further record follow.
  const struct {
    std::string bytes;
    long loc;
  } cases[] = {
      {"", 0},
      {whole, static_cast<long>(mail.size())},
      {whole + kst_test::Bytes(mail[0]).substr(0, 60), static_cast<long>(mail.size())},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes.size());
    WriteFile(Path("DATA/EMAIL.DAT"), c.bytes);
    Delete({c.loc});
    EXPECT_EQ(ReadFile(Path("DATA/EMAIL.DAT")), c.bytes);
    EXPECT_TRUE(std::filesystem::exists(Path("MSGS/0")));
    EXPECT_EQ(Waiting(), waiting);
  }
}

TEST_F(MailTest, SharedTextIsKeptWhenTheOtherEntriesCannotBeRead) {
  const long loc = Find([](const MailRec& m) { return ToSysop(m) && m.msg.storage_type == kStorageFile; });
  ASSERT_GE(loc, 0);
  std::vector<MailRec> mail = Mail();
  mail[loc].status |= kMailStatusShared;
  MailRec twin = mail[loc];
  // The twin is live and belongs to another account, so the text must stay for as long as the twin
  // cannot be ruled out.
  twin.touser = 2;
  mail.push_back(twin);
  const std::string bytes = MailBytes(mail);
  // The entry itself is read; the search for its twin fails at one step.
  const std::pair<Op, int> failures[] = {{Op::kLength, 2}, {Op::kSeek, 2}, {Op::kRead, 2}};
  const std::string text = ReadFile(TextFile(twin.msg));
  for (const auto& [op, nth] : failures) {
    SCOPED_TRACE(static_cast<int>(op));
    // Each round deletes the entry again, so the mail file and the text are put back first.
    WriteFile(Path("DATA/EMAIL.DAT"), bytes);
    WriteFile(TextFile(twin.msg), text);
    files_.FailNth(op, nth, EIO);
    Delete({loc});
    files_.Clear();
    EXPECT_EQ(+Mail()[loc].daten, kMailDeleted);
    EXPECT_TRUE(std::filesystem::exists(TextFile(twin.msg)));
  }
}

TEST_F(MailTest, EntryIsNotWrittenWhereItCannotBePlaced) {
  // Mail to another system, kept in a file: the entry's seek and the seek
  // back are the only ones.
  const long loc = Find([](const MailRec& m) {
    return m.msg.storage_type == kStorageFile && !(m.status & kMailStatusShared);
  });
  ASSERT_GE(loc, 0);
  std::vector<MailRec> mail = Mail();
  // There must be a following record, since that is where a misplaced write would land.
  ASSERT_LT(static_cast<std::size_t>(loc) + 1, mail.size());
  // With another system as recipient no account is touched, and an unshared file text needs
  // neither a twin search nor the store. This leaves the second seek as the one back to the entry.
  mail[loc].tosys = 1;
  WriteMail(mail);
  const std::string next = kst_test::Bytes(mail[loc + 1]);
  files_.FailNth(Op::kSeek, 2, EIO);
  Delete({loc});
  // After the read the file position is at the start of entry loc + 1. Writing despite the failed
  // seek would overwrite that neighbour.
  EXPECT_EQ(kst_test::Bytes(Mail()[loc + 1]), next);
  EXPECT_NE(+Mail()[loc].daten, kMailDeleted);
}

// An entry at or past the end of EMAIL.DAT (or a partial last one) is no
// entry: nothing is released, no account is written, the file keeps its
// length, and the log says so.
TEST_F(MailTest, EntryOutsideTheFileChangesNothing) {
  std::vector<MailRec> mail = Mail();
  ASSERT_FALSE(mail.empty());
  // A zeroed entry names the text file "0" of the message folder.
  WriteFile(Path("MSGS/0"), "somebody's message");
  const std::string whole = MailBytes(mail);
  const std::vector<int> waiting = Waiting();
  // Valid indexes run from 0 to count - 1, so count is the first one outside. In the file with 40
  // extra bytes, the same index names the partial record.
  const long count = static_cast<long>(mail.size());
  for (const std::string& bytes : {whole, whole + std::string(40, '\0')}) {
    for (const long loc : {count, count + 5, -1L}) {
      SCOPED_TRACE(std::to_string(bytes.size()) + " " + std::to_string(loc));
      WriteFile(Path("DATA/EMAIL.DAT"), bytes);
      ClearLog();
      Delete({loc});
      EXPECT_EQ(ReadFile(Path("DATA/EMAIL.DAT")), bytes);
      EXPECT_TRUE(std::filesystem::exists(Path("MSGS/0")));
      EXPECT_EQ(Waiting(), waiting);
      EXPECT_EQ(LogLines(), (Lines{"DATA\\EMAIL.DAT has no entry " + std::to_string(loc) +
                                   "; nothing was deleted"}));
    }
  }
}

// ---- Stores built here ----

class StoreTest : public MailTest {
 protected:
  // Writes MSGS\TEST.DAT with `sections` empty sections.
  void MakeStore(int sections) {
    // A table entry of 0 means a free block, so a section of zero bytes is a valid one with
    // nothing in use.
    WriteFile(Path("MSGS/TEST.DAT"), std::string(static_cast<std::size_t>(sections * kGatSectionSize), '\0'));
  }
  // Rewrites the file by its path. The tests call it before the store is opened, so an open
  // descriptor and the loaded table never miss the change.
  void SetEntry(int64_t section, int block, int16_t value) {
    std::string store = ReadFile(Path("MSGS/TEST.DAT"));
    std::memcpy(store.data() + section * kGatSectionSize + block * 2, &value, sizeof value);
    WriteFile(Path("MSGS/TEST.DAT"), store);
  }
  int16_t Entry(int64_t section, int block) {
    const std::string store = ReadFile(Path("MSGS/TEST.DAT"));
    int16_t value = 0;
    std::memcpy(&value, store.data() + section * kGatSectionSize + block * 2, sizeof value);
    return value;
  }
  static MessageRec Blocks(uint32_t stored_as) { return MessageRec{kStorageBlocks, stored_as}; }
};

TEST_F(StoreTest, ChainInALaterSectionIsFreedThere) {
  MakeStore(3);
  for (int64_t s : {0, 2}) {
    // Blocks 4 and 5 form the text. Block 6 points to 3 and is no part of that chain, so it must
    // keep its value.
    SetEntry(s, 4, 5);
    SetEntry(s, 5, -1);
    SetEntry(s, 6, 3);
  }
  remove_link(Blocks(4100), "TEST");  // section 2, block 4
  EXPECT_EQ(Entry(2, 4), 0);
  EXPECT_EQ(Entry(2, 5), 0);
  EXPECT_EQ(Entry(2, 6), 3);
  EXPECT_EQ(Entry(0, 4), 5);  // the same blocks of section 0 are another text
  EXPECT_EQ(Entry(0, 5), -1);
  EXPECT_EQ(std::filesystem::file_size(Path("MSGS/TEST.DAT")), 3u * kGatSectionSize);
}

// One store of a single section: the entries set beforehand, the block where the text starts, and
// the values expected in the listed blocks afterwards.
struct ChainCase {
  const char* name;
  std::vector<std::pair<int, int16_t>> table;  // block, entry
  uint32_t start;
  std::vector<std::pair<int, int16_t>> after;
};

TEST_F(StoreTest, ChainsFollowTheirTable) {
  // Links are the numbers 1 to 2047; -1, 2048 and 0x7FFF all end a chain. So 10 with entry 2048 is
  // a text of one block, and block 2047 keeps its 5 because 2048 must not be cut down to the last
  // entry.
  const ChainCase cases[] = {
      {"7 to 9 to the end", {{7, 9}, {9, -1}, {8, 12}}, 7, {{7, 0}, {9, 0}, {8, 12}}},
      {"a chain from block 0 frees nothing", {{0, 3}, {3, -1}}, 0, {{0, 3}, {3, -1}}},
      {"an end mark above 2047", {{10, 2048}, {2047, 5}}, 10, {{10, 0}, {2047, 5}}},
      {"a chain that loops back ends", {{20, 21}, {21, 20}}, 20, {{20, 0}, {21, 0}}},
      {"a single block", {{30, 0x7FFF}}, 30, {{30, 0}}},
  };
  for (const ChainCase& c : cases) {
    SCOPED_TRACE(c.name);
    MakeStore(1);
    for (const auto& [block, value] : c.table) SetEntry(0, block, value);
    remove_link(Blocks(c.start), "TEST");
    for (const auto& [block, value] : c.after) EXPECT_EQ(Entry(0, block), value) << block;
  }
}

TEST_F(StoreTest, ChainInASectionBeyondTheEndLeavesTheStoreAsItIs) {
  MakeStore(1);
  SetEntry(0, 4, -1);
  const std::string before = ReadFile(Path("MSGS/TEST.DAT"));
  // The number stands for section 5, block 4, in a store that has just section 0. Block 4 of
  // section 0 is in use, so freeing it there by mistake would change the bytes, and so would
  // adding the missing sections.
  remove_link(Blocks(5 * kGatEntries + 4), "TEST");
  EXPECT_EQ(ReadFile(Path("MSGS/TEST.DAT")), before);
  EXPECT_TRUE(LogLines().empty());
}

// A table that fails to load is never changed or written over a section.
TEST_F(StoreTest, TableThatCannotBeReadFreesNothing) {
  struct Case {
    const char* name;
    int failing_read;   // the store's table reads: 1 section 0's, 2 section 2's
    uint32_t start;
  };
  // Opening the store loads section 0's table first. A text in section 2 therefore needs a second
  // read, and failing that one leaves the tables of the two sections easy to mix up.
  const Case cases[] = {
      {"section 0's table", 1, 4},
      {"a later section's table", 2, 2 * kGatEntries + 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MakeStore(3);
    for (int64_t s : {0, 2}) {
      SetEntry(s, 4, 5);
      SetEntry(s, 5, -1);
    }
    // These marks differ between the sections, at block 20 and block 100. Writing an empty table,
    // or section 0's table over section 2, would therefore show in the comparison.
    SetEntry(0, 20, -1);   // other texts, one in each section
    SetEntry(2, 100, -1);
    const std::string before = ReadFile(Path("MSGS/TEST.DAT"));
    files_.FailNth(Op::kRead, c.failing_read, EIO);
    remove_link(Blocks(c.start), "TEST");
    files_.Clear();
    EXPECT_EQ(ReadFile(Path("MSGS/TEST.DAT")), before);
  }
}

TEST_F(StoreTest, SectionBeyondTheEndIsCreatedEmpty) {
  MakeStore(1);
  SetEntry(0, 1, -1);
  // Opening also loads section 0's table into the global gat and sets gat_section, as the next
  // checks confirm.
  const int store = open_file("TEST");
  ASSERT_GE(store, 0);
  EXPECT_EQ(gat[1], -1);
  EXPECT_EQ(gat_section, 0);
  // Moving to a section that does not exist extends the store, unlike remove_link, which leaves it
  // alone.
  set_gat_section(store, 3);
  EXPECT_EQ(gat_section, 3);
  EXPECT_TRUE(std::all_of(std::begin(gat), std::end(gat), [](int16_t e) { return e == 0; }));
  // The file ends right after section 3's table; the room for that section's blocks is not written
  // yet.
  EXPECT_EQ(platform::files().Length(store), 3 * kGatSectionSize + kGatBytes);
  // Returning to section 0 must bring its entries back from the file, replacing the zeros just
  // loaded for section 3.
  set_gat_section(store, 0);
  EXPECT_EQ(gat[1], -1);
  gat[1] = 0;
  gat[2] = 7;
  // Writes gat to the section named by gat_section, so section 0 has to be the current one here.
  save_gat(store);
  platform::files().Close(store);
  EXPECT_EQ(Entry(0, 1), 0);
  EXPECT_EQ(Entry(0, 2), 7);
  EXPECT_TRUE(LogLines().empty());
}

TEST_F(StoreTest, TextFilesAreNamedInLowerCaseHex) {
  WriteFile(Path("MSGS/abc12"), "zero");
  std::filesystem::create_directories(Path("MSGS/TEST"));
  WriteFile(Path("MSGS/TEST/ff"), "one");
  // The name is the number in hex without padding or extension. Type 0 is looked up in MSGS
  // itself, type 1 in the folder named by the second argument.
  remove_link(MessageRec{kStorageFile, 0xABC12}, "TEST");
  remove_link(MessageRec{kStorageSubdirFile, 0xFF}, "TEST");
  remove_link(MessageRec{kStorageFile, 0x999}, "TEST");  // already gone: no error
  remove_link(MessageRec{7, 0xFF}, "TEST");              // unknown type: nothing
  EXPECT_FALSE(std::filesystem::exists(Path("MSGS/abc12")));
  EXPECT_FALSE(std::filesystem::exists(Path("MSGS/TEST/ff")));
  EXPECT_TRUE(LogLines().empty());
}

// ---- Dates and texts ----

class DateTest : public kst_test::BbsTest {
 protected:
  // Sets the test clock (local time is UTC) to a day at noon.
  void Today(int year, int month, int day) {
    // The fields count years from 1900 and months from 0, and timegm reads them as UTC.
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = 12;
    clock_.Set(::timegm(&tm));
  }
};

TEST_F(DateTest, AgeCountsWholeYears) {
  // The birth year y counts from 1900: 60 is 1960 and 126 is 2026.
  struct Case {
    int year, month, day;
    uint8_t m, d, y;
    int age;
  };
  // The first two cases sit on either side of a birthday: born 7/4/60, one is 32 on July 3, 1993
  // and 33 the day after. Birth dates still to come give 0 rather than a negative age, and a year
  // of 26 means 1926, so that age is 100.
  const Case cases[] = {
      {1993, 7, 3, 7, 4, 60, 32},   {1993, 7, 4, 7, 4, 60, 33},  {1993, 12, 31, 1, 1, 93, 0},
      {1993, 1, 1, 1, 2, 93, 0},    {1993, 6, 1, 1, 1, 94, 0},   {2026, 6, 15, 6, 15, 26, 100},
      {2026, 6, 15, 6, 16, 126, 0}, {2026, 6, 15, 2, 29, 104, 22}, {2026, 6, 14, 6, 15, 125, 0},
  };
  for (const Case& c : cases) {
    Today(c.year, c.month, c.day);
    // Adding 0 promotes the uint8_t values to int, so a failure message shows numbers and not
    // characters.
    EXPECT_EQ(years_old(c.m, c.d, c.y), c.age)
        << c.m + 0 << "/" << c.d + 0 << "/" << c.y + 0 << " on " << c.year << "-" << c.month << "-" << c.day;
  }
}

TEST_F(DateTest, DateHasNineCharactersFromTwoThousandOn) {
  Today(1999, 12, 31);
  EXPECT_STREQ(date(), "12/31/99");
  // The year is printed as years since 1900, so it grows from two digits to three in 2000. A
  // buffer for the text needs ten bytes with the closing zero.
  Today(2000, 1, 1);
  EXPECT_STREQ(date(), "01/01/100");
  Today(2026, 6, 15);
  const char* text = date();
  EXPECT_STREQ(text, "06/15/126");
  // Month, day and their slashes take six characters, so the year starts at offset 6: 126 + 1900
  // gives 2026.
  EXPECT_EQ(std::atoi(text + 6) + 1900, 2026);  // how the registration command reads it
}

TEST(Charstr, RepeatsItsCharacterUpToOneHundredSixty) {
  EXPECT_STREQ(charstr(5, '-'), "-----");
  // Longer requests are cut to 160 characters, not refused; the next check shows that 160 itself
  // still fits.
  EXPECT_EQ(std::string(charstr(200, '-')), std::string(160, '-'));
  EXPECT_EQ(std::string(charstr(160, '=')), std::string(160, '='));
  // A zero character ends the string at once, and zero or negative lengths give an empty string as
  // well.
  EXPECT_STREQ(charstr(5, 0), "");
  EXPECT_STREQ(charstr(0, 'x'), "");
  EXPECT_STREQ(charstr(-4, 'x'), "");
  EXPECT_STREQ(charstr(1, '\xC4'), "\xC4");
}

}  // namespace
