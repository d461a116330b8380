// The program as a whole: start-up, the command loop, and the end, where the
// terminal is handed back, every file is closed and the exit status returned.
#include "kestrel2.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "kstr_cfg.h"
#include "kstr_ldb.h"
#include "kstr_rw.h"
#include "kstr_wwv.h"
#include "platform/platform.h"
#include "platform/screen.h"

namespace {

// The abort handler: closes the files and ends at once.  A signal handler
// cannot throw, so this is the one direct exit of the program.
void Error(int) {
  platform::files().CloseAll();
  std::_Exit(134);
}

}  // namespace

void ResetGlobals() {
  ResetLdbGlobals();
  ResetWwvGlobals();
  ResetRwGlobals();
  ResetCfgGlobals();
  ResetStartGlobals();
}

int KestrelMain(int argc, char** argv) {
  // Installed here only: in a test process it would swallow the tests' own
  // aborts.
  std::signal(SIGABRT, Error);
  platform::InstallReal();
  static platform::Display screen;
  platform::Current().display = &screen;
  std::string error;
  if (!platform::StartTerminal(&error)) {
    std::fprintf(stderr, "kestrel2: %s\n", error.c_str());
    return kNoTerminalStatus;
  }
  int status = 0;
  std::string reason;
  try {
    StartUp(argc, argv);
    MainLoop();
  } catch (const ProgramEnd& end) {
    status = end.status;
    reason = end.reason;
  } catch (const platform::TerminalGone&) {
    // Nothing can be shown or asked any more; the end is still recorded.
    try {
      bye(kTerminalGoneError, "The terminal was lost; the editor ended.");
    } catch (const ProgramEnd& end) {
      status = end.status;
      reason = end.reason;
    }
  }
  CloseLogFile();
  platform::files().CloseAll();
  platform::StopTerminal();
  // The terminal's own screen is back and the program's last screen gone,
  // so a failure says its reason once more, plainly.
  if (status != 0) std::fprintf(stderr, "kestrel2: %s\n", reason.c_str());
  return status;
}
