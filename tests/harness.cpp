// SPDX-License-Identifier: Apache-2.0
// The test harness: a temporary BBS folder with the doubles installed.
#include "harness.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "kestrel2.h"

namespace kst_test {

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "kst-XXXXXX").string();
  // mkdtemp writes the chosen name over the X's in place, so it needs a writable buffer, and tmpl
  // then holds the real path.
  if (::mkdtemp(tmpl.data()) == nullptr) {
    ADD_FAILURE() << "cannot make a temporary folder";
  }
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code form keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ec);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void WriteFile(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A failed ASSERT here returns from WriteFile only; the calling test goes on, marked as failed.
  ASSERT_TRUE(out.good()) << "cannot write " << path;
}

BbsTest::BbsTest() = default;
BbsTest::~BbsTest() = default;

// SetUp() calls this rather than the constructor, where a virtual call would not reach a derived
// class's override.
kstgen::Options BbsTest::BbsOptions() const {
  kstgen::Options options;
  options.users = 12;
  options.seed = 7;
  return options;
}

void BbsTest::SetUp() {
  std::string error;
  ASSERT_TRUE(kstgen::GenerateBbs(bbs_.path(), BbsOptions(), &error)) << error;
  old_dir_ = std::filesystem::current_path().string();
  std::filesystem::current_path(bbs_.path());
  old_platform_ = platform::Current();
  platform::Platform& p = platform::Current();
  p.files = &files_;
  p.clock = &clock_;
  p.keyboard = &keys_;
  p.processes = &processes_;
  p.display = &display_;
  ResetGlobals();
}

// The order matters: files are closed and globals reset while the doubles are still installed, and
// the folder is left before bbs_ is destroyed and removes it. An empty old_dir_ means SetUp()
// stopped before changing folder.
void BbsTest::TearDown() {
  files_.CloseAll();
  ResetGlobals();
  platform::Current() = old_platform_;
  if (!old_dir_.empty()) std::filesystem::current_path(old_dir_);
}

// Only ProgramEnd is caught; other exceptions pass on to the caller.
std::optional<ProgramEnd> BbsTest::Run(const std::function<void()>& body) {
  try {
    body();
  } catch (const ProgramEnd& end) {
    return end;
  }
  return std::nullopt;
}

void BbsTest::StartProgram() {
  char program[] = "kestrel2";
  char* argv[] = {program, nullptr};
  ASSERT_FALSE(Run([&] { StartUp(1, argv); }).has_value());
  log_start_ = ReadFile(Path("KESTREL2.LOG")).size();
}

std::vector<std::string> BbsTest::NewLogLines() {
  const std::string log = ReadFile(Path("KESTREL2.LOG"));
  std::vector<std::string> lines;
  // The min keeps substr from throwing if the log has shrunk: with a start of 500 and 200 bytes
  // left, no lines come back and the next call starts at 200.
  std::istringstream in(log.substr(std::min(log_start_, log.size())));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  log_start_ = log.size();
  return lines;
}

}  // namespace kst_test
