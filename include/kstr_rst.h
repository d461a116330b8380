// SPDX-License-Identifier: Apache-2.0
// kstr_rst.h -- the names index NAMES.LST.
//
// Rebuilds NAMES.LST from USER.LST and keeps STATUS.DAT's `users` equal to
// its length.  The index lives only on disk; nothing of it is kept in memory
// between rebuilds.  Draws its running count on screen row 23.
#pragma once

#include <cstddef>
#include <string>

// The whole-file replacement NAMES.LST goes through lives in the file layer.
#include "kstr_llv.h"

// Rebuilds NAMES.LST: the active (not deleted) accounts of USER.LST sorted by
// handle, byte by byte; among equal handles the higher account number comes
// first.  Updates `status.users` and writes STATUS.DAT before and after.
// Nonzero when the index was rebuilt; 0 on failure, with NAMES.LST and
// STATUS.DAT left as they were before the rebuild's own write.
int reset_files();

// Start-up's cheap look at the index: when NAMES.LST's number of entries
// (its length over 33, a cut last entry counting as a difference) differs
// from `status.users`, the index was left behind (a run that ended before
// its rebuild): logs it and rebuilds.  USER.LST is not read unless it
// rebuilds.  1 when the index agrees or was rebuilt, 0 when NAMES.LST could
// not be looked at or the rebuild failed (logged; the files stay as they
// were).
int CheckNamesCount();

// Logs the out-of-memory message when `x` (an allocation's result) is null.
void oom(const void* x);
