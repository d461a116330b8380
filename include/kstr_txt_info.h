// kstr_txt_info.h -- (temporary) the account display, until kstr_txt.h exists.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "records.h"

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

// The mask shown in place of a secret: eight asterisks, or nothing when the
// secret is empty.
std::string PasswordMask(std::string_view secret);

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
