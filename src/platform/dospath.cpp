// DOS path mapping.  This first form only turns "\" into "/"; drive letters
// and case-blind matching come with the data layer.
#include "platform/dospath.h"

namespace platform {

std::string MapDosPath(std::string_view path) {
  std::string out(path);
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  return out;
}

bool IsPlainFileName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  if (name.find_first_of("/\\:") != std::string_view::npos) return false;
  return name.find("..") == std::string_view::npos;
}

}  // namespace platform
