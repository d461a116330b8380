// SPDX-License-Identifier: Apache-2.0
// fuzz_support.h -- the ground every fuzz target stands on.
//
// One generated BBS folder per process, entered once; the program's files,
// clock, keys and processes are the test doubles, so nothing waits, sleeps or
// runs a program.  Each input starts from the folder as generated and from
// the program's globals at their start values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "platform/doubles.h"
#include "platform/platform.h"
#include "platform/screen.h"

namespace kst_fuzz {

struct Env {
  platform::TestClock clock;
  platform::ScriptedKeyboard keys;
  platform::RecordingProcesses processes;
  platform::Display display;
  std::string dir;  // the BBS folder, the current folder throughout
};

// The environment, made on first use: the folder generated, entered and the
// doubles installed.
Env& Setup();

// Puts the folder back as generated (files written over, files the last
// input made removed), closes every file and resets every global.
void Restore();

// Every file of the folder by its path relative to the folder.
std::map<std::string, std::string> Snapshot();

// Writes a file of the folder (path relative to it).
void WriteFile(const std::string& name, std::string_view bytes);
std::string ReadFile(const std::string& name);

// Runs a piece of the program: an end through bye(), keys that ran out and
// a lost terminal are ordinary ends.  Anything else escapes and is a finding.
void Run(const std::function<void()>& body);

// Stops the fuzzer with a message: a broken promise of the program.
[[noreturn]] void Fail(const std::string& what);

}  // namespace kst_fuzz
