// SPDX-License-Identifier: Apache-2.0
// The mail store as outside input: any bytes as the index EMAIL.DAT and as
// the block store MSGS\EMAIL.DAT; every entry deleted in turn.  Deleting one
// entry changes that entry alone, never grows the store or the user file.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "checked_format.h"
#include "fuzz_support.h"
#include "kstr_llv.h"
#include "kstr_rw.h"
#include "kstr_wwv.h"
#include "records.h"

namespace {

constexpr long kEntriesDeleted = 8;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  kst_fuzz::Setup();
  kst_fuzz::Restore();
  FuzzedDataProvider input(data, size);
  kst_fuzz::WriteFile("DATA/EMAIL.DAT", input.ConsumeRandomLengthString());
  kst_fuzz::WriteFile("MSGS/EMAIL.DAT", input.ConsumeRemainingBytesAsString());
  if (ReadConfigDat() != 1) kst_fuzz::Fail("the generated CONFIG.DAT cannot be read");
  USERLST_path = kst::CheckedFormat("%sUSER.LST", GetText(syscfg.datadir));
  TotalNumberUsers = 12;

  const std::string users = kst_fuzz::ReadFile("DATA/USER.LST");
  const std::string store = kst_fuzz::ReadFile("MSGS/EMAIL.DAT");
  const long entries = static_cast<long>(kst_fuzz::ReadFile("DATA/EMAIL.DAT").size() / sizeof(MailRec));
  for (long loc = 0; loc <= entries && loc < kEntriesDeleted; ++loc) {
    const std::string before = kst_fuzz::ReadFile("DATA/EMAIL.DAT");
    kst_fuzz::Run([&] {
      const std::string path = DataPath("EMAIL.DAT");
      const int fd = Open(path, kModeReadWrite);
      if (fd < 0) kst_fuzz::Fail("EMAIL.DAT cannot be opened");
      delmail(fd, loc);
      platform::files().Close(fd);
    });
    const std::string after = kst_fuzz::ReadFile("DATA/EMAIL.DAT");
    if (after.size() != before.size()) {
      kst_fuzz::Fail("deleting entry " + std::to_string(loc) + " changed the length of EMAIL.DAT from " +
                     std::to_string(before.size()) + " to " + std::to_string(after.size()));
    }
    const std::size_t at = static_cast<std::size_t>(loc) * sizeof(MailRec);
    for (std::size_t i = 0; i < after.size(); ++i) {
      const bool own = i >= at && i < at + sizeof(MailRec);
      if (!own && after[i] != before[i]) kst_fuzz::Fail("deleting an entry changed another entry");
    }
    if (at + sizeof(MailRec) <= after.size()) {
      MailRec entry{};
      std::memcpy(&entry, after.data() + at, sizeof entry);
      if (entry.daten != 0xFFFFFFFFu) kst_fuzz::Fail("a deleted entry is not marked deleted");
    }
    // A store shorter than its first table gets that table whole when a
    // chain is freed in it; it never grows beyond.
    const std::size_t store_now = kst_fuzz::ReadFile("MSGS/EMAIL.DAT").size();
    if (store_now != store.size() && store_now != std::max<std::size_t>(store.size(), kGatBytes)) {
      kst_fuzz::Fail("the store grew from " + std::to_string(store.size()) + " to " + std::to_string(store_now));
    }
    if (kst_fuzz::ReadFile("DATA/USER.LST").size() != users.size()) kst_fuzz::Fail("USER.LST changed length");
  }
  return 0;
}
