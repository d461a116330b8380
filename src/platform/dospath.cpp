// DOS path mapping.
//
// A DOS path reaches the Linux file system in three steps: its start is
// resolved (a Linux path, a drive letter through KST_DRIVE_<letter>, a DOS
// root on the current drive, or the current folder), every "\" becomes "/",
// and each component that does not exist with its exact spelling is looked
// up case-blind in its folder.  A path that cannot be placed (an unmapped
// drive, a DOS root with no current drive) maps under /dev/null, where
// nothing exists and nothing can be created.
#include "platform/dospath.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <optional>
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

bool SameBlind(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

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

// The entry of `folder` that matches `name` case-blind (the first in
// sorted order when several do), if any.
std::optional<std::string> FindBlind(const std::string& folder, std::string_view name) {
  DIR* d = ::opendir(folder.empty() ? "." : folder.c_str());
  if (d == nullptr) return std::nullopt;
  std::optional<std::string> found;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view entry = e->d_name;
    if (SameBlind(entry, name) && (!found || entry < *found)) found = std::string(entry);
  }
  ::closedir(d);
  return found;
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
  if (rest.empty() || Exists(out)) return out;

  // Walk the components, matching those that are not there as spelt.
  std::string mapped = start->base;
  bool parent_exists = true;
  std::size_t pos = 0;
  while (pos <= rest.size()) {
    std::size_t end = rest.find('/', pos);
    if (end == std::string::npos) end = rest.size();
    const std::string_view name(rest.data() + pos, end - pos);
    const bool last = end == rest.size();
    if (!name.empty()) {
      std::string next = Join(mapped, name);
      if (parent_exists && name != "." && name != ".." && !Exists(next)) {
        if (std::optional<std::string> match = FindBlind(mapped, name)) {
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

bool IsPlainFileName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  if (name.find_first_of("/\\:") != std::string_view::npos) return false;
  return name.find("..") == std::string_view::npos;
}

}  // namespace platform
