// SPDX-License-Identifier: Apache-2.0
// The command line and the mapping of DOS paths: any arguments (one a line
// of the input) read as switches, and each mapped as a path, on its own and
// on a mapped and an unmapped drive.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "kestrel2.h"
#include "kstr_rw.h"
#include "kstr_ldb.h"
#include "kstr_wwv.h"
#include "platform/dospath.h"

namespace {

constexpr std::size_t kArgsMax = 16;

void MapEveryWay(const std::string& arg) {
  for (const std::string& path : {arg, "C:" + arg, "Q:\\" + arg, "\\" + arg}) {
    const std::string mapped = platform::MapDosPath(path);
    if (mapped.find('\\') != std::string::npos) kst_fuzz::Fail("a mapped path kept a backslash: " + path);
  }
  platform::IsPlainFileName(arg);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  kst_fuzz::Env& env = kst_fuzz::Setup();
  kst_fuzz::Restore();
  std::vector<std::string> args{"kestrel2"};
  std::string current;
  for (std::size_t i = 0; i < size && args.size() <= kArgsMax; ++i) {
    const char c = static_cast<char>(data[i]);
    if (c == '\n') {
      args.push_back(current);
      current.clear();
    } else if (c != '\0') {
      current.push_back(c);
    }
  }
  if (!current.empty() && args.size() <= kArgsMax) args.push_back(current);

  env.processes.env()["KST_DRIVE_C"] = env.dir;
  for (std::size_t i = 1; i < args.size(); ++i) MapEveryWay(args[i]);

  if (set_strings_fn(1, env.dir, "KESTREL2.DAT", 0) != 0) kst_fuzz::Fail("the catalogue is missing");
  OpenLogFile();
  TotalNumberUsers = 12;
  UserNumber = 1;
  // /C runs the configuration editor (Q leaves it, N keeps the file as it
  // is) and /? waits for a key.
  env.keys.Type("QNx");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  kst_fuzz::Run([&] { ReadCommandLine(static_cast<int>(args.size()), argv.data()); });
  if (UserNumber < 1 || UserNumber > TotalNumberUsers) kst_fuzz::Fail("the start account is not an account");
  return 0;
}
