// SPDX-License-Identifier: Apache-2.0
// Data-layer benchmarks on a generated BBS of 65,000 accounts.
//
// Each figure is printed beside the time of one plain read of USER.LST from
// start to end (one open, then 1024-byte records through the file layer, as
// a whole-file pass reads it), taken in the same run, and as a ratio to it.
// Every measurement is repeated and the best time kept.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "kestrel2.h"
#include "kstgen.h"
#include "kstr_llv.h"
#include "kstr_rw.h"
#include "kstr_wwv.h"
#include "platform/platform.h"

namespace {

constexpr int kAccounts = 65000;
constexpr int kRepeats = 5;
constexpr int kPairs = 1000;
// Well above the number of catalogue texts, so the fetches go round the whole catalogue many times
// rather than timing a few texts.
constexpr int kFetches = 65000;

// The steady clock never goes backwards, so a change of the system time during a run cannot
// distort the result.
double Seconds(const std::function<void()>& body) {
  const auto start = std::chrono::steady_clock::now();
  body();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The best of kRepeats runs; `prepare` runs before each, outside the time.
double Best(const std::function<void()>& body, const std::function<void()>& prepare = {}) {
  // Larger than any real run, so the first measurement replaces it.
  double best = 1e30;
  for (int i = 0; i < kRepeats; ++i) {
    if (prepare) prepare();
    best = std::min(best, Seconds(body));
  }
  return best;
}

// The yardstick: its best time is the divisor of each ratio in the table.
void PlainRead() {
  platform::Files& files = platform::files();
  const int fd = files.Open(USERLST_path, platform::kOpenRead);
  if (fd < 0) {
    std::perror("USER.LST");
    return;
  }
  UserRec record;
  // The loop ends at the first read that does not fill a whole record, whether at end of file or
  // on an error.
  while (files.Read(fd, &record, sizeof record) == static_cast<int64_t>(sizeof record)) {
  }
  files.Close(fd);
}

void ReadWritePairs() {
  // The fixed seed sits inside the function, so each repeat visits the same accounts in the same
  // order. Record 0 is never drawn, as accounts start at 1.
  std::mt19937 rng(42);
  std::uniform_int_distribution<int> account(1, TotalNumberUsers);
  UserRec u;
  for (int i = 0; i < kPairs; ++i) {
    const int n = account(rng);
    ReadUserRecord(n, &u);
    WriteUserRecord(n, &u);
  }
}

void Fetches() {
  std::size_t total = 0;
  // Texts are numbered from 1: i = 0 asks for text 1, i = kCatalogueTexts - 1 for the last, and
  // the next i for text 1 again. Summing the lengths makes use of each fetched text.
  for (int i = 0; i < kFetches; ++i) total += std::char_traits<char>::length(get_stringx(1, 1 + i % kCatalogueTexts));
  if (total == 0) std::fprintf(stderr, "the catalogue gave only empty texts\n");
}

// The account with the most live mail addressed to it among those that hold
// a shared text (whose deletion scans the whole of EMAIL.DAT), and its entries.
std::vector<long> BusiestMailbox(int* account) {
  const std::vector<MailRec> mail = kstgen::ReadRecords<MailRec>("DATA/EMAIL.DAT");
  // One slot more than there are accounts, so an account number is its own index.
  const std::size_t accounts = static_cast<std::size_t>(TotalNumberUsers) + 1;
  std::vector<int> count(accounts, 0), shared(accounts, 0);
  for (const MailRec& m : mail) {
    // Besides leaving out entries that do not count, the last test keeps touser within the two
    // vectors.
    if (m.daten == kMailDeleted || m.tosys != 0 || m.touser > TotalNumberUsers) continue;
    ++count[m.touser];
    if (m.status & kMailStatusShared) ++shared[m.touser];
  }
  *account = 1;
  for (std::size_t n = 1; n < accounts; ++n) {
    // Pairs compare by the first member, then the second: an account with 3 entries, one of them
    // shared, beats one with 50 and none shared. If no account has a shared text, the highest
    // count decides. A tie keeps the lower account number.
    const auto key = [&](std::size_t a) { return std::pair(shared[a] > 0, count[a]); };
    if (key(n) > key(static_cast<std::size_t>(*account))) *account = static_cast<int>(n);
  }
  // The indexes are record positions in EMAIL.DAT, in rising order, as the timed loop hands them
  // to delmail.
  std::vector<long> entries;
  for (std::size_t i = 0; i < mail.size(); ++i) {
    if (mail[i].daten != kMailDeleted && mail[i].tosys == 0 && mail[i].touser == *account)
      entries.push_back(static_cast<long>(i));
  }
  return entries;
}

void CopyTree(const std::string& from, const std::string& to) {
  // Clearing the target first drops files that exist only there, and the copy below, given no
  // overwrite option, would fail on files already present.
  std::filesystem::remove_all(to);
  std::filesystem::copy(from, to, std::filesystem::copy_options::recursive);
}

}  // namespace

int main() {
  platform::InstallReal();
  ResetGlobals();
  std::string dir = (std::filesystem::temp_directory_path() / "kst-bench-XXXXXX").string();
  // mkdtemp writes the real name over the X's in place, so dir holds the finished path from here
  // on.
  if (::mkdtemp(dir.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  kstgen::Options options;
  options.users = kAccounts;
  options.seed = 1;
  std::string error;
  std::printf("generating a BBS of %d accounts...\n", kAccounts);
  if (!kstgen::GenerateBbs(dir, options, &error)) {
    std::fprintf(stderr, "kstgen: %s\n", error.c_str());
    return 1;
  }
  // The relative paths below, in BusiestMailbox too, depend on this folder being current.
  std::filesystem::current_path(dir);
  // The catalogue: the generated one when the build has it, else one of
  // 595 texts of our own.
  if (!std::filesystem::exists("KESTREL2.DAT")) {
    std::FILE* f = std::fopen("KESTREL2.DAT", "wb");
    for (int n = 1; n <= kCatalogueTexts; ++n) {
      // Zero-filled and written at full length, so every record has the same size whatever its
      // text.
      char record[kCatalogueRecordLength] = {};
      std::snprintf(record, sizeof record, "Catalogue text %d with a %%s", n);
      std::fwrite(record, 1, sizeof record, f);
    }
    std::fclose(f);
  }
  set_strings_fn(1, platform::processes().CurrentDir(), "KESTREL2.DAT", 0);
  if (!ReadConfigDat() || !ReadStatusDat()) {
    std::fprintf(stderr, "cannot read CONFIG.DAT / STATUS.DAT\n");
    return 1;
  }
  USERLST_path = DataPath("USER.LST");
  // Record 0 is no account, hence the one taken off: 65,001 records give 65,000 accounts.
  TotalNumberUsers = static_cast<int>(std::filesystem::file_size("DATA/USER.LST") / kUserRecSize) - 1;

  const double plain = Best(PlainRead);
  const double pairs = Best(ReadWritePairs);
  const double fetches = Best(Fetches);

  int account = 0;
  const std::vector<long> entries = BusiestMailbox(&account);
  UserRec owner{};
  // Kept from before any deletion, so that each run can start with the same owner record.
  ReadUserRecord(account, &owner);
  CopyTree("DATA", "DATA.SAVED");
  CopyTree("MSGS", "MSGS.SAVED");
  const double deletes = Best(
      [&] {
        const int fd = Open(DataPath("EMAIL.DAT"), kModeReadWrite);
        for (long loc : entries) delmail(fd, loc);
        platform::files().Close(fd);
      },
      [&] {
        // Without this restore only the first run would have live mail to delete, and the best
        // time would come from a later run with nothing left to do.
        std::filesystem::copy_file("DATA.SAVED/EMAIL.DAT", "DATA/EMAIL.DAT",
                                   std::filesystem::copy_options::overwrite_existing);
        CopyTree("MSGS.SAVED", "MSGS");
        WriteUserRecord(account, &owner);
      });
  std::size_t shared_entries = 0;
  // Counted in the saved copy, because the last timed run has left the live file with these
  // entries deleted.
  for (const MailRec& m : kstgen::ReadRecords<MailRec>("DATA.SAVED/EMAIL.DAT")) {
    shared_entries += m.daten != kMailDeleted && m.tosys == 0 && m.touser == account &&
                      (m.status & kMailStatusShared) != 0;
  }
  const std::size_t mail_entries =
      std::filesystem::file_size("DATA/EMAIL.DAT") / sizeof(MailRec);

  std::printf("\n%-58s %10s %8s\n", "measurement (best of 5)", "ms", "ratio");
  auto row = [&](const std::string& name, double seconds) {
    // With a plain read of 0.050 s, a measurement of 0.020 s prints as 20.00 ms and ratio 0.40.
    std::printf("%-58s %10.2f %8.2f\n", name.c_str(), seconds * 1000, seconds / plain);
  };
  row("plain read of USER.LST (" + std::to_string(TotalNumberUsers + 1) + " records)", plain);
  row("1,000 ReadUserRecord + WriteUserRecord pairs", pairs);
  row("65,000 get_stringx fetches", fetches);
  row("delmail over account " + std::to_string(account) + "'s " + std::to_string(entries.size()) +
          " entries (" + std::to_string(shared_entries) + " shared)",
      deletes);
  std::printf("(EMAIL.DAT holds %zu entries)\n", mail_entries);

  platform::files().CloseAll();
  // Steps out of the folder before it is removed.
  std::filesystem::current_path("/");
  std::filesystem::remove_all(dir);
  return 0;
}
