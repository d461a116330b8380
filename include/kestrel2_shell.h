// SPDX-License-Identifier: Apache-2.0
// kestrel2_shell.h -- handing the screen to something else: the command
// interpreter (CTRL-D), external command lines for the messaging commands,
// and the documentation viewer (BS).
//
// Each returns to the main loop, which draws the main screen on its next
// pass.  Child programs get the terminal to themselves (the terminal backend
// hands it over and takes it back).
#pragma once

#include <string>
#include <string_view>

#include "checked_format.h"

// The value PROMPT has while the SysOp works in the interpreter.
inline constexpr char kShellPrompt[] = "$_[Kestrel2] Type EXIT to return to program:$_$P$G";
// The documentation file, in the current folder.
inline constexpr char kDocumentationFile[] = "KSTDOC.CLR";

// Runs a finished command line through the command interpreter and waits for
// it.  The line is never cut: a cut line would run a different command.
// Paths on it must already be quoted for the shell (platform::ShellQuote).
// 1 when the interpreter ran it, whatever the command's own exit status; 0,
// logged, when it could not be run.  The log and every file stay open.
int RunCommandLine(const std::string& command_line);

// Formats the command line from `String` and its arguments and runs it.  A
// caller holding a finished line passes it as the argument of "%s".
template <typename... Args>
int SystemExecute(std::string_view String, const Args&... args) {
  return RunCommandLine(kst::CheckedFormat(String, args...));
}

// The command interpreter, run interactively with PROMPT set for it; PROMPT
// and the current folder are put back afterwards.
void ShellToDos();

// Pages KSTDOC.CLR on the screen, 24 lines a page.
void ReadDocumentation();

// How a command line names the program `name` (a plain name the program
// itself gives, such as DMAIL.EXE): the quoted Linux path of the program file
// of that name in a folder of PATH (where a SysOp puts the Linux wrapper,
// while the DOS program stays in the BBS folder), else of the one in the
// current folder; `name` alone when there is none.
std::string ProgramOnCommandLine(std::string_view name);
