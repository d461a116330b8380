// SPDX-License-Identifier: Apache-2.0
// terminal_curses.h -- the pieces of the ncursesw backend that are plain
// tables, so they can be checked without a terminal.  The backend itself
// (StartTerminal, StopTerminal) is declared in platform.h.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform {

class Display;

// The curses colour number (0-15) of PC colour 0-15.  The PC numbers blue,
// red, cyan and brown (1, 4, 3, 6) in the opposite order to curses.
int CursesColourOf(int pc_colour);

// The PC scan code of a curses key code (KEY_F(1), KEY_HOME, ...), or -1
// for a key the PC keyboard has no code for.
int ScanCodeOfCursesKey(int key);

// The PC scan code of Alt with `ch` (a letter in either case, a digit, '-'
// or '='), or -1.  Terminals send Alt and a key as Escape and the key.
int AltScanCode(int ch);

// The PC scan code of an escape sequence that curses did not decode, given
// without its ESC ("[4~", "OH"), or -1 for one no table names (it is
// dropped).  SequenceComplete tells when the bytes read so far end one.
int ScanCodeOfSequence(std::string_view seq);
bool SequenceComplete(std::string_view seq);

// How long a lone ESC waits for the rest of a sequence: ESCDELAY as ncurses
// reads it (`env`, milliseconds), else 100 ms, which a sequence split by a
// slow link still meets.
inline constexpr int kDefaultEscapeDelayMs = 100;
inline constexpr int kMaxEscapeDelayMs = 10000;
int EscapeDelayMs(const char* env);

// The row of the 80 x 25 model (0-based) that a terminal of 24 rows leaves
// out now: the lowest row that is blank, else the lowest row of nothing but
// line-drawing characters and blanks, else the top row -- never the row of
// a visible cursor nor a row a widget keeps in view (a prompt, a message,
// an entry); the next row down when the top row is one of those.
int RowToLeaveOut(const Display& display);

// The lines of the notice shown on a terminal smaller than `columns` x
// `rows` (the size needed), for one of `width` columns: the size needed,
// this one's size, and how to leave, broken at blanks to fit the width.
std::vector<std::string> SmallTerminalNotice(int columns, int rows, int width, int height);

// The terminal shows no colour: NO_COLOR is set (any value, as the
// convention has it), so it is drawn as on a monochrome terminal.
bool NoColourWanted(const char* no_color);

}  // namespace platform
