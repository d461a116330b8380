// The fixture of the names index and look-up tests.
#include "names_fixture.h"

#include <cstring>

#include "kstr_ldb.h"
#include "kstr_rw.h"
#include "kstr_wwv.h"
#include "platform/dospath.h"
#include "platform/screen.h"

namespace kst_test {

void NamesTest::SetUp() {
  BbsTest::SetUp();
  ASSERT_EQ(ReadConfigDat(), 1);
  ASSERT_EQ(ReadStatusDat(), 1);
  USERLST_path = DataPath("USER.LST");
  ASSERT_EQ(set_strings_fn(1, "", "KESTREL2.DAT", 0), 0);
  ASSERT_TRUE(OpenLogFile());
}

std::string NamesTest::DataFile(const std::string& name) const {
  return platform::MapDosPath(DataPath(name));
}

void NamesTest::WriteUserLst(const std::vector<CraftedAccount>& accounts) {
  std::string bytes(kUserRecSize * (accounts.size() + 1), '\0');
  for (std::size_t i = 0; i < accounts.size(); ++i) {
    UserRec u{};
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
  for (std::size_t at = 0; at + sizeof(SmallRec) <= bytes.size(); at += sizeof(SmallRec)) {
    SmallRec r;
    std::memcpy(&r, bytes.data() + at, sizeof r);
    entries.push_back({GetText(r.name), r.number});
  }
  return entries;
}

void NamesTest::SetUsers(uint16_t users) {
  std::string bytes = ReadFile(DataFile("STATUS.DAT"));
  ASSERT_EQ(bytes.size(), sizeof(StatusRec));
  std::memcpy(bytes.data() + offsetof(StatusRec, users), &users, sizeof users);
  WriteFile(DataFile("STATUS.DAT"), bytes);
  status.users = users;
}

uint16_t NamesTest::UsersOnDisk() const {
  const std::string bytes = ReadFile(DataFile("STATUS.DAT"));
  uint16_t users = 0;
  if (bytes.size() >= sizeof(StatusRec)) {
    std::memcpy(&users, bytes.data() + offsetof(StatusRec, users), sizeof users);
  }
  return users;
}

std::string NamesTest::Row(int row) const { return platform::display().RowText(row - 1); }

std::string NamesTest::LogText() const {
  platform::files().FlushText(LogFile);
  return ReadFile(Path(kLogFileName));
}

}  // namespace kst_test
