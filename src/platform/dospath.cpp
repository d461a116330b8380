// SPDX-License-Identifier: Apache-2.0
// DOS path mapping.
//
// A DOS path reaches the Linux file system in three steps: its start is
// resolved (a Linux path, a drive letter through KST_DRIVE_<letter>, a DOS
// root on the current drive, or the current folder), every "\" becomes "/",
// and each component that does not exist with its exact spelling is looked
// up case-blind in its folder.  A path that cannot be placed (an unmapped
// drive, a DOS root with no current drive) maps under /dev/null, where
// nothing exists and nothing can be created.
//
// Case-blind look-ups read a whole folder (thousands of names in a BBS's
// data folder), so each one found is remembered: the whole path, and each
// component with the folder it was found in.  The folder's names are kept
// too, so the next name looked up there (start-up asks for four in the data
// folder) needs no second read.  A remembered name is used while it still
// exists; one that has gone, and a name the folder did not hold, are looked
// up again by a fresh read, so a file a node creates or renames is still
// found.
//
// The one exception is this program's own temporary files (extension
// ".$$$", made beside a file being replaced and renamed over it): they are
// always made with the spelling given (every instance spells them alike), so
// looking for one not there needs no folder read.
#include "platform/dospath.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <optional>
#include <unordered_map>
#include <vector>

#include "platform/platform.h"

namespace platform {
namespace {

// Under /dev/null no path exists and none can be made (ENOTDIR).
constexpr char kNowhere[] = "/dev/null/";

std::optional<std::string> Env(const std::string& name) {
  if (Processes* p = Current().processes) return p->GetEnv(name);
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::string CurrentFolder() {
  if (Processes* p = Current().processes) return p->CurrentDir();
  return RealProcesses().CurrentDir();
}

char Upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }

bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// The folder of drive `letter`, without a trailing "/"; nothing when the
// drive is not mapped.
std::optional<std::string> DriveFolder(char letter) {
  const std::optional<std::string> folder = Env(std::string("KST_DRIVE_") + Upper(letter));
  if (!folder || folder->empty()) return std::nullopt;
  std::string f = *folder;
  for (char& c : f) {
    if (c == '\\') c = '/';
  }
  while (f.size() > 1 && f.back() == '/') f.pop_back();
  return f;
}

// True when `folder` is `path` or one of its parents.
bool Holds(const std::string& folder, const std::string& path) {
  if (folder == "/") return !path.empty() && path[0] == '/';
  if (path.compare(0, folder.size(), folder) != 0) return false;
  return path.size() == folder.size() || path[folder.size()] == '/';
}

// The current drive: the letter whose folder holds the current folder (the
// closest one when several do).
std::optional<char> CurrentDrive(const std::string& cwd) {
  std::optional<char> best;
  std::size_t best_len = 0;
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    const std::optional<std::string> folder = DriveFolder(letter);
    if (!folder || !Holds(*folder, cwd)) continue;
    if (!best || folder->size() > best_len) {
      best = letter;
      best_len = folder->size();
    }
  }
  return best;
}

bool IsDriveLetter(std::string_view path) {
  return path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0]));
}

// The Linux folder the rest of the path is taken from, and that rest.  Empty
// base: a relative path.  Nothing: the path cannot be placed.
struct Start {
  std::string base;
  std::string rest;
};

std::optional<Start> Resolve(std::string_view path) {
  if (!path.empty() && path[0] == '/') return Start{"/", std::string(path.substr(1))};
  if (IsDriveLetter(path)) {
    const char letter = Upper(path[0]);
    const std::optional<std::string> folder = DriveFolder(letter);
    if (!folder) return std::nullopt;
    std::string_view rest = path.substr(2);
    if (!rest.empty() && (rest[0] == '\\' || rest[0] == '/')) {
      return Start{*folder, std::string(rest.substr(1))};
    }
    // "C:DATA\" is taken in the current folder when C: is the current drive,
    // else at the drive's root.
    const std::string cwd = CurrentFolder();
    if (CurrentDrive(cwd) == letter) return Start{"", std::string(rest)};
    return Start{*folder, std::string(rest)};
  }
  if (!path.empty() && path[0] == '\\') {
    const std::optional<char> drive = CurrentDrive(CurrentFolder());
    if (!drive) return std::nullopt;
    return Start{*DriveFolder(*drive), std::string(path.substr(1))};
  }
  return Start{"", std::string(path)};
}

std::string Join(const std::string& base, std::string_view name) {
  if (base.empty()) return std::string(name);
  if (base.back() == '/') return base + std::string(name);
  return base + "/" + std::string(name);
}

bool SameBlind(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// A folder's names as read once.  A plain list: it is searched a few times
// per read, and most names fit a string without an allocation of their own.
using Listing = std::vector<std::string>;

// Reads `folder` into `listing`; false when it cannot be read.
bool ReadListing(const std::string& folder, Listing* listing) {
  DIR* d = ::opendir(folder.empty() ? "." : folder.c_str());
  if (d == nullptr) return false;
  listing->clear();
  while (const dirent* e = ::readdir(d)) listing->emplace_back(e->d_name);
  ::closedir(d);
  return true;
}

// The entry of `listing` that matches `name` case-blind (the first in
// sorted order when several do), if any.
std::optional<std::string> FindBlind(const Listing& listing, std::string_view name) {
  const std::string* found = nullptr;
  for (const std::string& entry : listing) {
    if (SameBlind(entry, name) && (found == nullptr || entry < *found)) found = &entry;
  }
  if (found == nullptr) return std::nullopt;
  return *found;
}

// True for the name of one of this program's temporary files.
bool IsTemporaryName(std::string_view name) {
  constexpr std::string_view kTemporary = ".$$$";
  return name.size() > kTemporary.size() && name.substr(name.size() - kTemporary.size()) == kTemporary;
}

// Names found case-blind.  Keys hold the folder as an absolute path (a
// relative one is taken in the current folder), so a name found in one
// folder never answers for another.  Bounded: when full it starts afresh.
class BlindMemory {
 public:
  // The remembered mapping of `key`, when it still exists.
  std::optional<std::string> Recall(const std::string& key, const std::string& base) const {
    const auto it = names_.find(key);
    if (it == names_.end()) return std::nullopt;
    const std::string found = Join(base, it->second);
    if (!Exists(found)) return std::nullopt;
    return it->second;
  }
  void Remember(const std::string& key, const std::string& mapped) {
    if (names_.size() >= kMaxNames) names_.clear();
    names_[key] = mapped;
  }

 private:
  static constexpr std::size_t kMaxNames = 4096;
  std::unordered_map<std::string, std::string> names_;
};

BlindMemory& Memory() {
  static BlindMemory memory;
  return memory;
}

// The names of the folders read for case-blind look-ups, by absolute
// folder.  Bounded by the names held: when full it starts afresh.
class FolderListings {
 public:
  // The entry `listing` of `folder` gives for `name`, when it still exists.
  std::optional<std::string> Recall(const std::string& key, const std::string& folder,
                                    std::string_view name) const {
    const auto it = folders_.find(key);
    if (it == folders_.end()) return std::nullopt;
    std::optional<std::string> entry = FindBlind(it->second, name);
    if (!entry || !Exists(Join(folder, *entry))) return std::nullopt;
    return entry;
  }
  // Reads `folder` afresh and gives its entry for `name`, if any.
  std::optional<std::string> Read(const std::string& key, const std::string& folder, std::string_view name) {
    Listing listing;
    if (!ReadListing(folder, &listing)) {
      Forget(key);
      return std::nullopt;
    }
    std::optional<std::string> found = FindBlind(listing, name);
    Forget(key);
    if (names_ + listing.size() > kMaxNames) {
      folders_.clear();
      names_ = 0;
    }
    names_ += listing.size();
    folders_[key] = std::move(listing);
    return found;
  }

 private:
  void Forget(const std::string& key) {
    const auto it = folders_.find(key);
    if (it == folders_.end()) return;
    names_ -= it->second.size();
    folders_.erase(it);
  }

  static constexpr std::size_t kMaxNames = 1 << 16;
  std::unordered_map<std::string, Listing> folders_;
  std::size_t names_ = 0;
};

FolderListings& Listings() {
  static FolderListings listings;
  return listings;
}

// `folder` as an absolute path, for the memory's keys.
std::string Absolute(const std::string& folder, const std::string& cwd) {
  if (!folder.empty() && folder[0] == '/') return folder;
  return folder.empty() ? cwd + "/" : cwd + "/" + folder;
}

// The key of `name` in `folder`: the two are kept apart by a byte no path
// holds.
std::string KeyOf(const std::string& folder, std::string_view name, const std::string& cwd) {
  std::string key = Absolute(folder, cwd);
  key += '\0';
  key += name;
  return key;
}

// The entry of `folder` for `name` not spelt as it exists: remembered, in
// the folder's names as last read, or looked up by a fresh read; then
// remembered.
std::optional<std::string> MatchBlind(const std::string& folder, std::string_view name,
                                      const std::string& cwd) {
  const std::string key = KeyOf(folder, name, cwd);
  if (std::optional<std::string> known = Memory().Recall(key, folder)) return known;
  const std::string folder_key = Absolute(folder, cwd);
  std::optional<std::string> found = Listings().Recall(folder_key, folder, name);
  if (!found) found = Listings().Read(folder_key, folder, name);
  if (found) Memory().Remember(key, *found);
  return found;
}

// The walk over the components of `rest` below `base`, matching those that
// are not there as spelt.
std::string MapComponents(const std::string& base, const std::string& rest, const std::string& cwd) {
  std::string mapped = base;
  bool parent_exists = true;
  std::size_t pos = 0;
  while (pos <= rest.size()) {
    std::size_t end = rest.find('/', pos);
    if (end == std::string::npos) end = rest.size();
    const std::string_view name(rest.data() + pos, end - pos);
    const bool last = end == rest.size();
    if (!name.empty()) {
      std::string next = Join(mapped, name);
      const bool own_temporary = last && IsTemporaryName(name);
      if (parent_exists && !own_temporary && name != "." && name != ".." && !Exists(next)) {
        if (std::optional<std::string> match = MatchBlind(mapped, name, cwd)) {
          next = Join(mapped, *match);
        } else {
          parent_exists = false;  // nothing below a missing folder exists either
        }
      }
      mapped = std::move(next);
    }
    if (!last && !mapped.empty() && mapped.back() != '/') mapped += '/';
    if (last) break;
    pos = end + 1;
  }
  return mapped;
}

}  // namespace

std::string MapDosPath(std::string_view path) {
  const std::optional<Start> start = Resolve(path);
  std::string rest = start ? start->rest : std::string(path);
  for (char& c : rest) {
    if (c == '\\') c = '/';
  }
  if (!start) return kNowhere + rest;

  std::string out = Join(start->base, rest);
  if (rest.empty()) return out;

  // A path found case-blind before, still there, is the answer (one look-up
  // instead of two).  Relative paths are remembered with the current folder
  // they were taken in.
  const bool relative = start->base.empty() || start->base[0] != '/';
  const std::string cwd = relative ? CurrentFolder() : std::string();
  const std::string whole_key = KeyOf(start->base, rest, cwd);
  if (std::optional<std::string> known = Memory().Recall(whole_key, "")) return *known;
  if (Exists(out)) return out;
  std::string mapped = MapComponents(start->base, rest, cwd);
  if (Exists(mapped)) Memory().Remember(whole_key, mapped);
  return mapped;
}

bool IsPlainFileName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  if (name.find_first_of("/\\:") != std::string_view::npos) return false;
  return name.find("..") == std::string_view::npos;
}

}  // namespace platform
