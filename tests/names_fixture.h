// names_fixture.h -- a BBS folder made ready for the names index and look-ups,
// with helpers that craft USER.LST and NAMES.LST and read them back.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "harness.h"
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

class NamesTest : public BbsTest {
 protected:
  // Loads CONFIG.DAT and STATUS.DAT, builds USERLST_path, sets up the
  // catalogue and opens the log, as start-up does before the names index is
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
  // The log written so far.
  std::string LogText() const;
};

}  // namespace kst_test
