// SPDX-License-Identifier: Apache-2.0
// data_fixture.h -- small BBS files built in a test, and a fixture with a
// known catalogue and an open log.
//
// DataTest is a BbsTest whose folder also holds a catalogue of known texts
// (set up as slot 1) and whose log is open, so a test can compare log lines
// exactly.  The builders write the few BBS files a test needs, byte for byte.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "harness.h"
#include "records.h"

namespace kst_test {

// A catalogue file: texts by number, `count` records; `record_length` 0 makes
// the variant without header (161-byte records), else a header with that
// length byte.
std::string CatalogueBytes(const std::map<int, std::string>& texts, int count,
                           int record_length = 0);

// The texts the data layer fetches, as the test catalogue has them.
const std::map<int, std::string>& DataTexts();

// The bytes of a record.
template <typename T>
std::string Bytes(const T& record) {
  return std::string(reinterpret_cast<const char*>(&record), sizeof record);
}

// Replaces the USER.LST at `path` with an empty record 0 followed by
// `accounts` (account 1 first) and makes them the program's accounts.
void UseAccounts(const std::string& path, const std::vector<UserRec>& accounts);

class DataTest : public BbsTest {
 protected:
  void SetUp() override;

  // Lines of KESTREL2.LOG, without their line ends.
  std::vector<std::string> LogLines() const;
  // Forgets what the log holds so far.
  void ClearLog();

  // Writes CONFIG.DAT (datadir DATA\, msgsdir MSGS\, userreclen 1024,
  // qscn_len 20), its folders, STATUS.DAT (version 424) and loads them.
  void WriteBbsBasics();
  // Writes USER.LST with record 0 and `accounts` accounts named USER n, and
  // sets USERLST_path and TotalNumberUsers.
  void WriteUsers(int accounts);
  UserRec ReadUserFile(int number) const;
};

}  // namespace kst_test
