// SPDX-License-Identifier: Apache-2.0
// key_bytes.h -- the keys a test types, as the keyboard seam hands them to
// the program: a character byte, or 0 followed by the PC scan code of an
// extended key.
#pragma once

namespace kst_test {

inline constexpr char kBackspace = 8;
inline constexpr char kEnter = 13;
inline constexpr char kCtrlZ = 26;
inline constexpr char kEsc = 27;

// Scan codes, typed after a 0 byte.
inline constexpr int kScanF1 = 0x3B;
inline constexpr int kScanF2 = 0x3C;
inline constexpr int kScanF6 = 0x40;
inline constexpr int kScanF10 = 0x44;
inline constexpr int kScanHome = 0x47;
inline constexpr int kScanUp = 0x48;
inline constexpr int kScanPgUp = 0x49;
inline constexpr int kScanLeft = 0x4B;
inline constexpr int kScanRight = 0x4D;
inline constexpr int kScanEnd = 0x4F;
inline constexpr int kScanDown = 0x50;
inline constexpr int kScanPgDn = 0x51;
inline constexpr int kScanIns = 0x52;
inline constexpr int kScanDel = 0x53;

}  // namespace kst_test
