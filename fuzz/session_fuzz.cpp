// SPDX-License-Identifier: Apache-2.0
// Start-up and a few passes of the command loop on a generated BBS whose
// files are damaged by the input, with navigation keys the input chooses.
// Navigation and display write nothing: after start-up, the only change a
// pass may make is the log, and an unknown computer type put back to 0.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "fuzz_support.h"
#include "kestrel2.h"
#include "kstr_cfg.h"
#include "records.h"

namespace {

constexpr const char* kDamaged[] = {
    "CONFIG.DAT",         "DATA/STATUS.DAT", "DATA/USER.LST", "DATA/NAMES.LST", "DATA/LANGUAGE.DAT",
    "DATA/NEXTERN.DAT",   "KST.INI",         "KST.CT",        "KESTREL2.DAT",
};
constexpr int kDamagesMax = 4;
constexpr int kPassesMax = 8;

// Keys that only move or redraw, then quit.  Extended keys: 0 and a scan code.
constexpr int kPlainKeys[] = {']', '[', '}', '{', '-', '+', 13, ' ', 'Q'};
constexpr int kScanCodes[] = {0x4D, 0x4B, 0x49, 0x51, 0x47, 0x48, 0x50};

void Damage(FuzzedDataProvider& input, const std::string& name) {
  std::string bytes = kst_fuzz::ReadFile(name);
  switch (input.ConsumeIntegralInRange(0, 3)) {
    case 0: {  // bytes written over part of the file
      const std::size_t at = input.ConsumeIntegralInRange<std::size_t>(0, bytes.size());
      const std::string over = input.ConsumeRandomLengthString(64);
      bytes.replace(at, std::min(over.size(), bytes.size() - at), over);
      break;
    }
    case 1:  // cut short
      bytes.resize(input.ConsumeIntegralInRange<std::size_t>(0, bytes.size()));
      break;
    case 2:  // grown
      bytes += input.ConsumeRandomLengthString(2048);
      break;
    default:  // replaced
      bytes = input.ConsumeRandomLengthString(4096);
      break;
  }
  kst_fuzz::WriteFile(name, bytes);
}

// The changes a pass may make to USER.LST: the computer type of an account
// whose type is beyond the list, put back to 0.
void CheckUserList(const std::string& before, const std::string& after) {
  if (after.size() != before.size()) kst_fuzz::Fail("navigation changed the length of USER.LST");
  constexpr std::size_t kTypeAt = offsetof(UserRec, comp_type);
  for (std::size_t i = 0; i < after.size(); ++i) {
    if (after[i] == before[i]) continue;
    const bool type_field = i % sizeof(UserRec) == kTypeAt;
    if (!type_field || after[i] != 0 || static_cast<int8_t>(before[i]) <= MaxCtypes) {
      kst_fuzz::Fail("navigation wrote to USER.LST at byte " + std::to_string(i));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  kst_fuzz::Env& env = kst_fuzz::Setup();
  kst_fuzz::Restore();
  FuzzedDataProvider input(data, size);
  const int damages = input.ConsumeIntegralInRange(0, kDamagesMax);
  for (int d = 0; d < damages; ++d) {
    Damage(input, kDamaged[input.ConsumeIntegralInRange<std::size_t>(0, std::size(kDamaged) - 1)]);
  }
  // Start-up may wait for keys of its own (the configuration editor for an
  // out-of-date KST.INI, the error screen): Q leaves the editor, saving.
  env.keys.Type("Q");
  char program[] = "kestrel2";
  char* argv[] = {program, nullptr};
  bool started = false;
  kst_fuzz::Run([&] {
    StartUp(1, argv);
    started = true;
  });
  if (!started) return 0;
  env.keys.Clear();

  const std::map<std::string, std::string> before = kst_fuzz::Snapshot();
  LoopFlags flags;
  const int passes = input.ConsumeIntegralInRange(1, kPassesMax);
  bool ended = false;
  for (int p = 0; p < passes && !ended; ++p) {
    if (input.ConsumeBool()) {
      env.keys.Byte(kPlainKeys[input.ConsumeIntegralInRange<std::size_t>(0, std::size(kPlainKeys) - 1)]);
    } else {
      env.keys.Extended(kScanCodes[input.ConsumeIntegralInRange<std::size_t>(0, std::size(kScanCodes) - 1)]);
    }
    ended = true;
    kst_fuzz::Run([&] {
      RunOnePass(flags);
      ended = false;
    });
  }
  const std::map<std::string, std::string> after = kst_fuzz::Snapshot();
  for (const auto& [name, bytes] : after) {
    if (name == "KESTREL2.LOG") continue;
    const auto was = before.find(name);
    if (was == before.end()) kst_fuzz::Fail("navigation made the file " + name);
    if (name == "DATA/USER.LST") {
      CheckUserList(was->second, bytes);
    } else if (bytes != was->second) {
      kst_fuzz::Fail("navigation wrote to " + name);
    }
  }
  for (const auto& [name, bytes] : before) {
    if (after.count(name) == 0) kst_fuzz::Fail("navigation removed the file " + name);
  }
  return 0;
}
