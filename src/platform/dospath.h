// SPDX-License-Identifier: Apache-2.0
// dospath.h -- DOS names on a Linux file system.
//
// Every path the program builds goes through MapDosPath before it reaches the
// file system: "\" becomes "/", a drive letter maps to the folder named by
// KST_DRIVE_<letter>, and a component missing with its exact spelling is
// matched case-insensitively in its folder.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// The Linux path for a DOS or Linux path.  A path on an unmapped drive maps to
// a path that does not exist.
std::string MapDosPath(std::string_view path);

// True when `name` is a plain file name that may be joined to a folder: not
// empty, without "/", "\", ":" or "..".
bool IsPlainFileName(std::string_view name);

}  // namespace platform
