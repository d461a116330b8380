// SPDX-License-Identifier: Apache-2.0
// The entries a write leaves in the journal: one span for each unit of the
// record table that changed (a text whole, a number, one flag of a bit word
// with its mask), found however the changed bytes lie in the records, and
// the bytes a write adds beyond the end of the file.  And what a start
// makes of the journal's end: an undo cut short is finished, a torn last
// record is no unfinished command.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "commands_fixture.h"
#include "kstr_jnl.h"
#include "kstr_jnl_internal.h"
#include "kstr_llv.h"
#include "kstr_rw_fields.h"
#include "kstr_rst.h"
#include "records.h"

namespace {

using SpanKey = std::tuple<int64_t, uint32_t, std::string, std::string>;  // offset, mask, before, after

uint32_t Word(const std::string& bytes, std::size_t at, std::size_t size) {
  uint32_t v = 0;
  for (std::size_t i = 0; i < size; ++i) v |= uint32_t(static_cast<uint8_t>(bytes[at + i])) << (8 * i);
  return v;
}

// What the journal should hold for records `before` and `after` (whole
// USER.LST records from file offset `base`): each unit of the table that
// differs, looked at one by one.
std::multiset<SpanKey> UnitByUnit(const std::string& before, const std::string& after, int64_t base) {
  std::multiset<SpanKey> out;
  for (std::size_t r = 0; r + kUserRecSize <= before.size(); r += kUserRecSize) {
    for (const RecordField& f : UserRecFields()) {
      const std::size_t at = r + f.offset;
      const std::string b = before.substr(at, f.size), a = after.substr(at, f.size);
      const bool flag = f.kind == FieldKind::kFlag;
      if (flag ? ((Word(before, at, f.size) ^ Word(after, at, f.size)) & f.mask) == 0 : b == a) continue;
      out.insert({base + int64_t(at), flag ? f.mask : 0, b, a});
    }
  }
  return out;
}

class JournalEntriesTest : public kst_test::CommandTest {
 protected:
  // The entries of the newest command of the journal.
  std::vector<journal_format::Entry> NewestEntries() {
    const journal_format::Parsed p = journal_format::Parse(kst_test::ReadFile(Path(kJournalName)));
    if (p.commands.empty()) return {};
    const auto found = p.entries.find(p.commands.back().number);
    return found == p.entries.end() ? std::vector<journal_format::Entry>{} : found->second;
  }

  std::string UserBytes(int first, int count) {
    return kst_test::ReadFile(Path("DATA/USER.LST")).substr(std::size_t(first) * kUserRecSize,
                                                           std::size_t(count) * kUserRecSize);
  }

  // Journals the write of `after` over records first.. (of which the caller
  // says it read `before`) as one command, the write itself not made, and
  // answers the command's entries.
  std::vector<journal_format::Entry> JournaledEntries(int first, const std::string& before,
                                                      const std::string& after) {
    EXPECT_EQ(JournalBegin("t", "entries", 1), 1);
    const int fd = OpenExisting(USERLST_path, kModeReadWrite);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(JournalBeforeWriteOver(USERLST_path, fd, int64_t(first) * int64_t(kUserRecSize), before.data(),
                                     after.data(), after.size()),
              1);
    platform::files().Close(fd);
    EXPECT_EQ(JournalEnd(), 1);
    return NewestEntries();
  }

  // The same, answering the spans.
  std::multiset<SpanKey> Journaled(int first, const std::string& before, const std::string& after) {
    std::multiset<SpanKey> spans;
    for (const journal_format::Entry& e : JournaledEntries(first, before, after)) {
      for (const journal_format::Span& s : e.spans) spans.insert({s.offset, s.mask, s.before, s.after});
    }
    return spans;
  }
};

// Changed bytes anywhere in three records: one byte, runs across units and
// across a record's end, single bits of flag words, every byte of a record.
TEST_F(JournalEntriesTest, EachChangedUnitIsOneSpanWhereverItsBytesLie) {
  const int first = 2;
  const std::string before = UserBytes(first, 3);
  ASSERT_EQ(before.size(), 3 * kUserRecSize);
  std::mt19937 random(20270102);
  struct Case {
    const char* what;
    std::function<void(std::string&)> change;
  };
  const std::size_t sysstatus = offsetof(UserRec, sysstatus), ar = offsetof(UserRec, ar);
  const std::vector<Case> cases = {
      {"one byte of the handle", [](std::string& a) { a[offsetof(UserRec, name) + 3] ^= 0x20; }},
      {"the last byte of a record and the first of the next",
       [](std::string& a) {
         a[kUserRecSize - 1] ^= 1;
         a[kUserRecSize] ^= 1;
       }},
      {"two flags of one word and one of another",
       [&](std::string& a) {
         a[kUserRecSize + sysstatus] ^= 0x05;
         a[2 * kUserRecSize + ar + 1] ^= 0x80;
       }},
      {"a run over several units",
       [](std::string& a) {
         for (std::size_t i = 40; i < 300; ++i) a[kUserRecSize + i] = static_cast<char>(~a[kUserRecSize + i]);
       }},
      {"every byte of the middle record",
       [](std::string& a) {
         for (std::size_t i = 0; i < kUserRecSize; ++i) a[kUserRecSize + i] = static_cast<char>(a[kUserRecSize + i] + 1);
       }},
      {"scattered bytes",
       [&](std::string& a) {
         for (int k = 0; k < 60; ++k) a[random() % a.size()] ^= static_cast<char>(1 + random() % 255);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string after = before;
    c.change(after);
    const std::multiset<SpanKey> want = UnitByUnit(before, after, int64_t(first) * int64_t(kUserRecSize));
    ASSERT_FALSE(want.empty());
    EXPECT_EQ(Journaled(first, before, after), want);
  }
}

TEST_F(JournalEntriesTest, AWriteThatChangesNothingLeavesNoEntry) {
  const std::string before = UserBytes(2, 2);
  EXPECT_TRUE(Journaled(2, before, before).empty());
  EXPECT_TRUE(NewestEntries().empty());
}

// A write beyond the end: the bytes that were there are read from the file,
// and what it adds is kept as the file's new tail.
TEST_F(JournalEntriesTest, AWriteBeyondTheEndKeepsWhatItAdds) {
  const std::string whole = kst_test::ReadFile(Path("DATA/USER.LST"));
  const int last = static_cast<int>(whole.size() / kUserRecSize) - 1;
  std::string after = whole.substr(std::size_t(last) * kUserRecSize) + std::string(kUserRecSize, 'N');
  after[offsetof(UserRec, sl)] ^= 1;
  const std::string claimed(after.size(), 'X');  // what the caller says it read: not used past the end
  const std::vector<journal_format::Entry> entries = JournaledEntries(last, claimed, after);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].old_length, int64_t(whole.size()));
  EXPECT_EQ(entries[0].new_length, int64_t(whole.size() + kUserRecSize));
  EXPECT_EQ(entries[0].tail, std::string(kUserRecSize, 'N'));
  ASSERT_EQ(entries[0].spans.size(), 1u);
  EXPECT_EQ(entries[0].spans[0].offset, int64_t(last) * int64_t(kUserRecSize) + int64_t(offsetof(UserRec, sl)));
  EXPECT_EQ(entries[0].spans[0].before, whole.substr(std::size_t(last) * kUserRecSize + offsetof(UserRec, sl), 1));
}

// A mark of the journal (its type and command number), framed.
std::string Mark(uint8_t type, uint32_t number) {
  return journal_format::Frame(type, std::string(reinterpret_cast<const char*>(&number), 4));
}

// A pass, then what a run cut short left behind it at the journal's end,
// then a fresh start.
TEST_F(JournalEntriesTest, AStartJudgesTheJournalsEnd) {
  struct Case {
    const char* what;
    std::function<std::string(uint32_t)> left;  // appended to the journal
    bool taken_back;
  };
  const std::vector<Case> cases = {
      {"an undo killed before its first write",
       [](uint32_t n) { return Mark(journal_format::kRecUndoBegin, n); }, true},
      {"an undo killed with its last mark torn",
       [](uint32_t n) {
         return Mark(journal_format::kRecUndoBegin, n) + Mark(journal_format::kRecUndone, n).substr(0, 9);
       },
       true},
      {"a torn record after the end mark",
       [](uint32_t n) { return Mark(journal_format::kRecUndoBegin, n).substr(0, 12); }, false},
      {"an undo killed, then bytes like an end mark but for their checksum",
       [](uint32_t n) {
         std::string m = Mark(journal_format::kRecEnd, n);
         m.back() ^= 1;
         return Mark(journal_format::kRecUndoBegin, n) + m;
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string before = kst_test::ReadFile(Path("DATA/USER.LST"));
    Command(1, "`N");
    const std::string after = kst_test::ReadFile(Path("DATA/USER.LST"));
    ASSERT_NE(after, before);
    const std::vector<JournalCommand> commands = JournalList();
    ASSERT_FALSE(commands.empty());
    const std::string journal = kst_test::ReadFile(Path(kJournalName));
    kst_test::WriteFile(Path(kJournalName), journal + c.left(commands.back().number));
    files_.CloseAll();
    ResetGlobals();
    StartProgram();
    EXPECT_EQ(kst_test::ReadFile(Path("DATA/USER.LST")) == before, c.taken_back);
    EXPECT_EQ(JournalList().back().undone, c.taken_back);
    // Whatever the start found, the journal takes the next command whole.
    if (!c.taken_back) {
      JournalTakeBack report;
      ASSERT_EQ(JournalUndoNewest(&report), 1);
      EXPECT_EQ(kst_test::ReadFile(Path("DATA/USER.LST")), before);
    }
  }
}

// A size limit that drops only the oldest command: the commands kept are
// found where the copy put them, so each is undone in turn.
TEST_F(JournalEntriesTest, TheCommandsACompactionKeepsAreUndoneInTurn) {
  const int n = 2;
  auto toggle = [&] { Command(n, "#"); };
  toggle();
  const std::string after_first = UserBytes(n, 1);
  toggle();
  toggle();
  const journal_format::Parsed three = journal_format::Parse(kst_test::ReadFile(Path(kJournalName)));
  ASSERT_EQ(three.commands.size(), 3u);
  const uint64_t first_size = three.starts[1] - three.starts[0];
  const uint64_t limit = (three.valid_end - first_size) * 4 / 3 + 8;  // the copy goes down to 3/4 of it
  ASSERT_LT(limit, three.valid_end);
  processes_.env()[kJournalSizeEnv] = std::to_string(limit);
  toggle();
  processes_.env().erase(kJournalSizeEnv);
  ASSERT_EQ(JournalList().size(), 3u);
  for (int undo = 0; undo < 3; ++undo) {
    JournalTakeBack report;
    ASSERT_EQ(JournalUndoNewest(&report), 1) << undo;
    EXPECT_GT(report.restored, 0) << undo;
  }
  EXPECT_EQ(UserBytes(n, 1), after_first);
  JournalTakeBack none;
  EXPECT_EQ(JournalUndoNewest(&none), 0);
}

// A journal of an earlier version (its identities hashed as that version
// hashed them): its newest command is still undone, its accounts known.
TEST_F(JournalEntriesTest, ACommandOfAnEarlierVersionsJournalIsUndone) {
  auto earlier_hash = [](const std::string& record) {
    uint64_t h = 1469598103934665603ull;
    auto mix = [&h](const char* p, std::size_t n) {
      for (std::size_t i = 0; i < n && p[i] != 0; ++i) h = (h ^ static_cast<unsigned char>(p[i])) * 1099511628211ull;
      h = (h ^ 0xFF) * 1099511628211ull;
    };
    mix(record.data() + offsetof(UserRec, name), sizeof(UserRec::name));
    mix(record.data() + offsetof(UserRec, firston), sizeof(UserRec::firston));
    return h;
  };
  const int n = 3;
  const std::string before = UserBytes(n, 1);
  std::string after = before;
  after[offsetof(UserRec, sl)] = static_cast<char>(before[offsetof(UserRec, sl)] ^ 0x11);
  std::string whole = kst_test::ReadFile(Path("DATA/USER.LST"));
  whole.replace(std::size_t(n) * kUserRecSize, kUserRecSize, after);
  kst_test::WriteFile(Path("DATA/USER.LST"), whole);

  using namespace journal_format;
  std::string command;
  const uint32_t number = 1;
  command.append(reinterpret_cast<const char*>(&number), 4);
  command.append(8 + 8, '\0');  // time, account
  command.append("\1\0\0\0S\5\0\0\0older", 14);
  Entry e;
  e.type = kRecChange;
  e.command = number;
  e.number = 1;
  e.path = USERLST_path;
  e.old_length = e.new_length = int64_t(whole.size());
  const int64_t at = int64_t(n) * int64_t(kUserRecSize) + int64_t(offsetof(UserRec, sl));
  e.spans.push_back(Span{at, before.substr(offsetof(UserRec, sl), 1), after.substr(offsetof(UserRec, sl), 1), 0});
  e.idents.push_back(Ident{uint32_t(n), earlier_hash(before), earlier_hash(after)});
  kst_test::WriteFile(Path(kJournalName), std::string(kMagic, sizeof kMagic) + Frame(kRecCommand, command) +
                                              EncodeEntry(e) + Mark(kRecEnd, number));
  JournalTakeBack report;
  ASSERT_EQ(JournalUndoNewest(&report), 1);
  EXPECT_EQ(report.kept, 0) << testing::PrintToString(report.notes);
  EXPECT_EQ(UserBytes(n, 1), before);
}

}  // namespace
