// SPDX-License-Identifier: Apache-2.0
// folder_snapshot.h -- every file of a BBS folder, to compare a folder
// before and after a command file by file, and to put it back.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "harness.h"

namespace kst_test {

// Relative path ("DATA/EMAIL.DAT") to contents.
using Snapshot = std::map<std::string, std::string>;

// The journal and the files it keeps aside are not the BBS's: a snapshot
// leaves them out unless asked for them.
inline bool IsJournalFile(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  return name == "KESTREL2.JNL" || (name.rfind("~KJ", 0) == 0 && name.size() > 4 &&
                                    name.compare(name.size() - 4, 4, ".KPT") == 0);
}

inline Snapshot TakeSnapshot(const std::string& dir, bool with_journal = false) {
  Snapshot files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    if (!with_journal && IsJournalFile(entry.path())) continue;
    files[std::filesystem::relative(entry.path(), dir).string()] = ReadFile(entry.path().string());
  }
  return files;
}

// Makes the folder hold exactly `files` again, leaving the names in `keep`
// (the open log) alone.
inline void RestoreSnapshot(const std::string& dir, const Snapshot& files,
                            const std::set<std::string>& keep) {
  const Snapshot now = TakeSnapshot(dir, true);
  for (const auto& [name, bytes] : now) {
    if (keep.count(name) == 0 && files.count(name) == 0) std::filesystem::remove(dir + "/" + name);
  }
  for (const auto& [name, bytes] : files) {
    if (keep.count(name) != 0) continue;
    auto it = now.find(name);
    if (it == now.end() || it->second != bytes) WriteFile(dir + "/" + name, bytes);
  }
}

// The names whose contents differ between two snapshots (or that are in one
// only), but those in `ignore`.
inline std::set<std::string> ChangedFiles(const Snapshot& a, const Snapshot& b,
                                          const std::set<std::string>& ignore) {
  std::set<std::string> changed;
  for (const auto& [name, bytes] : a) {
    auto it = b.find(name);
    if (it == b.end() || it->second != bytes) changed.insert(name);
  }
  for (const auto& [name, bytes] : b) {
    if (a.count(name) == 0) changed.insert(name);
  }
  for (const std::string& name : ignore) changed.erase(name);
  return changed;
}

// Record `i` of `size` bytes of a file's contents ("" beyond the end).
inline std::string RecordOf(const std::string& bytes, std::size_t size, std::size_t i) {
  if ((i + 1) * size > bytes.size()) return "";
  return bytes.substr(i * size, size);
}

// Expects every record of `now` to equal the same record of `before` or of
// `after`: no record half written, no record added or lost.
inline void ExpectRecordsWhole(const std::string& name, const std::string& before,
                               const std::string& after, const std::string& now,
                               std::size_t size) {
  EXPECT_TRUE(now.size() == before.size() || now.size() == after.size()) << name;
  for (std::size_t i = 0; i * size < now.size(); ++i) {
    const std::string r = RecordOf(now, size, i);
    EXPECT_TRUE(r == RecordOf(before, size, i) || r == RecordOf(after, size, i))
        << name << " record " << i << " is neither as before nor as after";
  }
}

inline std::string Joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += line + "\n";
  return out;
}

}  // namespace kst_test
