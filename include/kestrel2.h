// kestrel2.h -- start-up, the main loop and the commands it runs.
//
// Start-up loads the catalogue, the log, the settings and the BBS's
// configuration, counts the accounts and reads the command line; the main
// loop then shows one account a pass and runs the command of one key.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "kstr_ldb.h"
#include "platform/platform.h"

// The whole program: start-up, the command loop and the end.  Returns the
// exit status; main() only calls this.
int KestrelMain(int argc, char** argv);

// Answers --help or --version (whichever argument comes first) on standard
// output, as GNU programs do, before anything is opened: no terminal, no
// catalogue, no log.  Returns the exit status (0, or 1 when the text could
// not be written), or -1 when the command line asks for neither.
// Any other argument that begins with "-" (a Linux habit such as -x or
// --verbose) is refused with the usage on standard error and
// kUsageErrorStatus; the DOS switches begin with "/".
int AnswerHelpOrVersion(int argc, char** argv);

// Whether the editor itself answers the dash option `arg` (-h, --help,
// --version): a command-line face in front of the editor refuses or takes
// the others before the editor sees them.
bool EditorOption(std::string_view arg);

// The exit status of a usage error (sysexits' EX_USAGE).
inline constexpr int kUsageErrorStatus = 64;

// Puts every global of the program back to its start value, so one process
// can run the program's logic many times (the test harness does).
void ResetGlobals();

// The exit status when KESTREL2.DAT is missing, the one end that does not
// pass through bye().
inline constexpr int kNoCatalogueStatus = 98;

// The error number of an end forced by a terminal that hung up.
inline constexpr int kTerminalGoneError = kLostTerminalError;

// The error numbers of the ends that signals ask for (a hang-up is
// kTerminalGoneError), and of a failure nothing else caught.
inline constexpr int kTerminateSignalError = kTerminatedError;  // SIGTERM
inline constexpr int kInterruptSignalError = 25;  // SIGINT from outside (Ctrl-C is a key)
inline constexpr int kQuitSignalError = 26;       // SIGQUIT
inline constexpr int kUnexpectedFailureError = 27;

// Ends the program through bye() as the signal `end` asks.
[[noreturn]] void EndOnSignal(platform::EndSignal end);

// The error number of a start on a USER.LST without a single whole account.
inline constexpr int kNoAccountError = 28;

// The exit status when there is no terminal to run on (before start-up, so
// it does not pass through bye()); apart from error 1, no interpreter.
inline constexpr int kNoTerminalStatus = 23;

// The main loop's flags, passed to every command so the flag `Write` never
// shadows the file wrapper of the same name.
struct LoopFlags {
  uint8_t Finished = 0;  // end the program after this pass
  uint8_t Reset = 0;     // rebuild NAMES.LST at the top of the next pass
  uint8_t Write = 0;     // write User back at the end of this pass
  int StoreUN = 0;       // an account number a command may have to restore
};

// A command of the main loop: runs with the loop's flags and the catalogue
// number of the extended log line of the key that started it (0 when the
// command writes a fixed text).
using Command = void (*)(LoopFlags& flags, int log_message);

// The current folder as the system reports it (set by start-up).
extern std::string WorkDrive;

// Start-up, from the debug marker to the start-up banner (main installs
// the abort handler before it).  Ends through
// bye() (or throws ProgramEnd with kNoCatalogueStatus) when it cannot go on.
void StartUp(int argc, char** argv);

// Reads the switches of the command line (each argument from the first on).
void ReadCommandLine(int argc, char** argv);

// One pass of the command loop: show the current account, run one key.
void RunOnePass(LoopFlags& flags);

// The command loop; ends only through bye().
[[noreturn]] void MainLoop();

void ResetStartGlobals();
