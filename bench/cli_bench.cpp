// SPDX-License-Identifier: Apache-2.0
// The command line for scripts on a generated BBS of 65,000 accounts, run as
// main() runs it (wall time, best of a few runs), each beside plain reads
// in the same run:
//   - `check`: within 3x of one plain read of all the files it reads (the
//     data files whole, the block store's allocation tables, the folders of
//     the mail texts and attachments);
//   - `list --format csv` of all accounts: within 3x of a plain read of
//     USER.LST plus one plain write of a file as large as the listing;
//   - `search`: within 3x of a plain read of USER.LST, as the editor's search.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_common.h"
#include "kestrel2.h"
#include "kestrel2_cli.h"

namespace {

constexpr std::size_t kChunk = 1 << 16;
constexpr std::size_t kGatBytes = 4096;
constexpr std::size_t kSectionSize = 4096 + 2048 * 512;

// Runs the command line in this process, as main() would, with standard
// output to `out`; its exit status.
int Run(const std::string& dir, const std::vector<std::string>& args, const std::string& out) {
  std::fflush(stdout);
  const int saved = dup(1);
  const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  dup2(fd, 1);
  close(fd);
  std::vector<std::string> words = {"kestrel2", "--bbs", dir};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  ResetGlobals();
  const int status = RunCommandLine(static_cast<int>(words.size()), argv.data());
  platform::files().CloseAll();
  std::fflush(stdout);
  dup2(saved, 1);
  close(saved);
  return status;
}

// Reads `length` bytes at `offset` (all of the file when 0), in large pieces.
std::size_t PlainRead(const std::string& path, std::size_t offset = 0, std::size_t length = 0) {
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return 0;
  std::vector<char> buffer(kChunk);
  std::size_t total = 0;
  if (offset > 0) lseek(fd, static_cast<off_t>(offset), SEEK_SET);
  for (;;) {
    const std::size_t want = length > 0 ? std::min(kChunk, length - total) : kChunk;
    if (want == 0) break;
    const ssize_t got = read(fd, buffer.data(), want);
    if (got <= 0) break;
    total += static_cast<std::size_t>(got);
  }
  close(fd);
  return total;
}

void PlainWrite(const std::string& path, std::size_t bytes) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const std::vector<char> buffer(kChunk, 'x');
  for (std::size_t done = 0; done < bytes;) {
    const std::size_t n = std::min(kChunk, bytes - done);
    if (write(fd, buffer.data(), n) != static_cast<ssize_t>(n)) break;
    done += n;
  }
  close(fd);
}

}  // namespace

int main() {
  platform::InstallReal();
  const std::string dir = kst_bench::MakeBbs("cli");
  if (dir.empty()) return 1;
  const std::string out = dir + "/../kst-cli-out-" + std::to_string(getpid());
  const std::string data = dir + "/DATA/";
  std::printf("command line on %d accounts\n", kst_bench::kAccounts);
  if (Run(dir, {"check"}, out) != 0) {
    std::fprintf(stderr, "check does not find the generated BBS consistent\n");
    return 1;
  }

  const auto read_user_lst = [&] { PlainRead(data + "USER.LST"); };
  const auto read_checked = [&] {
    for (const char* name : {"USER.LST", "NAMES.LST", "STATUS.DAT", "EMAIL.DAT", "VOTING.DAT", "SMW.DAT",
                             "ATTACH.DAT"}) {
      PlainRead(data + name);
    }
    // The folders whose files it looks for.
    for (const char* folder : {"/MSGS", "/MSGS/EMAIL", "/GFILES/ATTACH"}) {
      std::error_code ec;
      for (const auto& e : std::filesystem::directory_iterator(dir + folder, ec)) (void)e;
    }
    const std::string store = dir + "/MSGS/EMAIL.DAT";
    const std::size_t size = std::filesystem::file_size(store);
    for (std::size_t at = 0; at + kGatBytes <= size; at += kSectionSize) PlainRead(store, at, kGatBytes);
  };
  const double plain_user_lst = kst_bench::Best(kst_bench::WallSeconds, read_user_lst);
  const double plain_checked = kst_bench::Best(kst_bench::WallSeconds, read_checked);

  const double check = kst_bench::Best(kst_bench::WallSeconds, [&] { Run(dir, {"check"}, out); });
  const double list = kst_bench::Best(kst_bench::WallSeconds, [&] { Run(dir, {"list", "--all"}, out); });
  const std::size_t listing = std::filesystem::file_size(out);
  const double plain_list = kst_bench::Best(kst_bench::WallSeconds, [&] {
    read_user_lst();
    PlainWrite(out + ".plain", listing);
  });
  const double search = kst_bench::Best(kst_bench::WallSeconds, [&] {
    Run(dir, {"search", "sl>=250 and laston<2026-01-01 and not deleted or handle~zzzq"}, out);
  });
  std::printf("  check %.1f ms, plain read of its files %.1f ms\n", check * 1e3, plain_checked * 1e3);
  std::printf("  list --format csv %.1f ms (%zu bytes), plain read and write %.1f ms\n", list * 1e3, listing,
              plain_list * 1e3);
  std::printf("  search %.1f ms (%zu bytes of matches), plain read of USER.LST %.1f ms\n", search * 1e3,
              static_cast<std::size_t>(std::filesystem::file_size(out)), plain_user_lst * 1e3);
  bool met = kst_bench::ReportGoal("check / plain read of the files it reads", check / plain_checked, 3.0);
  met = kst_bench::ReportGoal("list --format csv / plain read + write of the output", list / plain_list, 3.0) && met;
  met = kst_bench::ReportGoal("search / plain read of USER.LST", search / plain_user_lst, 3.0) && met;
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  std::filesystem::remove(out, ec);
  std::filesystem::remove(out + ".plain", ec);
  // A goal missed is reported above, not as a failure: scripts/bench runs
  // every benchmark in turn.
  std::printf("  %s\n", met ? "every goal met" : "a goal was missed");
  return 0;
}
