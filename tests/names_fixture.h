// SPDX-License-Identifier: Apache-2.0
// names_fixture.h -- a BBS folder made ready for the names index and look-ups,
// with helpers that craft USER.LST and NAMES.LST and read them back.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "data_fixture.h"
#include "records.h"

namespace kst_test {

// One account of a crafted USER.LST.
struct CraftedAccount {
  std::string name;  // the raw bytes of the name field (up to 31)
  bool deleted = false;
};

// One entry of NAMES.LST as read back.
struct IndexEntry {
  std::string name;
  int number;
  bool operator==(const IndexEntry&) const = default;
};

// The texts the names index and look-ups fetch, as the test catalogue has
// them.
const std::map<int, std::string>& NamesTexts();

class NamesTest : public DataTest {
 protected:
  // On the generated BBS: a catalogue with the data layer's texts and
  // NamesTexts(), the log open, CONFIG.DAT and STATUS.DAT loaded and
  // USERLST_path built, as start-up leaves them before the names index is
  // first used.
  void SetUp() override;

  // The Linux path of a file of the data folder.
  std::string DataFile(const std::string& name) const;

  // Writes USER.LST: record 0 and then one record per account.
  void WriteUserLst(const std::vector<CraftedAccount>& accounts);
  // Writes NAMES.LST from entries as given (no sorting).
  void WriteNamesLst(const std::vector<IndexEntry>& entries);
  std::vector<IndexEntry> ReadNamesLst() const;
  // Sets `users` in STATUS.DAT on disk and in memory.
  void SetUsers(uint16_t users);
  uint16_t UsersOnDisk() const;
  // The text of screen row `row` (1-based).
  std::string Row(int row) const;
  // True when the log holds `line`.
  bool Logged(const std::string& line) const;
};

}  // namespace kst_test
