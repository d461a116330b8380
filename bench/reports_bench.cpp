// SPDX-License-Identifier: Apache-2.0
// The reports over all accounts on a generated BBS of 65,000 accounts, each
// beside one plain read of USER.LST in the same run (wall time, best of a few
// runs; the real clock, so progress is drawn and holds are let go as they
// would be; a headless screen and scripted keys):
//   - a search that finds nothing, and the top-users scan: within 3x of the
//     read;
//   - the listing of all accounts into one file: within 10x of the read plus
//     one plain write of a file as large as the listing;
//   - the duplicate comparison over all accounts, on a BBS whose compared
//     fields are distinct per account but for a few deliberate duplicates:
//     within 10x of the read plus one plain write of a file as large as its
//     report.
// Before that, the comparison over the first 2,000 accounts is checked
// byte for byte against a straightforward comparison of every pair, and both
// are timed.  The number of matches of each comparison is printed.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_common.h"
#include "duplicate_report_oracle.h"
#include "checked_format.h"
#include "kestrel2.h"
#include "kestrel2_commands.h"
#include "kstr_ldb.h"
#include "kstr_mne.h"
#include "kstr_msc.h"
#include "kstr_rw.h"
#include "kstr_ser.h"
#include "kstr_top.h"
#include "kstr_wwv.h"
#include "platform/doubles.h"
#include "platform/dospath.h"
#include "platform/platform.h"
#include "platform/screen.h"
#include "records.h"

namespace {

using kst_bench::kAccounts;
constexpr int kPairwiseAccounts = 2000;
constexpr std::size_t kChunk = 64 * 1024;
// Accounts whose compared fields repeat an earlier account's, one field
// each in turn: a few deliberate duplicates.
constexpr int kDuplicateEvery = 997;

std::string Mapped(const std::string& dos_path) { return platform::MapDosPath(dos_path); }

// Gives every account its own real name, street, voice and data number, but
// for every kDuplicateEvery-th account, which repeats one field of the
// account before it.  False when USER.LST cannot be rewritten.
bool MakeFieldsDistinct(const std::string& dir) {
  const std::string path = dir + "/DATA/USER.LST";
  std::FILE* f = std::fopen(path.c_str(), "r+b");
  if (f == nullptr) return false;
  std::vector<UserRec> all;
  UserRec u{};
  while (std::fread(&u, sizeof u, 1, f) == 1) all.push_back(u);
  for (std::size_t n = 1; n < all.size(); ++n) {
    UserRec& a = all[n];
    const std::string id = std::to_string(n);
    SetText(a.realname, "Person " + id);
    SetText(a.street, id + " Long Street");
    SetText(a.phone, "555-" + id);
    SetText(a.dataphone, "777-" + id);
    if (n % kDuplicateEvery == 0 && n > 1) {
      const UserRec& b = all[n - 1];
      switch ((n / kDuplicateEvery) % 4) {
        case 0: std::memcpy(a.realname, b.realname, sizeof a.realname); break;
        case 1: std::memcpy(a.street, b.street, sizeof a.street); break;
        case 2: std::memcpy(a.phone, b.phone, sizeof a.phone); break;
        default: std::memcpy(a.dataphone, b.dataphone, sizeof a.dataphone); break;
      }
    }
  }
  std::rewind(f);
  const bool ok = std::fwrite(all.data(), sizeof(UserRec), all.size(), f) == all.size();
  return std::fclose(f) == 0 && ok;
}

// One plain read of USER.LST from start to end, in 64 KiB transfers.
void PlainRead() {
  std::vector<char> buffer(kChunk);
  const int fd = ::open(Mapped(USERLST_path).c_str(), O_RDONLY);
  if (fd < 0) return;
  while (::read(fd, buffer.data(), buffer.size()) > 0) {
  }
  ::close(fd);
}

// One plain write of a file of `bytes` bytes, in 64 KiB transfers, closed
// without a sync (as the reports are).
void PlainWrite(const std::string& path, std::size_t bytes) {
  const std::vector<char> buffer(kChunk, 'x');
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return;
  for (std::size_t left = bytes; left > 0;) {
    const std::size_t n = std::min(left, buffer.size());
    if (::write(fd, buffer.data(), n) != static_cast<ssize_t>(n)) break;
    left -= n;
  }
  ::close(fd);
}

std::size_t FileSize(const std::string& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  return ec ? 0 : static_cast<std::size_t>(size);
}

std::string ReadWhole(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return "";
  std::string bytes;
  std::vector<char> buffer(kChunk);
  for (std::size_t got; (got = std::fread(buffer.data(), 1, buffer.size(), f)) > 0;) bytes.append(buffer.data(), got);
  std::fclose(f);
  return bytes;
}

// The report without its second line (the date and time it was made).
std::string WithoutDate(const std::string& report) {
  const std::size_t first = report.find('\n');
  const std::size_t second = first == std::string::npos ? first : report.find('\n', first + 1);
  if (second == std::string::npos) return report;
  return report.substr(0, first + 1) + report.substr(second + 1);
}

// The number on the report's last line ("Matches in all").
long long MatchesOf(const std::string& report) {
  const std::size_t end = report.find_last_not_of('\n');
  if (end == std::string::npos) return -1;
  const std::size_t start = report.rfind('\n', end);
  const std::string last = report.substr(start == std::string::npos ? 0 : start + 1);
  const std::size_t digit = last.find_first_of("0123456789");
  return digit == std::string::npos ? -1 : std::stoll(last.substr(digit));
}

// The report a comparison of every pair gives, from records read one at a
// time: the reference the comparison must match.
std::string PairwiseReport(int start, int finish) {
  std::vector<UserRec> accounts(static_cast<std::size_t>(finish - start + 1));
  for (int n = start; n <= finish; ++n) ReadUserRecord(n, &accounts[static_cast<std::size_t>(n - start)]);
  return kst_test::PairwiseDuplicateReport(accounts, start);
}

struct Figures {
  double read = -1;
  double search = -1;
  double top = -1;
  double print = -1;
  double print_write = -1;  // the plain write of a file as large as the listing
  double compare = -1;
  double compare_write = -1;
  double pairwise_small = -1;
  double compare_small = -1;
  long long matches = -1;
  long long matches_small = -1;
  bool small_matches_reference = false;
};

bool Fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  return false;
}

bool Measure(Figures* f, platform::ScriptedKeyboard& keys) {
  using kst_bench::Best;
  using kst_bench::WallSeconds;
  const std::string listing = Mapped(GetText(syscfg.gfilesdir) + "USERLST.KST");
  const std::string report = Mapped(GetText(syscfg.gfilesdir) + "KSTR2.DUP");
  const std::string scratch = Mapped(GetText(syscfg.gfilesdir) + "PLAIN.TMP");
  const auto remove = [](const std::string& path) {
    std::error_code ec;
    std::filesystem::remove(path, ec);
  };

  // The check first: the comparison of the first 2,000 accounts against
  // the reference, byte for byte (the date line apart: the minute may turn).
  std::string expected;
  f->pairwise_small = WallSeconds([&] { expected = PairwiseReport(1, kPairwiseAccounts); });
  remove(report);
  keys.Type("1\r\x1B" + std::to_string(kPairwiseAccounts) + "\r\r");
  keys.Later();
  keys.Type("N");
  f->compare_small = WallSeconds([] { Compare(); });
  if (keys.pending() != 0) return Fail("the comparison of 2,000 accounts left keys unread");
  const std::string small = ReadWhole(report);
  f->small_matches_reference = WithoutDate(small) == WithoutDate(expected);
  f->matches_small = MatchesOf(small);

  f->read = Best(WallSeconds, PlainRead);

  int found = -1;
  f->search = Best(WallSeconds, [&] { found = SearchAccounts(1); },
                   [&] { keys.Type("HNO SUCH HANDLE\r"); });
  if (found != 1 || keys.pending() != 0) return Fail("the search found something or left keys");

  f->top = Best(WallSeconds, [] { TopUsers(); }, [&] {
    keys.Type("R0\r255\r");
    keys.Later();
    keys.Type(" ");
    keys.Later();
    keys.Type(" ");
  });
  if (keys.pending() != 0) return Fail("the top-users listing left keys unread");

  f->print = Best(WallSeconds, [] { PrintInfo(0); }, [&] {
    remove(listing);
    keys.Type("O\r");
  });
  if (keys.pending() != 0) return Fail("the listing left keys unread");
  const std::size_t listing_size = FileSize(listing);
  f->print_write = Best(WallSeconds, [&] { PlainWrite(scratch, listing_size); });
  remove(listing);

  // Fewer runs of the whole comparison: it is the longest.
  f->compare = 1e30;
  for (int i = 0; i < 3; ++i) {
    remove(report);
    keys.Type("\r\r\r");
    keys.Later();
    keys.Type("N");
    f->compare = std::min(f->compare, WallSeconds([] { Compare(); }));
    if (keys.pending() != 0) return Fail("the comparison left keys unread");
  }
  const std::size_t report_size = FileSize(report);
  f->matches = MatchesOf(ReadWhole(report));
  f->compare_write = Best(WallSeconds, [&] { PlainWrite(scratch, report_size); });
  remove(report);
  remove(scratch);
  return true;
}

}  // namespace

int main() {
  std::printf("generating a BBS of %d accounts...\n", kAccounts);
  const std::string dir = kst_bench::MakeBbs("reports");
  if (dir.empty()) return 1;
  if (!MakeFieldsDistinct(dir)) {
    std::fprintf(stderr, "cannot rewrite the compared fields\n");
    return 1;
  }
  std::filesystem::current_path(dir);
  platform::InstallReal();
  platform::ScriptedKeyboard keys;
  platform::Display display;
  platform::Platform& p = platform::Current();
  p.keyboard = &keys;
  p.display = &display;
  ResetGlobals();
  Figures f;
  bool measured = false;
  try {
    char program[] = "kestrel2";
    char* argv[] = {program, nullptr};
    StartUp(1, argv);
    measured = Measure(&f, keys);
  } catch (const ProgramEnd& end) {
    std::fprintf(stderr, "the program ended: %s\n", end.reason.c_str());
  } catch (const platform::KeysExhausted&) {
    std::fprintf(stderr, "a report asked for a key not scripted\n");
  }
  kst_bench::EndRun(dir);
  if (!measured) return 1;

  std::printf("\n%-58s %12s\n", "measurement (wall, best of runs)", "ms");
  const auto ms = [](const char* what, double s) { std::printf("%-58s %12.2f\n", what, s * 1e3); };
  ms("plain read of USER.LST", f.read);
  ms("search that finds nothing", f.search);
  ms("top users over all accounts", f.top);
  ms("listing of all accounts into one file", f.print);
  ms("plain write of a file as large as the listing", f.print_write);
  ms("comparison over all accounts", f.compare);
  ms("plain write of a file as large as its report", f.compare_write);
  ms("pairwise comparison of 2,000 accounts (reference)", f.pairwise_small);
  ms("the comparison of the same 2,000 accounts", f.compare_small);
  std::printf("matches: %lld over all %d accounts, %lld over the first %d\n", f.matches, kAccounts,
              f.matches_small, kPairwiseAccounts);
  std::printf("the 2,000-account report %s the pairwise reference byte for byte\n",
              f.small_matches_reference ? "matches" : "DIFFERS FROM");
  bool ok = f.small_matches_reference;
  ok = kst_bench::ReportGoal("search finding nothing / plain read", f.search / f.read, 3) && ok;
  ok = kst_bench::ReportGoal("top users / plain read", f.top / f.read, 3) && ok;
  ok = kst_bench::ReportGoal("listing all / (read + write of its size)", f.print / (f.read + f.print_write), 10) &&
       ok;
  ok = kst_bench::ReportGoal("comparison of all / (read + write of its report)",
                             f.compare / (f.read + f.compare_write), 10) &&
       ok;
  std::printf("%s\n", ok ? "all goals met" : "SOME GOALS MISSED");
  return 0;
}
