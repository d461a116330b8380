// SPDX-License-Identifier: Apache-2.0
// kestrel2_commands.h -- the commands the main loop's key table runs, grouped
// by the file of the kestrel2 module that defines them.  Each has the
// signature of `Command` (kestrel2.h).
#pragma once

#include "kestrel2.h"

// Field editing (kestrel2_fields.cpp).
// The commands that serve several keys find their field by the start log
// line of the key (the table's log message).
void ChangeHandle(LoopFlags& flags, int log_message);
void EditTextField(LoopFlags& flags, int log_message);
void ChangePassword(LoopFlags& flags, int log_message);
void ChangeCallsign(LoopFlags& flags, int log_message);
void ChangeNote(LoopFlags& flags, int log_message);
void EditNumberField(LoopFlags& flags, int log_message);
void ChangeRegistrationNumber(LoopFlags& flags, int log_message);
void ChangeGold(LoopFlags& flags, int log_message);
void EditSecurityLevel(LoopFlags& flags, int log_message);
void ChangeScreenSize(LoopFlags& flags, int log_message);
void ChangeBirthdate(LoopFlags& flags, int log_message);
void ChangePostRatio(LoopFlags& flags, int log_message);
void ChangeTransferRatio(LoopFlags& flags, int log_message);
void ChooseComputerType(LoopFlags& flags, int log_message);
void ChooseProtocol(LoopFlags& flags, int log_message);
void ChooseLanguage(LoopFlags& flags, int log_message);
void ChooseSex(LoopFlags& flags, int log_message);
void EditAccessBitmap(LoopFlags& flags, int log_message);
inline constexpr int kKeyCtrlP = 16;
inline constexpr int kKeyCtrlY = 25;
inline constexpr int kKeyCtrlZ = 26;

// Account resets, macros, registration and flags (kestrel2_account.cpp).
void AutoValidate(LoopFlags& flags, int log_message);
void MakeAccountNew(LoopFlags& flags, int log_message);
void ZeroOutFields(LoopFlags& flags, int log_message);
void EditMacros(LoopFlags& flags, int log_message);
void EditRegistrationDates(LoopFlags& flags, int log_message);
void ChangeMailbox(LoopFlags& flags, int log_message);
void ToggleAnsi(LoopFlags& flags, int log_message);
void ToggleBirthdateCheck(LoopFlags& flags, int log_message);
void ToggleSysopChat(LoopFlags& flags, int log_message);
inline constexpr int kKeyCtrlN = 14;

// Deleting, undeleting and swapping accounts (kestrel2_maint.cpp).
void DeleteAccount(LoopFlags& flags, int log_message);
void UndeleteAccount(LoopFlags& flags, int log_message);
void SwapAccounts(LoopFlags& flags, int log_message);

// Passes over all accounts, the toggles and QWK submenu (kestrel2_passes.cpp).
// V: the reset of every account from 2 on to the defined values.
void ResetToDefinedValues(LoopFlags& flags, int log_message);
// X: weeding out accounts not on for more than a number of days.
void WeedAccounts(LoopFlags& flags, int log_message);
// ~: clearing the call sign (the back-up password) of this account or all.
void ClearCallsigns(LoopFlags& flags, int log_message);
// Backquote: conferencing of this account, or on or off for all.
void ChangeConferencing(LoopFlags& flags, int log_message);
// < and F8: clearing every account's computer type.
void ClearComputerTypes(LoopFlags& flags, int log_message);
// The A of the undelete command: every deleted account whose handle is free
// comes back; asks the loop for a rebuild of NAMES.LST.
void UndeleteAllAccounts(LoopFlags& flags);
// CTRL-T: the toggles and QWK settings submenu (kestrel2_toggles.cpp).
void TogglesMenu(LoopFlags& flags, int log_message);
inline constexpr int kKeyCtrlT = 20;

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
void ShellCommand(LoopFlags& flags, int log_message);          // CTRL-D
void DocumentationCommand(LoopFlags& flags, int log_message);  // BS
void MessageCommand(LoopFlags& flags, int log_message);        // ; and F6


// The journal at the main screen (kestrel2_undo.cpp).
// CTRL-U and F12: takes back the newest command not yet taken back.
void UndoCommand(LoopFlags& flags, int log_message);
inline constexpr int kKeyCtrlU = 21;
// Start-up: installs the wait on another Kestrel2's command and recovers a
// command cut short, noting it for row 24 of the first screen.
void StartJournal();
// Shows (once) what start-up's recovery took back, on row 24.
void ShowJournalNotice();
// Begins the journaled command of `key`; false (with a message, after a key)
// when the journal could not be had: the command must not run.
bool BeginJournaledCommand(int key, int log_message);
// Ends it; a command that failed part-way was taken back, row 24 says so
// and the next turn of the loop rebuilds NAMES.LST.
void EndJournaledCommand(LoopFlags& flags);
