// SPDX-License-Identifier: Apache-2.0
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

// ---- Account display ---------------------------------------------------------
//
// Fills the blank fields of the main screen (screen 1) with one account, and
// the marks and values of the toggles submenu (screen 4) with the current
// account User.  Every field is a direct cell write at a fixed place, width
// and attribute, so colour codes in the account's texts are never
// interpreted; the few texts that carry their own colours are drawn with
// print.  Secrets never reach the screen: the password, and the call sign
// while it serves as the birthdate-checking password (INI.QVR029), show as
// a mask.

#include <string>
#include <string_view>

#include "records.h"

// The mask shown in place of a secret: `width` asterisks (eight for the
// password, six -- its field's width -- for the back-up password), or
// nothing when the secret is empty.
std::string PasswordMask(std::string_view secret, std::size_t width = 8);

// Draws every field of account `UserNumber` held in `UserAccount` onto the
// main screen, which must already be showing.
void WriteScreenInfo(int UserNumber, const UserRec& UserAccount);

// Draws the toggle marks and the QWK values of User onto the toggles
// submenu, which must already be showing.
void WriteToggleInfo();

// The name of transfer protocol `ProtocolNumber` (at most 80 characters):
// "None" for 0, catalogue texts 591 to 595 for the built-in 1 to 5, the
// description of record n - 6 of NEXTERN.DAT for an external one, and
// "Unknown" when there is no such record or no NEXTERN.DAT.
std::string ProtocolName(int ProtocolNumber);

// The highest protocol number an account can choose: the built-in 1 to 5
// and then one for each whole record of NEXTERN.DAT (none when it is
// missing or cannot be read).
int HighestProtocol();

// The name of computer type `comp_type` as the account screen shows it: the
// text of message 584 for a negative type, type 0's name past the list.
std::string ComputerTypeName(int8_t comp_type);

// The mailbox state of the account screen: normal, closed, forwarded to
// an account here or to one on another system ("12@3").
std::string MailboxState(const UserRec& u);
// The number of languages in LANGUAGE.DAT; 1 when there is none.
long LanguageCount();
// The whole-number quotient as the screen's ratios show it, 99.999 when
// there is nothing to divide by or the quotient is larger.
double Ratio(uint32_t dividend, uint32_t divisor);
// The WWIV registration number as shown: "NONE" for 0 and above 99,998.
std::string RegistrationNumber(uint32_t regnum);

// ---- end of the account display -----------------------------------------------
