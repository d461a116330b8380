// SPDX-License-Identifier: Apache-2.0
// kstr_prt.h -- the input widgets.
//
// All keyboard input goes through here: GetKey reads one command key and
// folds the extended keys into single byte codes (WaitForKey is the plain
// wait); ChooseValue cycles a value through a ring; Input edits one field in
// place; PopWindow shows a small text file over the screen and puts the
// screen back; LineEdit records a macro and ListMacro shows one in the
// account's colours; Cover_Up blanks a field; ArDarRestrict spells out an
// account's access flags.  Everything draws on the screen model.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "records.h"

// Key codes of GetKey: characters upper-cased, control codes as they are,
// and these for the keys without a character; F11 and F12 are their scan
// codes (133, 134).  Every other extended key is kKeyNone, which no command
// uses: its scan code may equal a command's character (Shift-F3 and V).
inline constexpr uint8_t kKeyNone = 0;
inline constexpr uint8_t kKeyEnter = 13;
inline constexpr uint8_t kKeyEscape = 27;
inline constexpr uint8_t kKeyBackspace = 136;
inline constexpr uint8_t kKeyTab = 137;
inline constexpr uint8_t kKeyF1 = 187;  // F1 to F10: 187 to 196
inline constexpr uint8_t kKeyF2 = 188;
inline constexpr uint8_t kKeyF3 = 189;
inline constexpr uint8_t kKeyF4 = 190;
inline constexpr uint8_t kKeyF5 = 191;
inline constexpr uint8_t kKeyF6 = 192;
inline constexpr uint8_t kKeyF7 = 193;
inline constexpr uint8_t kKeyF8 = 194;
inline constexpr uint8_t kKeyF9 = 195;
inline constexpr uint8_t kKeyF10 = 196;
inline constexpr uint8_t kKeyF11 = 133;
inline constexpr uint8_t kKeyF12 = 134;
inline constexpr uint8_t kKeyHome = 199;
inline constexpr uint8_t kKeyUp = 200;
inline constexpr uint8_t kKeyPgUp = 201;
inline constexpr uint8_t kKeyLeft = 203;
inline constexpr uint8_t kKeyRight = 205;
inline constexpr uint8_t kKeyEnd = 207;
inline constexpr uint8_t kKeyDown = 208;
inline constexpr uint8_t kKeyPgDn = 209;
inline constexpr uint8_t kKeyIns = 210;
inline constexpr uint8_t kKeyDel = 211;

// Catalogue texts of the widgets.
inline constexpr int kInsertModeText = 420;     // Input's mode indicator
inline constexpr int kOverwriteModeText = 421;
inline constexpr int kPopWindowMissingText = 422;  // logged with the file name
inline constexpr int kPopWindowUnreadableText = 423;
inline constexpr int kMacroConfirmText = 424;   // LineEdit's question

// The widest Input field, the longest macro, and PopWindow's limits.
inline constexpr int kInputFieldMax = 80;
inline constexpr std::size_t kMacroTextMax = 80;
inline constexpr std::size_t kPopWindowLinesMax = 23;
inline constexpr std::size_t kPopWindowLineMax = 77;

// The attribute every caller gives Input's fields (white on blue), and the
// one PopWindow's callers use (white on red).
inline constexpr uint8_t kInputColor = 0x1F;
inline constexpr uint8_t kPopWindowColor = 0x4F;

// Waits for a key and returns its code; with `Echo` set a code below 128 is
// also shown at (X, Y) in attribute `Color` (kKeyNone is not).
uint8_t GetKey(uint8_t Echo, uint8_t Color, int X, int Y);

// Waits for a key without showing it and returns its code: every "press a
// key" and every single-key answer.
uint8_t WaitForKey();

// The GetKey code of a key as platform::ReadKey gives it.
uint8_t FoldKey(int key);

// Writes `Length` full blocks through the console from (X, Y) in the
// foreground colour taken from `Color`, then puts the cursor back at (X, Y)
// with a light grey foreground.
void Cover_Up(int X, int Y, int Length, int Color);

// The 16 letters of `User`'s AR flags (Mode 1), DAR flags (2) or
// restrictions (3), a blank for each clear bit; "" for another mode.
std::string ArDarRestrict(int Mode, const UserRec& User);

// Edits a field of `maxlen` cells (at most 80) at the cursor, starting with
// `s1`; `low` 0 upper-cases what is typed; a `File` named makes "?" show it
// through PopWindow.  On Enter stores the text in `s` and returns its length.
// It takes only what a text field can hold: the printable bytes 0x20-0x7E
// and the CP437 letters and signs 0x80-0xFE; other control keys do nothing.
uint8_t Input(std::string& s, std::string_view s1, uint8_t maxlen, int low, uint8_t Color,
              std::string_view File);

// What an entry takes from the keyboard: any printable byte (kText); digits
// (kUnsigned); digits after an optional leading minus (kSigned); those and
// one decimal point (kReal); digits and slashes (kDate).
enum class EntryKind { kText, kUnsigned, kSigned, kReal, kDate };

// Whether entry `kind` takes the character `ch` typed at `pos` into `text`.
bool EntryTakes(EntryKind kind, int ch, std::string_view text, int pos, bool insert);

// Input for an entry of `kind`.
uint8_t InputOf(EntryKind kind, std::string& s, std::string_view s1, uint8_t maxlen, int low, uint8_t Color,
                std::string_view File);

// Shows the text file `FileName` centred in a block of `Color` until a key
// is pressed, then restores the screen exactly.  A missing or unreadable
// file is logged and nothing is shown.
void PopWindow(std::string_view FileName, uint8_t Color);

// Shows macro `MacNumber` (0-2) of the current account from (X, Y) in the
// account's colours.
void ListMacro(int MacNumber, int X, int Y);

// Records a macro on row `Line` until Ctrl-Z (or 80 characters), asks for
// confirmation, and returns the text when confirmed with Y, else "".
std::string LineEdit(int Line);

// The entry of a secret: like Input with an empty start, but every typed
// character shows as an asterisk, so the secret never reaches the screen.
// Backspace takes back the last character, Escape empties the entry, Enter
// ends it.  Stores the text in `s` and returns its length.
uint8_t InputSecret(std::string& s, uint8_t maxlen, int low, uint8_t Color);

// How a value chooser runs: the values from `first` to `last` in a ring,
// and what the keys besides Enter do.
struct ValueChoice {
  int first = 0;
  int last = 0;
  // Up shows `last` and Down shows `first`.
  bool up_down_to_the_ends = false;
  // ESC and Q store the value shown, as Enter does; else they keep the
  // stored value.
  bool quit_stores = false;
};

// Lets the SysOp pick a value: shows `start` through `show`, then for each
// key: ] or Right the next value (after `last` comes `first`), [ or Left the
// previous one, each shown again.  Enter ends with the value shown; ESC and
// Q end with it as `choice` says, or with nothing to store.
std::optional<int> ChooseValue(int start, const ValueChoice& choice, const std::function<void(int)>& show);
