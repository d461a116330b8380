// SPDX-License-Identifier: Apache-2.0
// Test catalogue, log reading and small BBS files.
#include "data_fixture.h"

#include <cstring>
#include <filesystem>
#include <sstream>

#include "kstr_ldb.h"
#include "kstr_rw.h"
#include "kstr_wwv.h"
#include "platform/platform.h"

namespace kst_test {

// Account n sits at byte n * kUserRecSize, the offset ReadUserFile uses too, which is why a blank
// record 0 comes first. It isn't counted: two accounts make three records but TotalNumberUsers 2.
// Unlike WriteUsers, this leaves USERLST_path alone.
void UseAccounts(const std::string& path, const std::vector<UserRec>& accounts) {
  std::string bytes(kUserRecSize, '\0');
  for (const UserRec& u : accounts) bytes += Bytes(u);
  WriteFile(path, bytes);
  TotalNumberUsers = static_cast<int>(accounts.size());
}

std::string CatalogueBytes(const std::map<int, std::string>& texts, int count,
                           int record_length) {
  std::string out;
  std::size_t length = 161;
  if (record_length > 0) {
    length = static_cast<std::size_t>(record_length);
    // The header is two 0xFF bytes and the length in a single byte, so record_length must be at
    // most 255 for header and records to agree.
    out += "\xFF\xFF";
    out += static_cast<char>(record_length);
  }
  for (int n = 1; n <= count; ++n) {
    // A number without a text still takes a full zeroed record, which keeps record n at (n - 1) *
    // length after any header; texts numbered above count are left out.
    std::string record(length, '\0');
    auto it = texts.find(n);
    if (it != texts.end()) {
      // A text that fills the record has no terminating zero: 200 characters in a 161-byte record
      // keep the first 161.
      const std::size_t k = std::min(length, it->second.size());
      record.replace(0, k, it->second.substr(0, k));
    }
    out += record;
  }
  return out;
}

const std::map<int, std::string>& DataTexts() {
  static const std::map<int, std::string> texts = {
      {351, "%Y-%m-%d %H:%M"},
      {352, "%s ended %s"},
      {353, "Reason: %s"},
      {354, "Error number %d"},
      {364, "File not found: %s"},
      {365, "Out of memory for %s"},
      {366, "Environment too long"},
      {367, "Bad executable format"},
      {368, "Access denied: %s"},
      {369, "Too many open files"},
      {370, "Invalid access code"},
      {371, "Bad file handle"},
      {372, "Invalid argument"},
      {376, "File sharing is loaded"},
      {422, "Missing data file %s"},
      {426, "Cannot open language file %s"},
      {427, "Language file %s"},
      {428, "%s is %ld bytes"},
      {429, "%d languages"},
      {430, "Default"},
      {431, "Cannot seek language file %s"},
      {432, "Cannot read language file %s"},
  };
  return texts;
}

void DataTest::SetUp() {
  BbsTest::SetUp();
  WriteFile(Path("KESTREL2.DAT"), CatalogueBytes(DataTexts(), 595));
  // Slot 1 is loaded from the catalogue just written, so the write must come first.
  ASSERT_EQ(set_strings_fn(1, platform::processes().CurrentDir(), "KESTREL2.DAT", 0), 0);
  ASSERT_TRUE(OpenLogFile());
}

std::vector<std::string> DataTest::LogLines() const {
  std::vector<std::string> lines;
  std::istringstream in(ReadFile(Path(kLogFileName)));
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

void DataTest::ClearLog() {
  // Truncating keeps the same file, whereas removing it would leave an already open log writing to
  // a detached one.
  std::filesystem::resize_file(Path(kLogFileName), 0);
}

void DataTest::WriteBbsBasics() {
  ConfigRec config{};
  SetText(config.datadir, "DATA\\");
  SetText(config.msgsdir, "MSGS\\");
  SetText(config.gfilesdir, "GFILES\\");
  config.userreclen = kUserRecSize;
  config.qscn_len = 20;
  std::filesystem::create_directories(Path("DATA"));
  std::filesystem::create_directories(Path("MSGS/EMAIL"));
  WriteFile(Path("CONFIG.DAT"), Bytes(config));
  StatusRec st{};
  st.wwiv_version = kWwivVersion;
  WriteFile(Path("DATA/STATUS.DAT"), Bytes(st));
  // Both files must be on disk before these loads. A failed ASSERT leaves only this function, not
  // the calling test.
  ASSERT_EQ(ReadConfigDat(), 1);
  ASSERT_EQ(ReadStatusDat(), 1);
}

void DataTest::WriteUsers(int accounts) {
  std::string bytes;
  // The bound is inclusive because record 0 is written as well: 3 accounts give four records, USER
  // 0 to USER 3.
  for (int n = 0; n <= accounts; ++n) {
    UserRec u{};
    SetText(u.name, "USER " + std::to_string(n));
    bytes += Bytes(u);
  }
  WriteFile(Path("DATA/USER.LST"), bytes);
  USERLST_path = DataPath("USER.LST");
  TotalNumberUsers = accounts;
}

UserRec DataTest::ReadUserFile(int number) const {
  const std::string bytes = ReadFile(Path("DATA/USER.LST"));
  UserRec u{};
  const std::size_t at = static_cast<std::size_t>(number) * kUserRecSize;
  // A number past the end gives a zeroed record instead of a failure: with four records in the
  // file, 3 is read and 4 comes back blank.
  if (bytes.size() >= at + kUserRecSize) std::memcpy(&u, bytes.data() + at, sizeof u);
  return u;
}

}  // namespace kst_test
