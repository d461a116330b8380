// kstr_rst.h -- the names index NAMES.LST.
//
// Rebuilds NAMES.LST from USER.LST and keeps STATUS.DAT's `users` equal to
// its length.  The index lives only on disk; nothing of it is kept in memory
// between rebuilds.  Draws its running count on screen row 23.
#pragma once

#include <cstddef>
#include <string>

// Rebuilds NAMES.LST: the active (not deleted) accounts of USER.LST sorted by
// handle, byte by byte; among equal handles the higher account number comes
// first.  Updates `status.users` and writes STATUS.DAT before and after.
// Nonzero when the index was rebuilt; 0 on failure, with NAMES.LST and
// STATUS.DAT left as they were before the rebuild's own write.
int reset_files();

// Logs the out-of-memory message when `x` (an allocation's result) is null.
void oom(const void* x);

// Replaces the whole file `path` with `length` bytes of `data`: writes a
// temporary file in the same folder, gives it the old file's mode and owner
// where it can, syncs it and renames it over the old one.  1 on success; on
// any failure (logged) the temporary file is removed, the old file stays as it
// was and the result is 0.
int ReplaceWholeFile(const std::string& path, const void* data, std::size_t length);
