// SPDX-License-Identifier: Apache-2.0
// The generated folder and the doubles behind every fuzz target.
#include "fuzz_support.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "kestrel2.h"
#include "kstgen.h"
#include "kstr_ldb.h"

namespace kst_fuzz {
namespace fs = std::filesystem;

namespace {

// Null until the first Setup, which every helper here goes through to reach the folder.
Env* g_env = nullptr;
std::string g_root;  // the temporary folder that holds the BBS folder
std::map<std::string, std::string> g_generated;  // the folder as generated

// Steps out of the folder before deleting it, as it is the current one. The error_code overloads
// keep a failure at exit from throwing.
void RemoveFolder() {
  if (g_root.empty()) return;
  std::error_code ec;
  fs::current_path(fs::temp_directory_path(), ec);
  fs::remove_all(g_root, ec);
}

}  // namespace

Env& Setup() {
  if (g_env != nullptr) return *g_env;
  // Set before the rest is done: Snapshot and ReadFile below call Setup again and must take the
  // early return.
  g_env = new Env;
  std::string tmpl = (fs::temp_directory_path() / "kst-fuzz-XXXXXX").string();
  // mkdtemp fills in the X's in place, so the real name is in tmpl only after this call.
  if (::mkdtemp(tmpl.data()) == nullptr) Fail("cannot make a temporary folder");
  g_root = tmpl;
  std::atexit(RemoveFolder);
  const std::string bbs = g_root + "/BBS";
  kstgen::Options options;
  options.users = 12;
  options.seed = 7;
  std::string error;
  if (!kstgen::GenerateBbs(bbs, options, &error)) Fail("cannot generate the BBS: " + error);
  g_env->dir = bbs;
  fs::current_path(bbs);
  platform::Platform& p = platform::Current();
  p.files = &platform::RealFiles();
  p.clock = &g_env->clock;
  p.keyboard = &g_env->keys;
  p.processes = &g_env->processes;
  p.display = &g_env->display;
  g_generated = Snapshot();
  ResetGlobals();
  return *g_env;
}

std::map<std::string, std::string> Snapshot() {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(Setup().dir)) {
    if (!entry.is_regular_file()) continue;
    const std::string name = fs::relative(entry.path(), g_env->dir).string();
    files[name] = ReadFile(name);
  }
  return files;
}

// A file that cannot be opened reads as empty, so Restore sees a removed file as different from
// its generated bytes.
std::string ReadFile(const std::string& name) {
  std::ifstream in(Setup().dir + "/" + name, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void WriteFile(const std::string& name, std::string_view bytes) {
  std::ofstream out(Setup().dir + "/" + name, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out.good()) Fail("cannot write " + name);
}

void Restore() {
  Env& env = Setup();
  platform::files().CloseAll();
  ResetGlobals();
  // Files and folders the last input made go; the generated ones come back.
  std::vector<fs::path> extra;
  // Paths are only collected here, since deleting while the iterator walks the tree could upset
  // it.
  for (const auto& entry : fs::recursive_directory_iterator(env.dir)) {
    const std::string name = fs::relative(entry.path(), env.dir).string();
    if (entry.is_directory() || entry.is_symlink()) {
      bool holds_generated = false;
      for (const auto& [file, bytes] : g_generated) {
        // The added slash keeps a folder DATA from matching a file under DATA2.
        if (file.rfind(name + "/", 0) == 0) holds_generated = true;
      }
      if (!holds_generated && !entry.is_symlink()) extra.push_back(entry.path());
      // is_directory follows links, so a link goes even under a generated name; remove_all takes
      // the link, not its target.
      if (entry.is_symlink()) extra.push_back(entry.path());
    } else if (g_generated.count(name) == 0) {
      extra.push_back(entry.path());
    }
  }
  std::error_code ec;
  // A folder may go before files listed from inside it; remove_all on a path already gone is no
  // error.
  for (const fs::path& path : extra) fs::remove_all(path, ec);
  for (const auto& [name, bytes] : g_generated) {
    fs::create_directories(fs::path(env.dir + "/" + name).parent_path(), ec);
    if (ReadFile(name) != bytes) WriteFile(name, bytes);
  }
  env.keys.Clear();
  env.clock.Set(platform::TestClock::kDefaultNow);
  env.clock.ClearPauses();
  env.display.Clear();
}

// A caught end skips the rest of body, so callers learn that it finished by setting a flag as its
// last statement.
void Run(const std::function<void()>& body) {
  try {
    body();
  } catch (const ProgramEnd&) {
  } catch (const platform::KeysExhausted&) {
  } catch (const platform::TerminalGone&) {
  }
}

// abort skips the atexit handlers, so the temporary folder stays on disk after a failure.
void Fail(const std::string& what) {
  std::fprintf(stderr, "kst-fuzz: %s\n", what.c_str());
  std::fflush(stderr);
  std::abort();
}

}  // namespace kst_fuzz
