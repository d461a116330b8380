// kestrel2_commands.h -- the commands the main loop's key table runs, grouped
// by the file of the kestrel2 module that defines them.  Each has the
// signature of `Command` (kestrel2.h).
#pragma once

#include "kestrel2.h"

// Field editing (kestrel2_fields.cpp).

// Account resets, macros, registration and flags (kestrel2_account.cpp).

// Deleting, undeleting and swapping accounts (kestrel2_maint.cpp).
void DeleteAccount(LoopFlags& flags, int log_message);
void UndeleteAccount(LoopFlags& flags, int log_message);
void SwapAccounts(LoopFlags& flags, int log_message);

// Passes over all accounts, the toggles and QWK submenu (kestrel2_passes.cpp).

// Search, top users, comparison (kestrel2_reports.cpp) and listings
// (kestrel2_print.cpp).

// /: the account search; the account taken becomes current.
void SearchCommand(LoopFlags& flags, int log_message);
// $ and F5: the top-users listing.
void TopUsersCommand(LoopFlags& flags, int log_message);
// : and F3: the duplicate comparison.
void CompareCommand(LoopFlags& flags, int log_message);

// Writes a listing of account `UserNumber`, or of every account for 0, to
// text files (kestrel2_print.cpp).
void PrintInfo(int UserNumber);
// The vertical bar and F4: message 287, then this account (T) or all (A).
void PrintToFile(LoopFlags& flags, int log_message);

// Shell, manual, short messages and e-mail (kestrel2_shell.cpp).

