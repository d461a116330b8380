// SPDX-License-Identifier: Apache-2.0
// The demo BBS generator: generated folders read back with the records.
// The cross-file facts are recomputed here from the raw records, apart from
// the generator's own checker, and the checker is shown to catch each fault.
// Packed fields go into the EXPECT macros by value (unary +): the macros bind
// references, and a reference to a misaligned field is undefined behaviour.
#include <gtest/gtest.h>

#include "build_paths.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include "harness.h"
#include "kstgen.h"
#include "records.h"

namespace {

namespace fs = std::filesystem;

// A generated folder and its main files, read back.
struct Board {
  // The members below are a snapshot taken by Generate. A test that edits the files in this folder
  // changes the disk alone, so code that needs the new values must read the file again.
  kst_test::TempDir dir;
  std::vector<UserRec> users;  // [0] is record 0
  std::vector<MailRec> mail;
  std::vector<VotingRec> voting;
  std::vector<FileStatusRec> attach;
  std::string store;

  std::string Path(const std::string& name) const { return dir.path() + "/" + name; }
  // Record 0 is not an account, so twelve accounts make thirteen records. If USER.LST gave no
  // records this is -1, and loops from 1 to Accounts() do not run.
  int Accounts() const { return static_cast<int>(users.size()) - 1; }
};

// Builds a board in a fresh temporary folder and reads its main files into memory. It returns a
// value, so it can use EXPECT but not ASSERT: after a failed generation it reads on, and the
// caller gets whatever could be read.
std::unique_ptr<Board> Generate(int users, uint32_t seed) {
  auto board = std::make_unique<Board>();
  std::string error;
  EXPECT_TRUE(kstgen::GenerateBbs(board->dir.path(), {users, seed}, &error)) << error;
  board->users = kstgen::ReadRecords<UserRec>(board->Path("DATA/USER.LST"));
  board->mail = kstgen::ReadRecords<MailRec>(board->Path("DATA/EMAIL.DAT"));
  board->voting = kstgen::ReadRecords<VotingRec>(board->Path("DATA/VOTING.DAT"));
  board->attach = kstgen::ReadRecords<FileStatusRec>(board->Path("DATA/ATTACH.DAT"));
  board->store = kst_test::ReadFile(board->Path("MSGS/EMAIL.DAT"));
  return board;
}

// A deleted entry stays in EMAIL.DAT as a record and is marked by its date field, so tests that
// count or follow mail have to filter with this first.
bool Live(const MailRec& m) { return m.daten != kMailDeleted; }

// Gives the file name of a text stored outside the block store: lower case and without leading
// zeros, so 0x01AF becomes "1af".
std::string Hex(uint32_t value) {
  std::ostringstream out;
  out << std::hex << value;
  return out.str();
}

// Ends each line with a newline, so an empty report becomes "". Comparing the joined text with ""
// makes a failing test print the whole report.
std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// Reads one entry of a section's allocation table. The table opens the section with two bytes per
// block, so block 3 of section 1 is at kSectionSize + 6. There is no range check: the caller must
// know that the store reaches that far.
int16_t Gat(const std::string& store, std::size_t section, int block) {
  int16_t entry = 0;
  std::memcpy(&entry, &store[section * kstgen::kSectionSize + 2 * block], sizeof entry);
  return entry;
}

// NAMES.LST as the rebuild makes it: accounts in increasing number order,
// each inserted before the first entry whose name is not below its own.
std::vector<SmallRec> RebuiltNames(const std::vector<UserRec>& users) {
  // Equal names end up with the higher account number first, because the scan stops at an equal
  // name as well as at a greater one. If accounts 4 and 9 share a name, 9 is inserted in front of
  // 4.
  std::vector<SmallRec> table;
  for (std::size_t n = 1; n < users.size(); ++n) {
    if (users[n].inact & kInactDeleted) continue;
    // Zeroing the record fixes the bytes behind the end of the name, which matters because the
    // result is compared with the file byte by byte.
    SmallRec entry{};
    SetText(entry.name, GetText(users[n].name));
    entry.number = static_cast<uint16_t>(n);
    std::size_t at = 0;
    while (at < table.size() &&
           std::strcmp(entry.name, table[at].name) > 0) {  // strcmp compares unsigned bytes
      ++at;
    }
    table.insert(table.begin() + static_cast<std::ptrdiff_t>(at), entry);
  }
  return table;
}

// Pairs of account count and seed. The sizes run from the sysop alone, where there is nobody else
// to write to, up to 2000, and the 40-account board comes with three seeds so that a rule does not
// hold by the luck of one.
const std::pair<int, uint32_t> kBoards[] = {{1, 1}, {2, 7}, {3, 3}, {12, 7}, {40, 1},
                                            {40, 2}, {40, 3}, {300, 9}, {2000, 4}};

TEST(Kstgen, GeneratedFoldersPassTheConsistencyCheck) {
  for (const auto& [users, seed] : kBoards) {
    SCOPED_TRACE(::testing::Message() << users << " accounts, seed " << seed);
    const auto board = Generate(users, seed);
    EXPECT_EQ(Joined(kstgen::CheckBbs(board->dir.path())), "");
  }
}

TEST(Kstgen, NamesListAndStatusFollowTheRebuild) {
  for (const auto& [users, seed] : kBoards) {
    SCOPED_TRACE(::testing::Message() << users << " accounts, seed " << seed);
    const auto board = Generate(users, seed);
    const std::string names = kst_test::ReadFile(board->Path("DATA/NAMES.LST"));
    const auto expected = RebuiltNames(board->users);
    // The size has to match before the memcmp below, which reads names.size() bytes from the
    // expected table too.
    ASSERT_EQ(names.size(), expected.size() * sizeof(SmallRec));
    EXPECT_EQ(std::memcmp(names.data(), expected.data(), names.size()), 0);
    const auto status = kstgen::ReadRecords<StatusRec>(board->Path("DATA/STATUS.DAT"));
    ASSERT_EQ(status.size(), 1u);
    EXPECT_EQ(+status[0].users, expected.size());
    EXPECT_EQ(+status[0].wwiv_version, 424);
  }
}

TEST(Kstgen, NamesListOfADemoBoardHasTiesAndBytesAboveZ) {
  for (uint32_t seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    const auto board = Generate(40, seed);
    const auto names = kstgen::ReadRecords<SmallRec>(board->Path("DATA/NAMES.LST"));
    bool tie = false, high = false, lower = false;
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (i > 0 && GetText(names[i].name) == GetText(names[i - 1].name)) {
        tie = true;
        // Follows from the insertion order of the rebuild: among equal names the later account
        // stands first, so numbers fall along a tie.
        EXPECT_GT(+names[i - 1].number, +names[i].number);
      }
      for (char c : GetText(names[i].name)) {
        // Goes through unsigned char because a plain char may be signed, and then a byte such as
        // 0x81 would be negative and fail the comparison.
        high = high || static_cast<unsigned char>(c) >= 0x80;
        lower = lower || std::islower(static_cast<unsigned char>(c));
      }
    }
    EXPECT_TRUE(tie);
    EXPECT_TRUE(high);
    EXPECT_TRUE(lower);
  }
}

TEST(Kstgen, WaitingCountsTheLiveMailOfThisSystem) {
  for (const auto& [users, seed] : kBoards) {
    SCOPED_TRACE(::testing::Message() << users << " accounts, seed " << seed);
    const auto board = Generate(users, seed);
    // Sized by records rather than accounts, so an account number is used directly as the index
    // and slot 0 stays unused.
    std::vector<int> waiting(board->users.size(), 0);
    for (const MailRec& m : board->mail) {
      // Mail with a non-zero tosys goes to another system. Its touser is a number over there and
      // must not be counted for the local account with the same number.
      if (!Live(m) || m.tosys != 0) continue;
      // These two limits are ASSERTs because the number indexes the waiting vector two lines
      // further on.
      ASSERT_GE(+m.touser, 1);
      ASSERT_LE(+m.touser, board->Accounts());
      ++waiting[m.touser];
    }
    for (int n = 1; n <= board->Accounts(); ++n) EXPECT_EQ(board->users[n].waiting, waiting[n]) << n;
  }
}

TEST(Kstgen, VoteCountsAreTheAccountsChoosingEachAnswer) {
  for (const auto& [users, seed] : kBoards) {
    SCOPED_TRACE(::testing::Message() << users << " accounts, seed " << seed);
    const auto board = Generate(users, seed);
    std::map<std::pair<int, int>, int> chosen;
    for (int n = 1; n <= board->Accounts(); ++n) {
      for (int q = 0; q < kVotingQuestions; ++q) {
        // A vote of 0 means the account has not voted on the question. Answers count from 1, so
        // answer a is found in responses[a - 1] further down.
        if (const int a = board->users[n].votes[q]) {
          // Has to come before the next line, which uses q as an index into the questions read
          // from the file.
          ASSERT_LT(q, static_cast<int>(board->voting.size()));
          ASSERT_LE(a, board->voting[q].numanswers);
          ++chosen[std::make_pair(q, a)];
        }
      }
    }
    for (std::size_t q = 0; q < board->voting.size(); ++q) {
      // Runs over every answer slot of the record, not just the first numanswers. A slot nobody
      // chose is missing from the map, reads as 0 there, and so must hold 0 in the file.
      for (int a = 1; a <= kVotingAnswers; ++a) {
        const int count = chosen[std::make_pair(static_cast<int>(q), a)];
        EXPECT_EQ(+board->voting[q].responses[a - 1].numresponses, count)
            << "question " << q << " answer " << a;
      }
    }
  }
}

TEST(Kstgen, EveryTextIsStoredWhereItsEntrySays) {
  std::vector<std::pair<int, uint32_t>> boards(std::begin(kBoards), std::end(kBoards));
  boards.emplace_back(5000, 6);  // a store of two sections
  std::size_t sections = 0;
  for (const auto& [users, seed] : boards) {
    SCOPED_TRACE(::testing::Message() << users << " accounts, seed " << seed);
    const auto board = Generate(users, seed);
    const std::string& store = board->store;
    // Records which text claimed a block. The key needs the section as well, since block numbers
    // start again in each section.
    std::map<std::pair<std::size_t, int>, uint32_t> owner;  // (section, block) -> text
    std::map<uint32_t, std::vector<const MailRec*>> shared;
    for (const MailRec& m : board->mail) {
      if (!Live(m)) continue;
      if (m.msg.storage_type != kStorageBlocks) {
        // What is not in the block store must be a file of its own, in MSGS or in MSGS/EMAIL
        // depending on the type, named by stored_as in hexadecimal.
        ASSERT_TRUE(m.msg.storage_type == kStorageFile || m.msg.storage_type == kStorageSubdirFile);
        const std::string folder = m.msg.storage_type == kStorageFile ? "MSGS/" : "MSGS/EMAIL/";
        EXPECT_TRUE(fs::is_regular_file(board->Path(folder + Hex(m.msg.stored_as))))
            << folder << Hex(m.msg.stored_as);
        continue;
      }
      shared[m.msg.stored_as].push_back(&m);
      // Several entries may point at one text. Walking its chain a second time would find the
      // blocks already claimed and report them as used twice.
      if (shared[m.msg.stored_as].size() > 1) continue;  // walked already
      // stored_as packs the section and the first block into one number, 2048 blocks to a section:
      // 2053 is block 5 of section 1.
      const std::size_t section = m.msg.stored_as / 2048;
      sections = std::max(sections, section + 1);
      int block = static_cast<int>(m.msg.stored_as % 2048);
      ASSERT_GE(block, 1);
      // The store must reach to the end of this section's table before Gat reads from it. For
      // section 1 that is 2 * 4096 + 2048 * 512 = 1056768 bytes: one whole section of 1052672 and
      // the next 4096-byte table.
      ASSERT_LE((section + 1) * 4096 + section * 2048 * 512, store.size());
      // Follows the chain from block to block. It cannot run for ever: a link back to an earlier
      // block makes the emplace fail, and the ASSERT leaves the test.
      for (;;) {
        ASSERT_NE(Gat(store, section, block), 0) << "free block " << block << " in a chain";
        ASSERT_TRUE(owner.emplace(std::make_pair(section, block), m.msg.stored_as).second)
            << "block " << block << " of section " << section << " used twice";
        // The 512 bytes of the block itself must lie inside the store. Block 5 of section 0 ends
        // at 4096 + 6 * 512 = 7168. The last section may therefore be shorter than a full one, as
        // long as its used blocks are there.
        ASSERT_LE(section * 1052672 + 4096 + (block + 1) * 512u, store.size());
        const int next = Gat(store, section, block);
        // A link from 1 to 2047 names the next block of the same section; another non-zero value
        // marks the last block. The end block is in use too, so it was claimed before this test.
        if (next < 1 || next > 2047) break;
        block = next;
      }
    }
    for (const auto& [text, entries] : shared) {
      if (entries.size() < 2) continue;
      // Each of the entries sharing a text must carry the bit, not just the later ones.
      for (const MailRec* m : entries) EXPECT_EQ(m->status & kMailStatusShared, 1) << text;
    }
    std::size_t used = 0;
    // Counts the non-zero table entries of every section. The walk above showed that each claimed
    // block is non-zero, so equal totals mean that no block is marked in use without belonging to
    // a live text.
    for (std::size_t s = 0; s * 1052672 < store.size(); ++s) {
      for (int b = 0; b < 2048; ++b) used += Gat(store, s, b) != 0;
    }
    EXPECT_EQ(used, owner.size()) << "blocks in use outside any text";
  }
  // Makes sure the large board did reach a second section; otherwise the section arithmetic above
  // would have been tried with section 0 alone.
  EXPECT_GE(sections, 2u);
}

TEST(Kstgen, TextFileNamesAreLowerCaseHexadecimal) {
  const auto board = Generate(300, 2);
  int files = 0;
  for (const char* folder : {"MSGS", "MSGS/EMAIL"}) {
    for (const auto& entry : fs::directory_iterator(board->Path(folder))) {
      // EMAIL.DAT in MSGS is the block store, not a text file. Subfolders such as MSGS/EMAIL are
      // skipped here and get their own turn in the outer loop.
      if (!entry.is_regular_file() || entry.path().filename() == "EMAIL.DAT") continue;
      const std::string name = entry.path().filename().string();
      EXPECT_EQ(name.find_first_not_of("0123456789abcdef"), std::string::npos) << name;
      // A padded name such as "01af" would not be found by code that forms the name with plain
      // hexadecimal output, as Hex does.
      EXPECT_NE(name[0], '0') << name;
      ++files;
    }
  }
  EXPECT_GT(files, 10);
}

TEST(Kstgen, AttachmentsExistWithTheirSizes) {
  for (const auto& [users, seed] : kBoards) {
    SCOPED_TRACE(::testing::Message() << users << " accounts, seed " << seed);
    const auto board = Generate(users, seed);
    int live = 0;
    for (const FileStatusRec& a : board->attach) {
      const std::string path = board->Path("GFILES/ATTACH/" + GetText(a.filename));
      if (a.id == 0) {  // a removed entry: its file went with it
        EXPECT_FALSE(fs::exists(path)) << path;
        continue;
      }
      ++live;
      ASSERT_TRUE(fs::is_regular_file(path)) << path;
      EXPECT_EQ(fs::file_size(path), +a.numbytes) << path;
      // Reads the owner as an unsigned 16-bit number, so that an account number above 32767 does
      // not turn negative and slip under the limit on the next line.
      const int owner = static_cast<uint16_t>(a.user);
      ASSERT_LE(owner, board->Accounts());
      EXPECT_FALSE(IsDeleted(board->users[owner]));
    }
    EXPECT_GE(live, 1);
    // A board with two or more entries must show a removed one as well, so that both branches
    // above have data. With a single entry, that one has to be live.
    if (board->attach.size() >= 2) {
      EXPECT_LT(live, static_cast<int>(board->attach.size()));
    }
  }
}

// What a demo board of 40 accounts shows whatever the seed.
TEST(Kstgen, DemoAccountsLookReal) {
  for (uint32_t seed : {1u, 2u, 3u, 4u}) {
    SCOPED_TRACE(seed);
    const auto board = Generate(40, seed);
    int deleted = 0, upper_handles = 0, odd_phones = 0, macros = 0, qwk = 0, votes = 0;
    int forwarded = 0, remote = 0, closed = 0;
    std::set<int> years;
    std::map<std::string, int> realnames, streets, phones;
    for (int n = 1; n <= board->Accounts(); ++n) {
      const UserRec& u = board->users[n];
      const std::string handle = GetText(u.name), real = GetText(u.realname);
      ASSERT_FALSE(handle.empty());
      deleted += IsDeleted(u);
      // CP437 bytes are negative chars: the <cctype> tests take them as unsigned.
      const auto lower = [](char c) { return std::islower(static_cast<unsigned char>(c)) != 0; };
      // Counts handles without a lower-case letter. Digits and punctuation do not speak against a
      // handle, so "AGENT 99" counts.
      upper_handles += std::none_of(handle.begin(), handle.end(), lower);
      EXPECT_TRUE(std::any_of(real.begin(), real.end(), lower)) << real;
      // An empty name fails here without reading out of bounds: index 0 of an empty const string
      // is the terminating null, which is not upper case.
      EXPECT_TRUE(std::isupper(static_cast<unsigned char>(real[0]))) << real;
      const std::string phone = GetText(u.phone);
      // The usual form is twelve characters with dashes at positions 3 and 7, as in 000-000-0000.
      // Anything else counts as odd, and a demo board must have at least one.
      odd_phones += !(phone.size() == 12 && phone[3] == '-' && phone[7] == '-');
      macros += u.macros[0][0] != '\0';
      qwk += u.qwk_bits != 0;
      votes += std::any_of(std::begin(u.votes), std::end(u.votes), [](uint8_t v) { return v != 0; });
      EXPECT_EQ(GetText(u.laston), kstgen::TextDate(u.daten)) << n;
      // Times are in seconds, so the last call may be at most ten hours into the generator's fixed
      // today.
      EXPECT_LE(+u.daten, kstgen::kToday + 10 * 3600u);
      // A rough year number: seconds divided by the length of an average year and cut to a whole
      // number. It is good enough to count how many different years occur.
      years.insert(static_cast<int>(u.daten / (365.25 * 86400)));
      // The closed mark is itself a value of forwardusr, so it must be tested before the other
      // cases. Otherwise a closed mailbox would be taken for a forward and its mark for an account
      // number.
      if (u.forwardusr == kForwardClosed) {
        ++closed;
      } else if (u.forwardusr != 0 && u.forwardsys != 0) {
        ++remote;
      } else if (u.forwardusr != 0) {
        ++forwarded;
        // A local forward must lead to an existing account that is neither deleted nor the account
        // itself. The range is asserted first because the number is an index on the next line.
        ASSERT_LE(+u.forwardusr, board->Accounts());
        EXPECT_FALSE(IsDeleted(board->users[u.forwardusr]));
        EXPECT_NE(+u.forwardusr, n);
      }
      // Only live accounts are counted, so a repeated name, address or phone below means two
      // people who are both on the board, not one who shares it with a deleted account.
      if (!IsDeleted(u)) {
        ++realnames[real];
        ++streets[GetText(u.street) + GetText(u.city)];
        ++phones[phone];
      }
      if (n == 1) {
        EXPECT_EQ(u.sl, 255);
        EXPECT_FALSE(IsDeleted(u));
      }
    }
    // True when some value was counted at least twice, that is, when two live accounts have it in
    // common.
    auto shared = [](const std::map<std::string, int>& counts) {
      return std::any_of(counts.begin(), counts.end(), [](const auto& kv) { return kv.second > 1; });
    };
    EXPECT_GE(deleted, 1);
    EXPECT_LT(deleted, 15);
    EXPECT_GE(upper_handles, 32);
    EXPECT_GE(odd_phones, 1);
    EXPECT_GE(macros, 1);
    EXPECT_GE(qwk, 1);
    EXPECT_GE(votes, 1);
    EXPECT_GE(forwarded, 1);
    EXPECT_GE(remote, 1);
    EXPECT_GE(closed, 1);
    EXPECT_GE(years.size(), 5u);
    EXPECT_TRUE(shared(realnames));
    EXPECT_TRUE(shared(streets));
    EXPECT_TRUE(shared(phones));
  }
}

TEST(Kstgen, DemoMailHasEveryKindOfEntry) {
  for (const auto& [users, seed] : kBoards) {
    SCOPED_TRACE(::testing::Message() << users << " accounts, seed " << seed);
    const auto board = Generate(users, seed);
    std::set<int> types;
    std::map<uint32_t, int> shared_blocks;
    int deleted = 0, outgoing = 0;
    for (const MailRec& m : board->mail) {
      if (!Live(m)) {
        ++deleted;
        // Deleting blanks the addressee and the storage type and puts the deleted mark into
        // stored_as too, so a stale entry cannot lead to a text that now belongs to other mail.
        EXPECT_EQ(+m.touser, 0);
        EXPECT_EQ(+m.tosys, 0);
        EXPECT_EQ(+m.msg.storage_type, 0);
        EXPECT_EQ(+m.msg.stored_as, kMailDeleted);
        continue;
      }
      types.insert(m.msg.storage_type);
      outgoing += m.tosys != 0;
      // Counts live entries per shared text in the block store. The check at the end wants a text
      // with two or more entries, since the bit on a lone entry would not show any sharing.
      if ((m.status & kMailStatusShared) && m.msg.storage_type == kStorageBlocks) {
        ++shared_blocks[m.msg.stored_as];
      }
    }
    EXPECT_EQ(types, (std::set<int>{0, 1, 2}));
    EXPECT_GE(deleted, 1);
    EXPECT_GE(outgoing, 1);
    EXPECT_TRUE(std::any_of(shared_blocks.begin(), shared_blocks.end(),
                            [](const auto& kv) { return kv.second >= 2; }));
  }
}

TEST(Kstgen, DeletedAccountsOwnNothing) {
  const auto board = Generate(300, 5);
  const auto smw = kstgen::ReadRecords<ShortMsgRec>(board->Path("DATA/SMW.DAT"));
  const auto address = kstgen::ReadRecords<AddressRec>(board->Path("DATA/ADDRESS.DAT"));
  int deleted = 0;
  for (int n = 1; n <= board->Accounts(); ++n) {
    const UserRec& u = board->users[n];
    if (!IsDeleted(u)) continue;
    ++deleted;
    EXPECT_EQ(u.waiting, 0);
    EXPECT_TRUE(std::all_of(std::begin(u.votes), std::end(u.votes), [](uint8_t v) { return v == 0; }));
    for (const MailRec& m : board->mail) {
      if (!Live(m)) continue;
      // The system number is part of the condition: the same user number on another system is a
      // different person and may still appear in the mail.
      EXPECT_FALSE(m.tosys == 0 && m.touser == n);
      EXPECT_FALSE(m.fromsys == 0 && m.fromuser == n);
    }
    for (const ShortMsgRec& s : smw) EXPECT_NE(+s.touser, n);
    for (const FileStatusRec& a : board->attach) EXPECT_NE(+a.user, n);
    // Starts at 1 because record 0 of ADDRESS.DAT is not an address entry to compare.
    for (std::size_t i = 1; i < address.size(); ++i) EXPECT_NE(+address[i].usernumber, n);
    const std::string number = std::to_string(n);
    EXPECT_FALSE(fs::exists(board->Path("DATA/" + number + ".CHT")));
    EXPECT_FALSE(fs::exists(board->Path("GFILES/" + number + ".CFL")));
    EXPECT_FALSE(fs::exists(board->Path("GFILES/ADDRESS/" + number + ".ADR")));
  }
  // Without this the loop could pass by finding no deleted account to look at.
  EXPECT_GT(deleted, 5);
}

TEST(Kstgen, ConfigNamesRelativeFoldersAndTheRecordLength) {
  const auto board = Generate(12, 7);
  const auto config = kstgen::ReadRecords<ConfigRec>(board->Path("CONFIG.DAT"));
  ASSERT_EQ(config.size(), 1u);
  const ConfigRec& c = config[0];
  EXPECT_EQ(+c.userreclen, 1024);
  EXPECT_EQ(GetText(c.datadir), "DATA\\");
  EXPECT_EQ(GetText(c.gfilesdir), "GFILES\\");
  EXPECT_EQ(GetText(c.msgsdir), "MSGS\\");
  EXPECT_EQ(GetText(c.sysopname), GetText(board->users[1].name));
  EXPECT_GT(+c.qscn_len, 0);
  // Thirteen records for twelve accounts, as record 0 takes a full slot in both files: 13 * 1024 =
  // 13312 bytes here, and 13 blocks of qscn_len in USER.QSC.
  EXPECT_EQ(fs::file_size(board->Path("DATA/USER.LST")), 13u * 1024);
  EXPECT_EQ(fs::file_size(board->Path("DATA/USER.QSC")), 13u * c.qscn_len);
  EXPECT_EQ(std::string(c.arcs[0].extension), "ZIP");
  for (const char* folder : {"DATA", "GFILES", "GFILES/ATTACH", "GFILES/ADDRESS", "MSGS", "MSGS/EMAIL"}) {
    EXPECT_TRUE(fs::is_directory(board->Path(folder))) << folder;
  }
  for (const char* file : {"LANGUAGE.DAT", "NEXTERN.DAT", "SMW.DAT", "ADDRESS.DAT", "ATTACH.DAT"}) {
    EXPECT_GT(fs::file_size(board->Path(std::string("DATA/") + file)), 0u) << file;
  }
  const auto languages = kstgen::ReadRecords<LanguageRec>(board->Path("DATA/LANGUAGE.DAT"));
  ASSERT_GE(languages.size(), 2u);
  EXPECT_EQ(GetText(languages[0].name), "English");
  const auto protocols = kstgen::ReadRecords<NewExternalRec>(board->Path("DATA/NEXTERN.DAT"));
  for (int n = 1; n <= board->Accounts(); ++n) {
    // Protocol numbers up to 5 are valid without NEXTERN.DAT, and each record in that file allows
    // one more: with two records the highest is 7.
    EXPECT_LE(board->users[n].defprot, 5 + protocols.size()) << n;
    EXPECT_LT(board->users[n].language, languages.size()) << n;
  }
}

TEST(Kstgen, KstIniIsRevision615WithItsValueLinesInOrder) {
  const auto board = Generate(1, 1);
  std::istringstream ini(kst_test::ReadFile(board->Path("KST.INI")));
  std::string line;
  std::getline(ini, line);
  EXPECT_EQ(line, "615");
  std::vector<std::string> values;
  // Set while a comment line waits for its value line. Comments and values must take turns, so two
  // comments in a row fail, and so does a value without a comment before it.
  bool comment = false;
  while (std::getline(ini, line)) {
    if (!line.empty() && line[0] == ';') {
      EXPECT_FALSE(comment) << "two comment lines in a row";
      comment = true;
      continue;
    }
    EXPECT_TRUE(comment) << "a value line without its comment: " << line;
    comment = false;
    values.push_back(line);
  }
  // The order matters as much as the values, because value lines are told apart by position and
  // not by a key.
  EXPECT_EQ(values, (std::vector<std::string>{"NO", "YES", "YES", "YES", "YES", "24", "80", "10", "0",
                                              "45", "YES", "NO", "Q.EXE", "YES", "YES"}));
  const std::string ct = kst_test::ReadFile(board->Path("KST.CT"));
  ASSERT_FALSE(ct.empty());
  EXPECT_EQ(ct.back(), '\n');
  std::istringstream types(ct);
  int lines = 0;
  while (std::getline(types, line)) {
    ++lines;
    EXPECT_LE(line.size(), 15u) << line;
  }
  EXPECT_GE(lines, 10);
  EXPECT_LE(lines, 50);
}

TEST(Kstgen, CopiesTheProgramFilesTheBuildHasMade) {
  const auto board = Generate(1, 1);
  const std::pair<std::string, std::string> files[] = {
      {KST_BUILD_DIR "/KESTREL2.DAT", "KESTREL2.DAT"},
      {KST_SOURCE_DIR "/data/KSTDOC.CLR", "KSTDOC.CLR"},
      {KST_SOURCE_DIR "/data/SL.LST", "SL.LST"},
      {KST_SOURCE_DIR "/data/DSL.LST", "DSL.LST"},
      {KST_SOURCE_DIR "/data/EXEMPT.LST", "EXEMPT.LST"},
      {KST_SOURCE_DIR "/data/AR.LST", "AR.LST"},
      {KST_SOURCE_DIR "/data/DAR.LST", "DAR.LST"},
      {KST_SOURCE_DIR "/data/RESTRICT.LST", "RESTRICT.LST"},
  };
  for (const auto& [from, name] : files) {
    // The expectation follows what is on disk at run time: a source file that has not been built
    // or supplied must be left out of the board, not written empty.
    if (fs::exists(from)) {
      EXPECT_EQ(kst_test::ReadFile(board->Path(name)), kst_test::ReadFile(from)) << name;
    } else {
      EXPECT_FALSE(fs::exists(board->Path(name))) << name;
    }
  }
  // There is no else branch as for the files above, because a board has a KST.CT in any case; the
  // copy is compared when the data folder supplies one.
  if (fs::exists(KST_SOURCE_DIR "/data/KST.CT")) {
    EXPECT_EQ(kst_test::ReadFile(board->Path("KST.CT")), kst_test::ReadFile(KST_SOURCE_DIR "/data/KST.CT"));
  }
}

// An installed generator takes the program files from the install's data
// folder instead of the build's.
TEST(Kstgen, CopiesTheProgramFilesFromAGivenDataFolder) {
  kst_test::TempDir share;
  const char* names[] = {"KESTREL2.DAT", "KSTDOC.CLR", "KST.CT", "SL.LST", "DSL.LST",
                         "EXEMPT.LST", "AR.LST", "DAR.LST", "RESTRICT.LST"};
  // Each file's content names its origin, so a copy taken from the build or source tree by mistake
  // would differ.
  for (const char* name : names) kst_test::WriteFile(share.path() + "/" + name, std::string("from share: ") + name);
  kst_test::TempDir dir;
  std::string error;
  ASSERT_TRUE(kstgen::GenerateBbs(dir.path() + "/bbs", {3, 1}, share.path(), &error)) << error;
  for (const char* name : names) {
    EXPECT_EQ(kst_test::ReadFile(dir.path() + "/bbs/" + name), std::string("from share: ") + name);
  }
}

TEST(Kstgen, OneAccountBoardIsTheSysopAlone) {
  const auto board = Generate(1, 11);
  ASSERT_EQ(board->Accounts(), 1);
  EXPECT_FALSE(IsDeleted(board->users[1]));
  const auto names = kstgen::ReadRecords<SmallRec>(board->Path("DATA/NAMES.LST"));
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(+names[0].number, 1);
  EXPECT_EQ(GetText(names[0].name), GetText(board->users[1].name));
  // Even with nobody else on the board the sysop has mail waiting.
  EXPECT_GE(board->users[1].waiting, 3);
}

// Compares paths relative to each root, since the two temporary folders have different names. The
// name sets are compared first, so a file present on one side alone is reported before contents
// are read.
void ExpectSameTree(const std::string& a, const std::string& b) {
  std::set<std::string> names_a, names_b;
  for (const auto& e : fs::recursive_directory_iterator(a)) names_a.insert(fs::relative(e.path(), a).string());
  for (const auto& e : fs::recursive_directory_iterator(b)) names_b.insert(fs::relative(e.path(), b).string());
  ASSERT_EQ(names_a, names_b);
  for (const std::string& name : names_a) {
    if (fs::is_regular_file(a + "/" + name)) {
      EXPECT_EQ(kst_test::ReadFile(a + "/" + name), kst_test::ReadFile(b + "/" + name)) << name;
    }
  }
}

TEST(Kstgen, SameSeedGivesTheSameBytesAnotherSeedOthers) {
  const auto first = Generate(40, 5);
  const auto again = Generate(40, 5);
  ExpectSameTree(first->dir.path(), again->dir.path());
  const auto other = Generate(40, 6);
  // These files must differ between seeds. Others may well be equal, such as the copied program
  // files, so the whole trees are not expected to differ everywhere.
  for (const char* file : {"DATA/USER.LST", "DATA/EMAIL.DAT", "MSGS/EMAIL.DAT", "DATA/USER.QSC"}) {
    EXPECT_NE(kst_test::ReadFile(first->Path(file)), kst_test::ReadFile(other->Path(file))) << file;
  }
}

TEST(Kstgen, RefusesAccountCountsOutsideOneTo65535) {
  kst_test::TempDir dir;
  // The values just outside both ends of the range, and a negative one. Account numbers are kept
  // in 16 bits, where 65536 would wrap to 0.
  for (int users : {0, -1, 65536}) {
    SCOPED_TRACE(users);
    std::string error;
    EXPECT_FALSE(kstgen::GenerateBbs(dir.path() + "/bbs", {users, 1}, &error));
    EXPECT_NE(error.find("1 to 65535"), std::string::npos) << error;
    // The refusal must come before the folder is made, so a bad count leaves nothing behind.
    EXPECT_FALSE(fs::exists(dir.path() + "/bbs"));
  }
}

TEST(Kstgen, NeverWritesIntoAFolderThatHoldsFiles) {
  kst_test::TempDir dir;
  kst_test::WriteFile(dir.path() + "/USER.LST", "precious");
  std::string error;
  EXPECT_FALSE(kstgen::GenerateBbs(dir.path(), {}, &error));
  EXPECT_NE(error.find("not empty"), std::string::npos) << error;
  EXPECT_EQ(kst_test::ReadFile(dir.path() + "/USER.LST"), "precious");
  // The one entry is the file written above, so the refused run added nothing beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(Kstgen, MakesTheFolderItIsGiven) {
  kst_test::TempDir dir;
  std::string error;
  // Neither "new" nor "bbs" exists yet, so the generator has to make the parent folder too.
  ASSERT_TRUE(kstgen::GenerateBbs(dir.path() + "/new/bbs", {3, 1}, &error)) << error;
  EXPECT_EQ(Joined(kstgen::CheckBbs(dir.path() + "/new/bbs")), "");
}

// ---------------------------------------------------------------------------
// The checker finds each kind of fault.

template <typename T>
void Patch(const std::string& path, std::size_t index, const std::function<void(T&)>& change) {
  // Changes one record of a file in place by reading the file, copying the record out, changing it
  // and writing everything back. The record type must be named at the call, as it cannot be
  // deduced from a lambda. An index past the end fails the test and leaves the file as it was.
  std::string bytes = kst_test::ReadFile(path);
  ASSERT_LE((index + 1) * sizeof(T), bytes.size()) << path;
  T record;
  std::memcpy(&record, &bytes[index * sizeof(T)], sizeof record);
  change(record);
  std::memcpy(&bytes[index * sizeof(T)], &record, sizeof record);
  kst_test::WriteFile(path, bytes);
}

// Returns the index of the first live entry that fits, which is also its record number in
// EMAIL.DAT and so can go to Patch. When none fits, the test is marked failed and 0 is returned to
// let the caller go on.
std::size_t FirstMail(const Board& b, const std::function<bool(const MailRec&)>& wanted) {
  for (std::size_t i = 0; i < b.mail.size(); ++i) {
    if (Live(b.mail[i]) && wanted(b.mail[i])) return i;
  }
  ADD_FAILURE() << "no such mail entry";
  return 0;
}

void SetGat(const Board& b, uint32_t stored_as, int block, int16_t value) {
  // Starts from the store as Generate read it, not from the file. A second call on the same board
  // would therefore undo the first; a fault that needs two changed entries has to make them in one
  // copy.
  std::string store = b.store;
  // stored_as is used for its section alone; the block is passed separately so that a link in the
  // middle of a chain can be set.
  const std::size_t at = (stored_as / 2048) * kstgen::kSectionSize + 2 * block;
  std::memcpy(&store[at], &value, sizeof value);
  kst_test::WriteFile(b.Path("MSGS/EMAIL.DAT"), store);
}

// One change to a generated board and the text expected from the checker. make edits the files on
// disk and leaves the Board's vectors alone. For kFaults, reported is a part of the report; for
// kAccepted it is the whole of it.
struct Fault {
  const char* what;
  std::function<void(Board&)> make;
  const char* reported;
};

const Fault kFaults[] = {
    {"NAMES.LST out of order",
     [](Board& b) {
       const std::string path = b.Path("DATA/NAMES.LST");
       std::string names = kst_test::ReadFile(path);
       // Exchanges the first two 33-byte entries, so the list keeps the same accounts and is wrong
       // in order alone.
       std::swap_ranges(names.begin(), names.begin() + 33, names.begin() + 33);
       kst_test::WriteFile(path, names);
     },
     "NAMES.LST entry 0"},
    {"STATUS.DAT users off by one",
     [](Board& b) { Patch<StatusRec>(b.Path("DATA/STATUS.DAT"), 0, [](StatusRec& s) { ++s.users; }); },
     "STATUS.DAT users"},
    {"a deleted account in NAMES.LST",
     [](Board& b) {
       // Marks the account in USER.LST and leaves NAMES.LST as it was, so the list still holds a
       // name the rebuild would drop.
       Patch<UserRec>(b.Path("DATA/USER.LST"), 1, [](UserRec& u) { u.inact |= kInactDeleted; });
     },
     "NAMES.LST has"},
    {"waiting off by one",
     [](Board& b) { Patch<UserRec>(b.Path("DATA/USER.LST"), 2, [](UserRec& u) { ++u.waiting; }); },
     "account 2 has waiting"},
    {"a vote not counted",
     [](Board& b) {
       // Record 1 and responses[1] are reported as question 1 answer 2: questions count from 0,
       // answers from 1.
       Patch<VotingRec>(b.Path("DATA/VOTING.DAT"), 1,
                        [](VotingRec& v) { ++v.responses[1].numresponses; });
     },
     "VOTING.DAT question 1 answer 2"},
    {"a chain through a free block",
     [](Board& b) {
       const MailRec& m = b.mail[FirstMail(b, [](const MailRec& m) { return m.msg.storage_type == 2; })];
       // Frees the first block of the chain while the mail entry still points at it.
       SetGat(b, m.msg.stored_as, m.msg.stored_as % 2048, 0);
     },
     "runs through free block"},
    {"two texts sharing a block",
     [](Board& b) {
       const MailRec& first = b.mail[FirstMail(b, [](const MailRec& m) { return m.msg.storage_type == 2; })];
       const uint32_t a = first.msg.stored_as;
       // The second text must lie in the same section as the first, because a link holds a block
       // number without a section and cannot lead into another one.
       const MailRec& second = b.mail[FirstMail(b, [a](const MailRec& m) {
         return m.msg.storage_type == 2 && m.msg.stored_as != a && m.msg.stored_as / 2048 == a / 2048;
       })];
       int last = static_cast<int>(a % 2048);
       while (Gat(b.store, a / 2048, last) >= 1 && Gat(b.store, a / 2048, last) <= 2047) {
         last = Gat(b.store, a / 2048, last);
       }
       // Links the end of the first text to the start of the second. If the first runs 5, 6 and
       // the second starts at 9, entry 6 becomes 9, and block 9 then belongs to both.
       SetGat(b, a, last, static_cast<int16_t>(second.msg.stored_as % 2048));
     },
     "meets block"},
    {"a deleted account keeping its chat file",
     [](Board& b) {
       for (int n = 2; n <= b.Accounts(); ++n) {
         if (IsDeleted(b.users[n])) {
           kst_test::WriteFile(b.Path("DATA/" + std::to_string(n) + ".CHT"), "chat\r\n");
           return;
         }
       }
       ADD_FAILURE() << "no deleted account";
     },
     "still has add-on files"},
    {"a block in use outside any text",
     [](Board& b) { SetGat(b, 0, 2047, -1); },
     "block 2047 of section 0 is in use outside any text"},
    {"a missing type-0 text",
     [](Board& b) {
       const MailRec& m = b.mail[FirstMail(b, [](const MailRec& m) { return m.msg.storage_type == 0; })];
       fs::remove(b.Path("MSGS/" + Hex(m.msg.stored_as)));
     },
     "is missing in MSGS"},
    {"a type-1 text named in upper case",
     [](Board& b) {
       // A name with a letter in it, so that only its case is wrong.
       const MailRec& m = b.mail[FirstMail(b, [](const MailRec& m) {
         return m.msg.storage_type == 1 && Hex(m.msg.stored_as).find_first_of("abcdef") != std::string::npos;
       })];
       std::string name = Hex(m.msg.stored_as);
       std::transform(name.begin(), name.end(), name.begin(), ::toupper);
       fs::rename(b.Path("MSGS/EMAIL/" + Hex(m.msg.stored_as)), b.Path("MSGS/EMAIL/" + name));
     },
     "is missing in MSGS\\EMAIL"},
    {"mail to a deleted account",
     [](Board& b) {
       // Picks local mail for somebody other than the sysop, then deletes that addressee while the
       // mail stays live. touser serves as the record index because record 0 is kept in USER.LST.
       const MailRec& m = b.mail[FirstMail(b, [](const MailRec& m) { return m.tosys == 0 && m.touser != 1; })];
       Patch<UserRec>(b.Path("DATA/USER.LST"), m.touser, [](UserRec& u) { u.inact |= kInactDeleted; });
     },
     "is addressed to deleted account"},
    {"an attachment of another size",
     [](Board& b) {
       for (const FileStatusRec& a : b.attach) {
         if (a.id != 0) {
           const std::string path = b.Path("GFILES/ATTACH/" + GetText(a.filename));
           kst_test::WriteFile(path, kst_test::ReadFile(path) + "x");
           return;
         }
       }
     },
     "bytes long"},
    {"a KST.INI value line out of its place",
     [](Board& b) {
       std::string ini = kst_test::ReadFile(b.Path("KST.INI"));
       const std::string first = ";EXACT_PHONE\nNO\n";
       // The search must succeed before the replace, which throws when given npos as its position.
       ASSERT_NE(ini.find(first), std::string::npos);
       ini.replace(ini.find(first), first.size(), ";EXACT_PHONE\nQ.EXE\n");
       kst_test::WriteFile(b.Path("KST.INI"), ini);
     },
     "KST.INI value line 1 (Q.EXE) is not YES or NO"},
    {"a shared text without its bit",
     [](Board& b) {
       const std::size_t i = FirstMail(b, [](const MailRec& m) { return m.status & kMailStatusShared; });
       // Clears the bit on one entry while the others still point at the same text, so the sharing
       // itself remains.
       Patch<MailRec>(b.Path("DATA/EMAIL.DAT"), i, [](MailRec& m) { m.status = 0; });
     },
     "shares its text without status bit 0"},
    {"a missing attachment",
     [](Board& b) {
       for (const FileStatusRec& a : b.attach) {
         if (a.id != 0) {
           fs::remove(b.Path("GFILES/ATTACH/" + GetText(a.filename)));
           return;
         }
       }
     },
     "the file is missing in GFILES\\ATTACH"},
    {"a short message bit without messages",
     [](Board& b) {
       const auto smw = kstgen::ReadRecords<ShortMsgRec>(b.Path("DATA/SMW.DAT"));
       // Takes the bit from an account that SMW.DAT still holds a message for, so the two files
       // disagree.
       Patch<UserRec>(b.Path("DATA/USER.LST"), smw[0].touser,
                      [](UserRec& u) { u.sysstatus &= ~kSysstatusSmw; });
     },
     "short-message bit"},
    {"USER.QSC a block short",
     [](Board& b) {
       const std::string path = b.Path("DATA/USER.QSC");
       fs::resize_file(path, fs::file_size(path) - kstgen::kQscnLen);
     },
     "USER.QSC"},
    {"KST.INI of another revision",
     [](Board& b) { kst_test::WriteFile(b.Path("KST.INI"), "514\n"); },
     "KST.INI is missing or not of revision 615"},
    {"CONFIG.DAT naming a folder that is missing",
     [](Board& b) { fs::rename(b.Path("MSGS"), b.Path("MAIL")); },
     "CONFIG.DAT names MSGS\\"},
};

TEST(KstgenCheck, FindsEachKindOfFault) {
  for (const Fault& fault : kFaults) {
    SCOPED_TRACE(fault.what);
    auto board = Generate(40, 1);
    // Each fault gets a new board that must pass first, so what the second report says comes from
    // the fault and not from the generator.
    ASSERT_EQ(Joined(kstgen::CheckBbs(board->dir.path())), "");
    fault.make(*board);
    const std::string report = Joined(kstgen::CheckBbs(board->dir.path()));
    // Looks for a part of the report, since one change can break several rules at once: deleting
    // an account, for instance, also upsets the names list.
    EXPECT_NE(report.find(fault.reported), std::string::npos) << report;
  }
}

// A live account that has not voted on question q.
int NonVoter(const Board& b, int q) {
  // The account must not have voted on q yet. Replacing a vote already counted in VOTING.DAT would
  // leave that count one too high, and the checker would rightly complain.
  for (int n = 1; n <= b.Accounts(); ++n) {
    if (!IsDeleted(b.users[n]) && b.users[n].votes[q] == 0) return n;
  }
  ADD_FAILURE() << "every live account votes on question " << q;
  return 1;
}

// Data a real BBS holds that breaks none of the host's rules: the checker
// must not call it a fault.
const Fault kAccepted[] = {
    {"a vote for an answer the question does not have",
     [](Board& b) {
       // One past the last answer: with 4 answers the vote becomes 5. No count is raised for it,
       // and the checker must accept that.
       const int answers = b.voting[0].numanswers;
       Patch<UserRec>(b.Path("DATA/USER.LST"), NonVoter(b, 0),
                      [answers](UserRec& u) { u.votes[0] = static_cast<uint8_t>(answers + 1); });
     },
     ""},
    {"a vote beyond the twenty answers of the record",
     [](Board& b) {
       // Raises numanswers above the number of answers a record has room for, so vote 25 is within
       // numanswers but has no counter in the record.
       Patch<VotingRec>(b.Path("DATA/VOTING.DAT"), 0, [](VotingRec& v) { v.numanswers = 30; });
       Patch<UserRec>(b.Path("DATA/USER.LST"), NonVoter(b, 0), [](UserRec& u) { u.votes[0] = 25; });
     },
     ""},
    {"a vote on a question VOTING.DAT does not hold",
     [](Board& b) {
       // Makes sure there is a question number left that the votes array has a slot for and
       // VOTING.DAT has no record for; the next line takes the first such number.
       ASSERT_LT(b.voting.size(), static_cast<std::size_t>(kVotingQuestions));
       const int q = static_cast<int>(b.voting.size());
       Patch<UserRec>(b.Path("DATA/USER.LST"), NonVoter(b, q), [q](UserRec& u) { u.votes[q] = 1; });
     },
     ""},
    {"laston not the date of daten",
     [](Board& b) {
       // Moves the time back by three days and leaves the laston text, so the two name different
       // dates.
       Patch<UserRec>(b.Path("DATA/USER.LST"), 3, [](UserRec& u) { u.daten -= 3 * 86400; });
     },
     ""},
};

TEST(KstgenCheck, AcceptsWhatARealBbsHolds) {
  for (const Fault& data : kAccepted) {
    SCOPED_TRACE(data.what);
    auto board = Generate(40, 1);
    data.make(*board);
    // Compares the whole report, not a part of it, so one unexpected line is enough to fail.
    EXPECT_EQ(Joined(kstgen::CheckBbs(board->dir.path())), data.reported);
  }
}

// Such a vote is still a fault on a deleted account, which owns no votes.
TEST(KstgenCheck, ReportsAVoteForAMissingAnswerOnADeletedAccount) {
  auto board = Generate(40, 1);
  int deleted = 0;
  // Stops at the first deleted account. The search starts at 2, since account 1 is the sysop, and
  // 0 stands for none found.
  for (int n = 2; n <= board->Accounts() && deleted == 0; ++n) {
    if (IsDeleted(board->users[n])) deleted = n;
  }
  ASSERT_NE(deleted, 0);
  const int answers = board->voting[0].numanswers;
  Patch<UserRec>(board->Path("DATA/USER.LST"), deleted,
                 [answers](UserRec& u) { u.votes[0] = static_cast<uint8_t>(answers + 1); });
  // The exact report shows that the vote is reported once, as belonging to a deleted account, with
  // no second line about its answer or the counts.
  EXPECT_EQ(Joined(kstgen::CheckBbs(board->dir.path())),
            "deleted account " + std::to_string(deleted) + " still votes on question 0\n");
}

TEST(KstgenCheck, MatchesFolderNamesCaseBlindAsDosDoes) {
  auto board = Generate(12, 3);
  // Renames the folder and then a file inside it, so the lookup must ignore case at both levels of
  // the path.
  fs::rename(board->Path("DATA"), board->Path("data"));
  fs::rename(board->Path("data/USER.LST"), board->Path("data/user.lst"));
  // A KST.INI edited on DOS reads the same.
  std::string ini;
  // Turns each line end into carriage return and line feed, so the checker must drop the carriage
  // return before it compares the revision and the values.
  for (char c : kst_test::ReadFile(board->Path("KST.INI"))) ini += c == '\n' ? std::string("\r\n") : std::string(1, c);
  kst_test::WriteFile(board->Path("KST.INI"), ini);
  EXPECT_EQ(Joined(kstgen::CheckBbs(board->dir.path())), "");
}

}  // namespace
