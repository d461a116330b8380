// kstgen.h -- writes a complete, consistent WWIV 4.24 BBS folder.
//
// Used by build/kstgen (the demo BBS), by the test harness and by the
// benchmarks.  The same options always give the same bytes.
#pragma once

#include <cstdint>
#include <string>

namespace kstgen {

struct Options {
  int users = 40;      // accounts, 1 to 65,535
  uint32_t seed = 1;   // the same seed gives the same folder
};

// Writes the BBS into `dir` (created when missing).  Returns true on
// success; on failure `error` says what went wrong.
bool GenerateBbs(const std::string& dir, const Options& options, std::string* error);

}  // namespace kstgen
