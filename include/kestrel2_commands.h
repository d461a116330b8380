// kestrel2_commands.h -- the commands the main loop's key table runs, grouped
// by the file of the kestrel2 module that defines them.  Each has the
// signature of `Command` (kestrel2.h).
#pragma once

#include "kestrel2.h"

// Field editing (kestrel2_fields.cpp).

// Account resets, macros, registration and flags (kestrel2_account.cpp).

// Deleting, undeleting and swapping accounts (kestrel2_maint.cpp).

// Passes over all accounts, the toggles and QWK submenu (kestrel2_passes.cpp).

// Search, top users, comparison and listings (kestrel2_reports.cpp).

// Shell, manual, short messages and e-mail (kestrel2_shell.cpp).
void ShellCommand(LoopFlags& flags, int log_message);          // CTRL-D
void DocumentationCommand(LoopFlags& flags, int log_message);  // BS
void MessageCommand(LoopFlags& flags, int log_message);        // ; and F6

