// kstr_txt.h -- the screen images and the account display.
//
// The five screen images are constant data compiled from data/screens/:
// 25 rows of 80 cells, each a CP437 character and its attribute, the PC
// video buffer's layout.  DisplayScreen clears the screen and copies one in
// whole; the owner of the screen then fills in its fields.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// ---- Screen images ----------------------------------------------------------

inline constexpr std::size_t kScreenImageSize = 4000;
using ScreenImage = std::array<uint8_t, kScreenImageSize>;

// The screen numbers of the images.
inline constexpr uint8_t kMainScreen = 1;
inline constexpr uint8_t kHelpScreen = 2;
inline constexpr uint8_t kConfigScreen = 3;
inline constexpr uint8_t kMiscScreen = 4;
inline constexpr uint8_t kErrorScreen = 6;

extern const ScreenImage MAINSCREEN;    // the account screen
extern const ScreenImage HELPSCREEN;    // the help screen
extern const ScreenImage CONFIGSCREEN;  // the configuration editor
extern const ScreenImage MISCSCREEN;    // the toggles and QWK settings submenu
extern const ScreenImage ERRORSCREEN;   // the error banner

// Clears the screen and shows image `ScreenNumber`; another number leaves
// the cleared screen.
void DisplayScreen(uint8_t ScreenNumber);

// ---- end of the screen images -------------------------------------------------
