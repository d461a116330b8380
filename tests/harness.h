// SPDX-License-Identifier: Apache-2.0
// harness.h -- runs the program's real logic in a temporary BBS folder.
//
// BbsTest makes a fresh folder with the generator, enters it, installs the
// test doubles (fault-injecting files over the real ones, the fixed clock,
// scripted keys, recorded processes), and on tear-down closes every file the
// program left open, puts every global back (ResetGlobals) and removes the
// folder.  Run() runs a piece of the program and catches the end of the
// program, so a test can look at the exit status and reason of bye().
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kstgen.h"
#include "kstr_ldb.h"
#include "platform/doubles.h"
#include "platform/platform.h"
#include "platform/screen.h"

namespace kst_test {

// A fresh empty folder under the system's temporary folder, removed with
// everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Reads a whole file into a string ("" when it cannot be read).
std::string ReadFile(const std::string& path);
// Writes a whole file; fails the test when it cannot.
void WriteFile(const std::string& path, std::string_view bytes);

class BbsTest : public ::testing::Test {
 protected:
  BbsTest();
  ~BbsTest() override;

  // The generator's options for this test's folder; override to change them.
  virtual kstgen::Options BbsOptions() const;

  void SetUp() override;
  void TearDown() override;

  // Runs `body`.  Returns the ProgramEnd when it ended through bye(), or
  // nothing when it returned normally.
  std::optional<ProgramEnd> Run(const std::function<void()>& body);

  // The path of a file in the BBS folder.
  std::string Path(const std::string& name) const { return bbs_.path() + "/" + name; }

  // Starts the program as `kestrel2` with no switches would (failing the
  // test if start-up ends it); the log is read from there on.
  void StartProgram();
  // The log lines written since start-up (or the last call).
  std::vector<std::string> NewLogLines();

  platform::FaultFiles files_{platform::RealFiles()};
  platform::TestClock clock_;
  platform::ScriptedKeyboard keys_;
  platform::RecordingProcesses processes_;
  platform::Display display_;  // the headless screen

  std::size_t log_start_ = 0;

 private:
  TempDir bbs_;
  std::string old_dir_;
  platform::Platform old_platform_;
};

}  // namespace kst_test
