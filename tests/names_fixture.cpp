// SPDX-License-Identifier: Apache-2.0
// The fixture of the names index and look-up tests.
#include "names_fixture.h"

#include <algorithm>
#include <cstring>

#include "kstr_ldb.h"
#include "kstr_rw.h"
#include "kstr_wwv.h"
#include "platform/dospath.h"
#include "platform/screen.h"

namespace kst_test {

// Prepares files for the names tests and reads back what the code under test leaves. SetUp has to
// run first, because it writes the message catalogue, loads the configuration and status records
// and sets USERLST_path. The writers then build whole files in memory from zeroed records and
// replace USER.LST or NAMES.LST in one go, while the readers go back to disk, the log or the
// display. The user count lives both in STATUS.DAT and in the global status, and SetUsers changes
// the two together.
const std::map<int, std::string>& NamesTexts() {
  static const std::map<int, std::string> texts = {
      {343, "Phone numbers must read ###-###-####!"},
      {344, "Refused phone number %s"},
      {345, "Both passwords are the same -- keep them? "},
      {346, "Is it %s? "},
      {347, "Cannot open %s"},
      {348, "User file %s is %ld bytes"},
      {349, "Records are %d bytes"},
      {350, "%s holds %d accounts"},
      {361, "Account %d"},
      {362, "%d names written, %d deleted accounts left out"},
      {363, "Out of memory!"},
  };
  return texts;
}

void NamesTest::SetUp() {
  DataTest::SetUp();
  std::map<int, std::string> texts = DataTexts();
  // insert keeps entries already there, so a number in both maps keeps its text from DataTexts().
  texts.insert(NamesTexts().begin(), NamesTexts().end());
  // The catalogue is opened for every fetch, so it can be replaced here.
  WriteFile(Path("KESTREL2.DAT"), CatalogueBytes(texts, 595));
  ASSERT_EQ(ReadConfigDat(), 1);
  ASSERT_EQ(ReadStatusDat(), 1);
  USERLST_path = DataPath("USER.LST");
}

std::string NamesTest::DataFile(const std::string& name) const {
  return platform::MapDosPath(DataPath(name));
}

void NamesTest::WriteUserLst(const std::vector<CraftedAccount>& accounts) {
  // One record more than there are accounts: record 0 stays zeroed and accounts[i] lands in record
  // i + 1, so two accounts give three records.
  std::string bytes(kUserRecSize * (accounts.size() + 1), '\0');
  for (std::size_t i = 0; i < accounts.size(); ++i) {
    UserRec u{};
    // A name that fills the field is stored with no terminator; a shorter one is followed by zeros
    // from u{}.
    std::memcpy(u.name, accounts[i].name.data(), std::min(accounts[i].name.size(), sizeof u.name));
    SetDeleted(u, accounts[i].deleted);
    std::memcpy(bytes.data() + kUserRecSize * (i + 1), &u, sizeof u);
  }
  WriteFile(DataFile("USER.LST"), bytes);
}

void NamesTest::WriteNamesLst(const std::vector<IndexEntry>& entries) {
  std::string bytes;
  for (const IndexEntry& e : entries) {
    SmallRec r{};
    SetText(r.name, e.name);
    r.number = static_cast<uint16_t>(e.number);
    bytes.append(reinterpret_cast<const char*>(&r), sizeof r);
  }
  WriteFile(DataFile("NAMES.LST"), bytes);
}

std::vector<IndexEntry> NamesTest::ReadNamesLst() const {
  const std::string bytes = ReadFile(DataFile("NAMES.LST"));
  EXPECT_EQ(bytes.size() % sizeof(SmallRec), 0u);
  std::vector<IndexEntry> entries;
  // A partial entry at the end fails the check above but is not read.
  for (std::size_t at = 0; at + sizeof(SmallRec) <= bytes.size(); at += sizeof(SmallRec)) {
    SmallRec r;
    std::memcpy(&r, bytes.data() + at, sizeof r);
    entries.push_back({GetText(r.name), r.number});
  }
  return entries;
}

void NamesTest::SetUsers(uint16_t users) {
  std::string bytes = ReadFile(DataFile("STATUS.DAT"));
  // A wrong size returns here, before disk or memory is changed.
  ASSERT_EQ(bytes.size(), sizeof(StatusRec));
  std::memcpy(bytes.data() + offsetof(StatusRec, users), &users, sizeof users);
  WriteFile(DataFile("STATUS.DAT"), bytes);
  status.users = users;
}

uint16_t NamesTest::UsersOnDisk() const {
  const std::string bytes = ReadFile(DataFile("STATUS.DAT"));
  uint16_t users = 0;
  // A short or empty file gives 0, the same as a stored count of 0.
  if (bytes.size() >= sizeof(StatusRec)) {
    std::memcpy(&users, bytes.data() + offsetof(StatusRec, users), sizeof users);
  }
  return users;
}

std::string NamesTest::Row(int row) const { return platform::display().RowText(row - 1); }

bool NamesTest::Logged(const std::string& line) const {
  // Flushed first so that lines still buffered can be found; the match is on the whole line.
  platform::files().FlushText(LogFile);
  const std::vector<std::string> lines = LogLines();
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

}  // namespace kst_test
