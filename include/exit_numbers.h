// SPDX-License-Identifier: Apache-2.0
// exit_numbers.h -- every exit status of the program, with its cause.
//
// A fatal end passes one of these to bye(), which logs it, shows it on the
// error screen and hands it back as the exit status; a few ends that come
// before the terminal or the catalogue exist return theirs from main
// directly.  kExitStatuses lists every number with the cause a SysOp (or a
// script) reads in the README and the manual page, and a test holds those
// lists to it: a new number goes into the enum and into the table.
#pragma once

#include <span>
#include <string_view>

namespace exit_number {

enum : int {
  kNormalEnd = 0,             // the SysOp quit; after /C, /?, --help, --version
  kNoInterpreter = 1,         // no command interpreter (COMSPEC, SHELL, /bin/sh)
  kHelpNotWritten = 1,        // --help or --version could not be written
  kProblemsFound = 1,         // a command-line check found problems
  kUserLstUnreadable = 2,     // USER.LST cannot be opened or read
  kNamesRebuildFailed = 3,    // rebuilding NAMES.LST failed
  kStatusDatUnreadable = 4,   // STATUS.DAT cannot be read
  kAccountUnreadable = 5,     // the current account cannot be read
  kIniUnreadable = 7,         // KST.INI exists but cannot be opened
  kConfigDatUnreadable = 8,   // CONFIG.DAT cannot be read
  kLanguageDatBroken = 10,    // LANGUAGE.DAT cannot be opened, sought or read
  kAccountUnwritable = 15,    // the current account cannot be written
  kHandleLookupFailed = 16,   // the handle edit's name look-up failed
  kIniUnwritable = 18,        // KST.INI cannot be written
  kCompareUnreadable = 19,    // the comparison cannot open USER.LST
  kRecordLengthUnsupported = 20,  // CONFIG.DAT gives records other than 1024 bytes
  kDriveUnmapped = 21,        // CONFIG.DAT names a drive without KST_DRIVE_<letter>
  kTerminalLost = 22,         // the terminal hung up or went away (SIGHUP)
  kNoTerminal = 23,           // no usable terminal to run on
  kTerminateSignal = 24,      // SIGTERM
  kInterruptSignal = 25,      // SIGINT sent from outside (Ctrl-C is a key)
  kQuitSignal = 26,           // SIGQUIT
  kUnexpectedFailure = 27,    // a failure nothing else caught
  kNoAccount = 28,            // USER.LST holds no whole account after record 0
  kBbsFileUnreadable = 29,    // a command-line command cannot read a BBS file
  kNoSuchAccount = 30,        // a command-line command names no account
  kBbsFileUnwritable = 31,    // a command-line command cannot write a BBS file
  kDosemu2LocksRefused = 40,  // dosemu2 sharing is on but its lock folder cannot be used
  kUsageError = 64,           // the command line is not understood
  kOutputUnwritable = 74,     // a command-line command cannot write its output
  kCatalogueUnfit = 97,       // KESTREL2.DAT is cut short or of another version
  kNoCatalogue = 98,          // KESTREL2.DAT is missing
  kWrongBbsVersion = 99,      // the BBS's data is not of version 4.24
  kAborted = 134,             // the abort signal (SIGABRT)
};

}  // namespace exit_number

// One exit status and what it means, as the README and the manual list it.
struct ExitStatusCause {
  int number;
  std::string_view cause;
};

// Every exit status, in rising order; a number with several causes stands
// once, its causes joined.
inline constexpr ExitStatusCause kExitStatuses[] = {
    {exit_number::kNormalEnd, "a normal end (also after `/C`, `/?`, `--help` and `--version`)"},
    {exit_number::kNoInterpreter,
     "no command interpreter; `--help` or `--version` could not write their text; "
     "a command-line check found problems"},
    {exit_number::kUserLstUnreadable, "`USER.LST` cannot be opened or read"},
    {exit_number::kNamesRebuildFailed, "rebuilding `NAMES.LST` failed"},
    {exit_number::kStatusDatUnreadable, "`STATUS.DAT` cannot be read"},
    {exit_number::kAccountUnreadable, "the current account cannot be read"},
    {exit_number::kIniUnreadable, "`KST.INI` exists but cannot be opened"},
    {exit_number::kConfigDatUnreadable, "`CONFIG.DAT` cannot be read"},
    {exit_number::kLanguageDatBroken, "`LANGUAGE.DAT` cannot be opened or read"},
    {exit_number::kAccountUnwritable, "the current account cannot be written"},
    {exit_number::kHandleLookupFailed, "the name look-up of a handle edit failed"},
    {exit_number::kIniUnwritable, "`KST.INI` cannot be written"},
    {exit_number::kCompareUnreadable, "the duplicate comparison cannot open `USER.LST`"},
    {exit_number::kRecordLengthUnsupported,
     "`CONFIG.DAT` gives `USER.LST` records of another size than 1024 bytes"},
    {exit_number::kDriveUnmapped,
     "`CONFIG.DAT` names a drive that no `KST_DRIVE_<letter>` maps"},
    {exit_number::kTerminalLost,
     "the terminal hung up (`SIGHUP`) or went away; no key is awaited"},
    {exit_number::kNoTerminal, "no usable terminal"},
    {exit_number::kTerminateSignal, "ended by `SIGTERM`"},
    {exit_number::kInterruptSignal, "ended by `SIGINT` sent from outside (Ctrl-C is a key)"},
    {exit_number::kQuitSignal, "ended by `SIGQUIT`"},
    {exit_number::kUnexpectedFailure, "an unexpected internal failure"},
    {exit_number::kNoAccount, "`USER.LST` holds no whole account after record 0"},
    {exit_number::kBbsFileUnreadable, "a command-line command cannot read one of the BBS's files"},
    {exit_number::kNoSuchAccount, "`kestrel2 show` names no account"},
    {exit_number::kBbsFileUnwritable, "a command-line command cannot write one of the BBS's files"},
    {exit_number::kDosemu2LocksRefused,
     "dosemu2 sharing is on, but its lock folder does not exist or is not the user's"},
    {exit_number::kUsageError, "the command line is not understood"},
    {exit_number::kOutputUnwritable, "a command-line command cannot write its output (standard output closed or full)"},
    {exit_number::kCatalogueUnfit,
     "`KESTREL2.DAT` is cut short or of another version (its stamp of texts and version differs)"},
    {exit_number::kNoCatalogue, "`KESTREL2.DAT` is missing"},
    {exit_number::kWrongBbsVersion, "the BBS's data is not of version 4.24"},
    {exit_number::kAborted, "aborted (`SIGABRT`)"},
};

// The table as a span, for the tests and tools that render it.
inline constexpr std::span<const ExitStatusCause> ExitStatuses() { return kExitStatuses; }
