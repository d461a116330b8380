// Logging and the exit routine.
#include "kstr_ldb.h"

#include <utility>

void EndProgram(int ErrorNumber, std::string reason) {
  if (reason.size() > kByeReasonMax) reason.resize(kByeReasonMax);
  // The exit status is the error number: a fatal end must not look like
  // success to a script.
  throw ProgramEnd{ErrorNumber & 0xFF, std::move(reason)};
}
