// kstr_ldb.h -- logging and the end of the program.
//
// Every end of the program, normal or fatal, goes through bye(): it formats
// its reason, records the end and throws ProgramEnd, which main() (and the
// test harness) catches to hand the terminal back, close every file and
// return the exit status.  Nothing calls exit() directly.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "checked_format.h"

// What bye() throws: the exit status and the formatted reason.
struct ProgramEnd {
  int status;
  std::string reason;
};

// The longest reason bye() keeps.
inline constexpr std::size_t kByeReasonMax = 511;

// Ends the program with an already formatted reason.
[[noreturn]] void EndProgram(int ErrorNumber, std::string reason);

template <typename... Args>
[[noreturn]] void bye(int ErrorNumber, std::string_view ErrorText, const Args&... args) {
  EndProgram(ErrorNumber, kst::CheckedFormat(ErrorText, args...));
}
