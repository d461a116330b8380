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


// ---- end of the files side ------------------------------------------------
//
//
//
//
// ---- Screen side -----------------------------------------------------------


// ---- end of the screen side ------------------------------------------------
