// SPDX-License-Identifier: Apache-2.0
// build/kstgen DIR [--users N] [--seed S]: writes a demo BBS folder.
// build/kstgen --check DIR: checks the cross-file facts of a BBS folder.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "kstgen.h"

namespace {

// Turns the command line into one run: GenerateBbs writes a folder, or CheckBbs reports on one.
// Arguments are read left to right and the work starts only after the last one, so options may
// stand before or after DIR; a help flag ends the run as soon as it is reached. The exit status is
// 0 for success, 1 for a failed run or a disagreement found, and 2 for a bad command line.
constexpr char kUsage[] =
    "usage: kstgen DIR [--users N] [--seed S]\n"
    "       kstgen --check DIR\n";

int Usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

int Help() {
  std::fputs(kUsage, stdout);
  std::fputs("\n"
             "Writes a complete WWIV 4.24 BBS folder into DIR, which must be new or empty:\n"
             "N accounts (1 to 65535, default 40), the same bytes for the same seed S\n"
             "(default 1), with the editor's catalogue and data files beside them, taken\n"
             "from share/kestrel2/ beside kstgen (its build folder) or ../share/kestrel2/\n"
             "(installed).\n"
             "--check DIR reports every fact of DIR's files that does not agree with\n"
             "the others, and exits 1 when there is one.\n",
             stdout);
  return 0;
}

// Accepts the text only when all of it is a decimal number from min to max, so "40x" and "" fail.
// strtoll clamps an overflowing number to the limits of long long, which the range test then
// refuses. On failure *out keeps its old value.
bool ParseNumber(const char* text, long long min, long long max, long long* out) {
  char* end = nullptr;
  const long long value = std::strtoll(text, &end, 10);
  if (end == text || *end != '\0' || value < min || value > max) return false;
  *out = value;
  return true;
}

int Check(const std::string& dir) {
  const auto problems = kstgen::CheckBbs(dir);
  for (const std::string& line : problems) std::printf("%s\n", line.c_str());
  if (!problems.empty()) return 1;
  std::printf("%s: consistent\n", dir.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir;
  kstgen::Options options;
  bool check = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    long long value = 0;
    if (arg == "--help" || arg == "-h") return Help();
    // Without a value after it, --users or --seed skips its branch and ends in Usage(), as a
    // second folder name does.
    if (arg == "--users" && i + 1 < argc) {
      if (!ParseNumber(argv[++i], kstgen::kMinUsers, kstgen::kMaxUsers, &value)) {
        std::fprintf(stderr, "kstgen: --users takes a number from 1 to 65535\n");
        return 2;
      }
      options.users = static_cast<int>(value);
    } else if (arg == "--seed" && i + 1 < argc) {
      if (!ParseNumber(argv[++i], 0, 0xFFFFFFFFLL, &value)) {
        std::fprintf(stderr, "kstgen: --seed takes a number from 0 to 4294967295\n");
        return 2;
      }
      options.seed = static_cast<uint32_t>(value);
    } else if (arg == "--check") {
      check = true;
    } else if (dir.empty() && !arg.empty() && arg[0] != '-') {
      dir = arg;
    } else {
      return Usage();
    }
  }
  if (dir.empty()) return Usage();
  if (check) return Check(dir);
  std::string error;
  if (!kstgen::GenerateBbs(dir, options, &error)) {
    std::fprintf(stderr, "kstgen: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
