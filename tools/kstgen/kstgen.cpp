// The demo BBS generator (first form: the folder only).
#include "kstgen.h"

#include <filesystem>
#include <system_error>

namespace kstgen {

bool GenerateBbs(const std::string& dir, const Options& options, std::string* error) {
  if (options.users < 1 || options.users > 65535) {
    if (error) *error = "the number of users must be from 1 to 65535";
    return false;
  }
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    if (error) *error = dir + ": " + ec.message();
    return false;
  }
  return true;
}

}  // namespace kstgen
