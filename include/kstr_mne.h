// SPDX-License-Identifier: Apache-2.0
// kstr_mne.h -- small utilities and the screen output primitives.
//
// Files side: the existence test and the logging of system errors.
// Screen side: console and direct output with colour codes on the 80 x 25
// screen model, centring, dates, yes/no, banners and progress marks.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include "checked_format.h"

// ---- Files side: FileExist, SystemError, share_installed ------------------

// 1 when `FileName` exists (file or folder; no open), 0 when it does not
// (ENOENT or ENOTDIR; in debug mode the miss is first logged through
// SystemError), -1 when it cannot be told: any other failure of the look,
// logged with the system's text.  A caller that acts on a missing file
// (skips a step) must tell -1 from 0.
int FileExist(std::string_view FileName);

// The program file of this name in a folder of PATH, as the interpreter
// would look, else in the current folder; "" when there is none.  Names are
// matched as every path is (case-blind), so the answer is the spelling on disk.
std::string FindProgram(std::string_view name);

// Whether the program that a command line starts with (its first word: a
// name looked up as FindProgram does, or a path) exists and may be run.
bool CommandCanRun(std::string_view command_line);

// The program's own data files (the catalogue, KSTDOC.CLR, KST.CT, the pick
// lists) belong in the BBS folder; one the folder lacks is taken from the
// installation's share/kestrel2 (platform::Processes::InstalledDataDir).
// InstalledProgramFile gives the installed file's path, empty when there is
// none.  ProgramFile gives the name itself when the folder has the file,
// else the installed one (logged the first time in a run), else the name
// again, so a missing file is reported as before.
std::string InstalledProgramFile(std::string_view FileName);
std::string ProgramFile(std::string_view FileName);
// Logs, once a run, that `FileName` is taken from the installed `Path`.
void NoteInstalledProgramFile(std::string_view FileName, std::string_view Path);
void ResetMneGlobals();

// A typed number read as atoi reads it: leading blanks, an optional sign,
// the digits that follow (0 when there are none), at full 32-bit width; a
// number beyond it stops at the nearest limit.
int32_t AtoiValue(std::string_view text);

// The DOS conditions SystemError knows, by their DOS error number.
inline constexpr int kDosNotFound = 2;
inline constexpr int kDosTooManyOpen = 4;
inline constexpr int kDosAccessDenied = 5;
inline constexpr int kDosBadHandle = 6;
inline constexpr int kDosNoMemory = 8;
inline constexpr int kDosBadAccessCode = 12;
inline constexpr int kDosInvalidArgument = 19;
inline constexpr int kDosEnvTooLong = 20;
inline constexpr int kDosBadExecutable = 21;

// Logs the catalogue text of DOS condition `Error`, with `File` where the
// text takes it; a code outside the nine conditions logs nothing.
void SystemError(int Error, std::string_view File);

// The DOS condition of a Linux errno, 0 when it has none.
int DosErrorCode(int errnum);
// True for the errno values that mean data was not stored or cannot be
// (ENOSPC, EDQUOT, EFBIG, EIO, EROFS).
bool IsDataLossError(int errnum);
// Logs a failed file call by its errno: the fixed line "File error on %s: %s"
// for a data-loss error or one outside the DOS table (EISDIR, ELOOP, EBUSY,
// EXDEV...), else SystemError of its DOS condition.
void ReportFileError(int errnum, std::string_view File);

// File sharing (the exclusive lock) is always there: answers 1 and logs so.
int share_installed();

// DOS nodes under dosemu2.  `drive_root` is the folder the nodes' redirector
// was given as their drive (the setting DOSEMU2); empty leaves everything as
// it is.  Otherwise every exclusive hold of a file under it becomes a DOS
// open "read/write, deny-all" to the nodes, under the lock base named by
// KST_DOSEMU2_LOCKS, else /tmp/dosemu2_<uid>.  Logs the protocol forms and
// the lock base; false with the reason (nothing turned on) when the lock
// base does not exist or is not this user's.
bool StartDosemu2Sharing(std::string_view drive_root, std::string* reason);
// The setting that names the drive root: an extra KST.INI line, and the
// environment variable that wins over it.
inline constexpr const char* kDosemu2Setting = "DOSEMU2";
inline constexpr const char* kDosemu2Variable = "KST_DOSEMU2";
// Turns it off again.
void StopDosemu2Sharing();
// True when the last exclusive open of `path` was refused because a DOS
// node under dosemu2 has the file open.
bool HeldByDosNode(std::string_view path);

// ---- end of the files side ------------------------------------------------
//
//
//
//
// ---- Screen side -----------------------------------------------------------
//
// All output goes to the 80 x 25 screen model (platform/screen.h).  print
// writes through the console at the cursor and interprets the colour codes:
// ^C (0x03) and a code character set the foreground (the character's low
// four bits; below "@" also blinking), ^E (0x05) and a digit the background.
// crlt and direct_write store cells directly in one attribute, codes and
// all, without moving the cursor.  Coordinates of print, crlt, Banner and
// Progress are 1-based (column 1-80, row 1-25); those of direct_write 0-based.

inline constexpr char kForegroundCode = 0x03;
inline constexpr char kBackgroundCode = 0x05;
// The longest formatted texts: print's, and that of a direct write.
inline constexpr std::size_t kPrintTextMax = 160;
inline constexpr std::size_t kDirectTextMax = 80;
// Catalogue text Progress shows for fewer than ten items.
inline constexpr int kProgressFewItemsText = 380;
// The triple bar that marks a tenth of a progress bar.
inline constexpr uint8_t kProgressMark = 0xF0;

// The rows at the foot of the screen (1-based, as print takes them): a
// prompt, question or menu on row 23, a message or an entry under it on 24,
// and on 25 the main prompt and the bottom line of pass bars and viewers.
// A row is kRowWidth cells wide.
inline constexpr int kPromptRow = 23;
inline constexpr int kMessageRow = 24;
inline constexpr int kCommandRow = 25;
inline constexpr int kRowWidth = 80;

// Seconds of a minute, an hour and a day, for the date arithmetic.
inline constexpr int kSecondsPerMinute = 60;
inline constexpr int kSecondsPerHour = 60 * kSecondsPerMinute;
inline constexpr int kSecondsPerDay = 24 * kSecondsPerHour;

// Upper-cases the letters a to z only, as the DOS run time did whatever
// the locale.
inline int UpperAscii(int c) { return c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c; }

// print and the direct writes with their texts already formatted (longer
// texts are cut at the limits above).
void PrintText(int X, int Y, std::string_view text);
void DirectWriteText(uint8_t attr, int x, int y, std::string_view text);

template <typename... Args>
void print(int X, int Y, std::string_view String, const Args&... args) {
  PrintText(X, Y, kst::CheckedFormat(String, args...));
}

// `row` is the column and `line` the screen row, both 1-based.
template <typename... Args>
void crlt(uint8_t color, int row, int line, std::string_view text, const Args&... args) {
  DirectWriteText(color, row - 1, line - 1, kst::CheckedFormat(text, args...));
}

template <typename... Args>
void direct_write(uint8_t attr, int x, int y, std::string_view s, const Args&... args) {
  DirectWriteText(attr, x, y, kst::CheckedFormat(s, args...));
}

// width / 2 - length / 2 (colour codes counted), as the start column; a
// text as wide as its field or wider starts at column 1.
int center(std::string_view string, int width);
// The text behind enough blanks to centre its visible characters on 80
// columns.
std::string CenterText(std::string_view String);
// The text without its foreground codes (^C and the character after it).
std::string StripColor(std::string_view String);
// The text without its last character (a line's line feed).
std::string StripNewline(std::string_view String);

// The local date of `dt` (unsigned seconds since 1970, so up to 2106) as
// "mm/dd/yy", the last two digits of the year ("01/15/01" for 2001,
// "01/01/40" for 2040).
std::string daten_to_date(uint32_t dt);
// Seconds since 1970 of 31 December of the year in `Date` ("1995"), at the
// current time of day.
uint32_t DateToDaten(std::string_view Date);
// A local broken-down time counted as seconds since 1970 as if it were UTC:
// less the time value it came from, it is the zone's offset then.
int64_t LocalSeconds(const std::tm& local);

// Waits for Y or N (either case), ignoring every other key; 1 for Y.
int YesNo();
// YesNo for a question asked again and again: also -1 for Q or ESC, which
// end the asking.
int YesNoOrQuit();
// Shows `Text` centred on row `Line` in the colours 0 to 15, 25 ms each.
void Banner(std::string_view Text, int Line);
// Draws the mark of item `current` (from 1) of `total` into a ten-cell bar
// starting at column `row` of row `line`.
void Progress(uint8_t color, int row, int line, long current, long total);

// ---- end of the screen side ------------------------------------------------
