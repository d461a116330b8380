// SPDX-License-Identifier: Apache-2.0
// The reports over all accounts on a generated BBS of 65,000 accounts, each
// beside one plain read of USER.LST in the same run (wall time; the real
// clock, so progress is drawn and holds are let go as they would be; a
// headless screen and scripted keys), in interleaved rounds (median and
// spread):
//   - a search that finds nothing, and the top-users scan: within 1.2x of
//     the read;
//   - the listing of all accounts into one file: within 10x of the read plus
//     one plain write of a file as large as the listing;
//   - the duplicate comparison over all accounts, on a BBS whose compared
//     fields are distinct per account but for a few deliberate duplicates,
//     and on the generator's own data at 8,000 accounts (whose matches run
//     to hundreds of thousands): within 10x of the read plus one plain
//     write of a file as large as its report.
// Before that, the comparison over the first 1,000 accounts of each BBS is
// checked byte for byte against a comparison of every pair that reads both
// records of each pair, and both are timed.  The numbers of matches are
// printed.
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
constexpr int kPairwiseAccounts = 1000;
// The generator's own data, whose compared fields repeat a great deal.
constexpr int kGeneratedAccounts = 8000;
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

// The report a comparison of every pair gives, reading both records of each
// pair as the comparison's description has it (through one descriptor, no
// lock): the reference the comparison must match.
std::string PairwiseReport(int start, int finish) {
  const int fd = ::open(Mapped(USERLST_path).c_str(), O_RDONLY);
  if (fd < 0) return "";
  std::string report = kst_test::PairwiseDuplicateReport(start, finish, [fd](int n, UserRec& u) {
    if (::pread(fd, &u, sizeof u, static_cast<off_t>(n) * static_cast<off_t>(sizeof u)) !=
        static_cast<ssize_t>(sizeof u)) {
      std::memset(&u, 0, sizeof u);
    }
  });
  ::close(fd);
  return report;
}

bool Fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  return false;
}

void Remove(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove(path, ec);
}

std::string ReportPath() { return Mapped(GetText(syscfg.gfilesdir) + "KSTR2.DUP"); }

// Runs the comparison of accounts `first` to `last` (0: all), its answers
// scripted, into a fresh report.
bool RunCompare(platform::ScriptedKeyboard& keys, int first, int last) {
  Remove(ReportPath());
  if (last > 0) {
    keys.Type(std::to_string(first) + "\r\x1B" + std::to_string(last) + "\r\r");
  } else {
    keys.Type("\r\r\r");
  }
  keys.Later();
  keys.Type("N");
  Compare();
  return keys.pending() == 0 || Fail("the comparison left keys unread");
}

// The comparison of the first kPairwiseAccounts accounts against the pairwise
// reference, byte for byte (the date line apart: the minute may turn).
struct Check {
  double pairwise = -1;
  double compare = -1;
  long long matches = -1;
  bool identical = false;
};

bool CheckAgainstPairwise(platform::ScriptedKeyboard& keys, Check* c) {
  std::string expected;
  c->pairwise = kst_bench::WallSeconds([&] { expected = PairwiseReport(1, kPairwiseAccounts); });
  bool ran = false;
  c->compare = kst_bench::WallSeconds([&] { ran = RunCompare(keys, 1, kPairwiseAccounts); });
  if (!ran) return false;
  const std::string got = ReadWhole(ReportPath());
  c->identical = !got.empty() && WithoutDate(got) == WithoutDate(expected);
  c->matches = MatchesOf(got);
  return true;
}

// The comparison over all accounts in a few rounds, beside the plain read
// and a plain write of a file as large as its report.
struct Comparison {
  kst_bench::Figure compare, read, write;
  long long matches = -1;
};

bool MeasureComparison(platform::ScriptedKeyboard& keys, int rounds, Comparison* c) {
  const std::string scratch = Mapped(GetText(syscfg.gfilesdir) + "PLAIN.TMP");
  if (!RunCompare(keys, 1, 0)) return false;
  const std::size_t report_size = FileSize(ReportPath());
  c->matches = MatchesOf(ReadWhole(ReportPath()));
  bool ok = true;
  // The old report is removed before, outside the time, as the plain
  // write's old file is.
  kst_bench::Item compare{"comparison", [&] { Remove(ReportPath()); }, [&] { ok = RunCompare(keys, 1, 0) && ok; }};
  kst_bench::Item read{"read", {}, PlainRead};
  kst_bench::Item write{"write", [&] { Remove(scratch); }, [&] { PlainWrite(scratch, report_size); }};
  kst_bench::Interleave({&compare, &read, &write}, rounds);
  Remove(ReportPath());
  Remove(scratch);
  c->compare = compare.figure();
  c->read = read.figure();
  c->write = write.figure();
  return ok;
}

struct Figures {
  kst_bench::Figure read, search, top, print, print_write;
  Comparison distinct;   // all accounts, fields distinct but a few
  Comparison generated;  // the generator's own data
  Check distinct_check, generated_check;
};

bool Measure(Figures* f, platform::ScriptedKeyboard& keys, int rounds) {
  const std::string listing = Mapped(GetText(syscfg.gfilesdir) + "USERLST.KST");
  const std::string scratch = Mapped(GetText(syscfg.gfilesdir) + "PLAIN.TMP");
  if (!CheckAgainstPairwise(keys, &f->distinct_check)) return false;

  // The size of the listing, for its plain write.
  keys.Type("O\r");
  PrintInfo(0);
  const std::size_t listing_size = FileSize(listing);
  int found = -1;
  kst_bench::Item read{"read", {}, PlainRead};
  kst_bench::Item search{"search", [&] { keys.Type("HNO SUCH HANDLE\r"); }, [&] { found = SearchAccounts(1); }};
  kst_bench::Item top{"top",
                      [&] {
                        keys.Type("R0\r255\r");
                        keys.Later();
                        keys.Type(" ");
                        keys.Later();
                        keys.Type(" ");
                      },
                      [] { TopUsers(); }};
  kst_bench::Item print{"print",
                        [&] {
                          Remove(listing);
                          keys.Type("O\r");
                        },
                        [] { PrintInfo(0); }};
  kst_bench::Item print_write{"print write", [&] { Remove(scratch); }, [&] { PlainWrite(scratch, listing_size); }};
  kst_bench::Interleave({&read, &search, &top, &print, &print_write}, rounds);
  if (found != 1) return Fail("the search found something");
  if (keys.pending() != 0) return Fail("a report left keys unread");
  Remove(listing);
  Remove(scratch);
  f->read = read.figure();
  f->search = search.figure();
  f->top = top.figure();
  f->print = print.figure();
  f->print_write = print_write.figure();
  // Fewer rounds of the whole comparison: it is the longest.
  return MeasureComparison(keys, std::max(3, rounds / 2), &f->distinct);
}

// Starts the program's logic on a generated BBS of `users` accounts (its
// compared fields made distinct when asked) and runs `work` there.
bool OnBbs(const char* tag, int users, bool distinct,
           const std::function<bool(platform::ScriptedKeyboard&)>& work) {
  const std::string dir = kst_bench::MakeBbs(tag, users);
  if (dir.empty()) return false;
  if (distinct && !MakeFieldsDistinct(dir)) return Fail("cannot rewrite the compared fields");
  platform::ScriptedKeyboard keys;
  platform::Display display;
  kst_bench::BeginRun(dir, keys, display);
  bool ok = false;
  try {
    char program[] = "kestrel2";
    char* argv[] = {program, nullptr};
    StartUp(1, argv);
    ok = work(keys);
  } catch (const ProgramEnd& end) {
    std::fprintf(stderr, "the program ended: %s\n", end.reason.c_str());
  } catch (const platform::KeysExhausted&) {
    std::fprintf(stderr, "a report asked for a key not scripted\n");
  }
  kst_bench::EndRun(dir);
  return ok;
}

}  // namespace

int main() {
  const int rounds = kst_bench::Rounds();
  const int compare_rounds = std::max(3, rounds / 2);
  Figures f;
  std::printf("generating a BBS of %d accounts with distinct compared fields...\n", kAccounts);
  if (!OnBbs("reports", kAccounts, true,
             [&](platform::ScriptedKeyboard& keys) { return Measure(&f, keys, rounds); })) {
    return 1;
  }
  std::printf("generating a BBS of %d accounts as the generator makes it...\n", kGeneratedAccounts);
  if (!OnBbs("reports-gen", kGeneratedAccounts, false, [&](platform::ScriptedKeyboard& keys) {
        return CheckAgainstPairwise(keys, &f.generated_check) && MeasureComparison(keys, compare_rounds, &f.generated);
      })) {
    return 1;
  }

  using kst_bench::Ms;
  std::printf("\nMedian (lowest-highest) of interleaved rounds (%d; %d of the comparisons), wall time:\n", rounds,
              compare_rounds);
  const auto row = [](const char* what, const kst_bench::Figure& fig) {
    std::printf("  %-56s %s\n", what, Ms(fig).c_str());
  };
  std::printf(" %d accounts, compared fields distinct but every %dth:\n", kAccounts, kDuplicateEvery);
  row("plain read of USER.LST", f.read);
  row("search that finds nothing", f.search);
  row("top users over all accounts", f.top);
  row("listing of all accounts into one file", f.print);
  row("plain write of a file as large as the listing", f.print_write);
  row("comparison over all accounts", f.distinct.compare);
  row("plain read of USER.LST (comparison rounds)", f.distinct.read);
  row("plain write of a file as large as its report", f.distinct.write);
  std::printf("  matches: %lld\n", f.distinct.matches);
  std::printf(" %d accounts as the generator makes them:\n", kGeneratedAccounts);
  row("comparison over all accounts", f.generated.compare);
  row("plain read of USER.LST", f.generated.read);
  row("plain write of a file as large as its report", f.generated.write);
  std::printf("  matches: %lld\n", f.generated.matches);
  const auto check = [](const char* data, const Check& c) {
    std::printf(" the first %d accounts (%s): the pairwise reference reading both records\n"
                " of each pair %.2f ms, the comparison %.2f ms, %lld matches; the reports %s\n",
                kPairwiseAccounts, data, c.pairwise * 1e3, c.compare * 1e3, c.matches,
                c.identical ? "are byte-identical" : "DIFFER");
  };
  check("distinct fields", f.distinct_check);
  check("the generator's data", f.generated_check);
  bool ok = f.distinct_check.identical && f.generated_check.identical;
  ok = kst_bench::ReportGoal("search finding nothing / plain read", f.search.median / f.read.median, 1.2) && ok;
  ok = kst_bench::ReportGoal("top users / plain read", f.top.median / f.read.median, 1.2) && ok;
  ok = kst_bench::ReportGoal("listing all / (read + write of its size)",
                             f.print.median / (f.read.median + f.print_write.median), 10) &&
       ok;
  ok = kst_bench::ReportGoal("comparison of all / (read + write of its report)",
                             f.distinct.compare.median / (f.distinct.read.median + f.distinct.write.median), 10) &&
       ok;
  ok = kst_bench::ReportGoal("generator's data: comparison / (read + write of report)",
                             f.generated.compare.median / (f.generated.read.median + f.generated.write.median), 10) &&
       ok;
  std::printf("%s\n", ok ? "all goals met" : "SOME GOALS MISSED");
  return 0;
}
