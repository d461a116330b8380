// SPDX-License-Identifier: Apache-2.0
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
// exit_number::kUsageError; the DOS switches begin with "/".
int AnswerHelpOrVersion(int argc, char** argv);

// Whether the editor itself answers the dash option `arg` (-h, --help,
// --version); the command-line commands take their own options before.
bool EditorOption(std::string_view arg);

// Puts every global of the program back to its start value, so one process
// can run the program's logic many times (the test harness does).
void ResetGlobals();

// Ends the program through bye() as the signal `end` asks.
[[noreturn]] void EndOnSignal(platform::EndSignal end);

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
// bye() (or throws ProgramEnd with exit_number::kNoCatalogue) when it cannot go on.
void StartUp(int argc, char** argv);

// What the command line's commands need of start-up, without a screen, a
// key or a write: the settings (defaults for a missing or old KST.INI),
// CONFIG.DAT, STATUS.DAT of version 424 and the account count.  Ends
// through bye() with start-up's error numbers.
void LoadBbsForCommandLine();

// Reads the switches of the command line (each argument from the first on).
void ReadCommandLine(int argc, char** argv);

// One pass of the command loop: show the current account, run one key.
void RunOnePass(LoopFlags& flags);

// Writes the current account back (WriteCurrentUser).  Under dosemu2 a node
// may hold USER.LST for longer than an open waits: then row 24 says so and
// the SysOp's change is kept and tried again on any key, or dropped on ESC
// (false).  Any other failure ends the program through bye(exit_number::kAccountUnwritable, ...).
bool StoreCurrentUser();

// The command loop; ends only through bye().
[[noreturn]] void MainLoop();

void ResetStartGlobals();
