// SPDX-License-Identifier: Apache-2.0
// The program as a whole: start-up, the command loop, and the end, where the
// terminal is handed back, every file is closed and the exit status returned.
#include "kestrel2.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "kstr_cfg.h"
#include "kstr_jnl.h"
#include "kstr_ldb.h"
#include "kstr_mne.h"
#include "kstr_rw.h"
#include "kstr_wwv.h"
#include "platform/platform.h"
#include "platform/screen.h"

namespace {

// The abort handler: gives the terminal back, closes the files and ends at
// once.  A signal handler cannot throw, so this is the one direct exit of
// the program.
void Error(int) {
  platform::GiveBackTerminalNow();
  platform::files().CloseAll();
  std::_Exit(exit_number::kAborted);
}

// An exception that left even main: the terminal first, then the abort.
void Terminate() {
  platform::GiveBackTerminalNow();
  std::abort();
}

}  // namespace

namespace {
constexpr char kLeftSmallTerminalReason[] = "Left at the notice of a terminal too small for the editor.";
}  // namespace

void EndOnSignal(platform::EndSignal end) {
  // Acted on: the error screen may wait for its key; another signal while
  // it waits ends the run at once.
  platform::SetPendingEnd(platform::EndSignal::kNone);
  switch (end) {
    case platform::EndSignal::kHangUp:
      bye(exit_number::kTerminalLost, "The terminal hung up; the editor ended.");
    case platform::EndSignal::kTerminate:
      bye(exit_number::kTerminateSignal, "Ended by a termination signal (SIGTERM).");
    case platform::EndSignal::kInterrupt:
      bye(exit_number::kInterruptSignal, "Ended by an interrupt signal (SIGINT).");
    case platform::EndSignal::kLeftSmallTerminal:
      bye(exit_number::kTerminalLost, kLeftSmallTerminalReason);
    default:
      bye(exit_number::kQuitSignal, "Ended by a quit signal (SIGQUIT).");
  }
}

void ResetGlobals() {
  ResetLdbGlobals();
  ResetWwvGlobals();
  ResetRwGlobals();
  ResetCfgGlobals();
  ResetStartGlobals();
  ResetMneGlobals();
  ResetJnlGlobals();
  StopDosemu2Sharing();
  platform::SetPendingEnd(platform::EndSignal::kNone);
}

int KestrelMain(int argc, char** argv) {
  // Installed here only: in a test process it would swallow the tests' own
  // aborts.
  std::signal(SIGABRT, Error);
  std::set_terminate(Terminate);
  platform::InstallReal();
  static platform::Display screen;
  platform::Current().display = &screen;
  std::string error;
  if (!platform::StartTerminal(&error)) {
    std::fprintf(stderr, "kestrel2: %s\n", error.c_str());
    return exit_number::kNoTerminal;
  }
  int status = 0;
  std::string reason;
  try {
    // Every other way out is turned into an end through bye().
    try {
      StartUp(argc, argv);
      MainLoop();
    } catch (const ProgramEnd&) {
      throw;
    } catch (const platform::TerminalTooSmallLeft&) {
      platform::SetPendingEnd(platform::EndSignal::kNone);
      bye(exit_number::kTerminalLost, kLeftSmallTerminalReason);
    } catch (const platform::TerminalGone&) {
      // Nothing can be shown or asked any more; the end is still recorded.
      bye(exit_number::kTerminalLost, "The terminal was lost; the editor ended.");
    } catch (const platform::EndRequested& request) {
      EndOnSignal(request.signal);
    } catch (const std::exception& failure) {
      bye(exit_number::kUnexpectedFailure, "Unexpected failure: %s", failure.what());
    } catch (...) {
      bye(exit_number::kUnexpectedFailure, "Unexpected failure.");
    }
  } catch (const ProgramEnd& end) {
    status = end.status;
    reason = end.reason;
  }
  CloseLogFile();
  platform::files().CloseAll();
  platform::StopTerminal();
  // The terminal's own screen is back and the program's last screen gone,
  // so a failure says its reason once more, plainly.
  if (status != 0) std::fprintf(stderr, "kestrel2: %s\n", reason.c_str());
  return status;
}
