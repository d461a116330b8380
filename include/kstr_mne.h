// kstr_mne.h -- small utilities and the screen output primitives.
//
// Files side: the existence test and the logging of system errors.
// Screen side: console and direct output with colour codes on the 80 x 25
// screen model, centring, dates, yes/no, banners and progress marks.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "checked_format.h"

// ---- Files side: FileExist, SystemError, share_installed ------------------

// 1 when `FileName` exists (file or folder; no open), else 0.  In debug mode
// a miss is first logged through SystemError with its reason.
int FileExist(std::string_view FileName);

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
// for a data-loss error, else SystemError of its DOS condition.
void ReportFileError(int errnum, std::string_view File);

// File sharing (the exclusive lock) is always there: answers 1 and logs so.
int share_installed();

// ---- end of the files side ------------------------------------------------
//
//
//
//
// ---- Screen side -----------------------------------------------------------


// ---- end of the screen side ------------------------------------------------
