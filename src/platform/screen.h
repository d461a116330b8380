// SPDX-License-Identifier: Apache-2.0
// screen.h -- the 80 x 25 text screen the program draws on.
//
// Display holds what the PC's text video buffer held: 2,000 cells of a code
// page 437 character and an attribute byte (bits 0-3 foreground, 4-6
// background, 7 blink), plus the console state: the cursor, its visibility
// and the current attribute.  Two kinds of writes are kept apart, as on the
// PC: console output (ConsoleWrite) writes at the cursor with the current
// attribute and follows the console's rules (wrap at column 80, scroll when
// the last cell is written, control characters 7, 8, 10 and 13 move the
// cursor or sound the bell and draw nothing); direct writes (Store, Put,
// LoadImage) set cells and touch neither the cursor nor the attribute.
//
// The model knows nothing of a terminal.  A Terminal, when attached, is told
// of every change and asked to present; without one (tests) the model is
// the whole screen.  Coordinates here are 0-based: x the column 0-79, y the
// row 0-24.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "platform/platform.h"

namespace platform {

inline constexpr int kScreenColumns = 80;
inline constexpr int kScreenRows = 25;
inline constexpr int kScreenCells = kScreenColumns * kScreenRows;
// A screen image in the video buffer's layout: character, attribute, cell
// after cell, row after row.
inline constexpr std::size_t kScreenImageBytes = 2 * kScreenCells;
// Light grey on black, the PC's attribute at power-on.
inline constexpr uint8_t kDefaultAttribute = 0x07;

struct Cell {
  uint8_t ch = ' ';
  uint8_t attr = kDefaultAttribute;
  bool operator==(const Cell&) const = default;
};

using ScreenCells = std::array<Cell, kScreenCells>;

// What shows the model on a real screen; the terminal backend is one.
class Terminal {
 public:
  virtual ~Terminal() = default;
  // Copies the model to the real screen now.
  virtual void Present(const Display& display) = 0;
  // The model has changed.  The terminal presents when enough wall time has
  // passed since it last did, so long passes are seen moving.
  virtual void Changed(const Display& display) = 0;
  // Sounds the terminal's bell.
  virtual void Bell() = 0;
  // The rows of the model it shows: 25, or 24 on a terminal of 24 rows,
  // which leaves one row of the model out at each present.
  virtual int Rows() const { return kScreenRows; }
};

class Display {
 public:
  Display() = default;
  Display(const Display&) = delete;
  Display& operator=(const Display&) = delete;

  // ---- Cells (direct writes; the cursor and attribute stay as they are).
  // The cell at (x, y); a blank for a position outside the screen.
  Cell At(int x, int y) const;
  // Stores a cell at `offset` = y * 80 + x of the video buffer; an offset
  // outside 0 to 1999 stores nothing.
  void Store(int offset, uint8_t ch, uint8_t attr);
  void Put(int x, int y, uint8_t ch, uint8_t attr) { Store(y * kScreenColumns + x, ch, attr); }
  // Copies a whole screen image over every cell.
  void LoadImage(std::span<const uint8_t, kScreenImageBytes> image);
  // Whole-screen save and restore (cells only, as the PC's screen copy did).
  ScreenCells Save() const { return cells_; }
  void Restore(const ScreenCells& cells);
  const ScreenCells& cells() const { return cells_; }
  // Blanks every cell in the current attribute and homes the cursor.
  void Clear();

  // ---- Rows that must stay in view.
  // A widget marks the row of a prompt, a message or an entry it draws: a
  // terminal that cannot show all 25 rows never leaves such a row out (nor
  // the row of a visible cursor).  Clear and LoadImage forget the marks.
  void KeepRow(int y);
  bool RowKept(int y) const { return y >= 0 && y < kScreenRows && (kept_rows_ >> y & 1u) != 0; }

  // ---- Console.
  // Moves the cursor; a position outside the screen is ignored.
  void GotoXY(int x, int y);
  int CursorX() const { return cursor_x_; }
  int CursorY() const { return cursor_y_; }
  // Writes one character at the cursor in the current attribute and
  // advances the cursor, with the console's rules (see above).
  void ConsoleWrite(uint8_t ch);
  uint8_t Attribute() const { return attribute_; }
  void SetAttribute(uint8_t attribute) { attribute_ = attribute; }
  void SetCursorVisible(bool visible);
  bool CursorVisible() const { return cursor_visible_; }
  // Sounds the speaker (the terminal's bell); counted for tests.
  void Bell();
  int bells() const { return bells_; }

  // ---- Presenting.
  // Attaches the terminal that shows the model (nullptr: none).
  void SetTerminal(Terminal* terminal) { terminal_ = terminal; }
  Terminal* terminal() const { return terminal_; }
  // Presents the model now, when a terminal is attached.
  void Present();
  // The rows the terminal shows (25 without one): a pager fills one row
  // fewer on a terminal of 24 rows, so none of its lines is left out.
  int ShownRows() const { return terminal_ != nullptr ? terminal_->Rows() : kScreenRows; }
  // Counts the changes of the cells and the cursor's visibility: a terminal
  // that has presented this count shows the model already.
  uint64_t changes() const { return changes_; }

  // The text of row y, 80 characters (for tests and reports of the screen).
  std::string RowText(int y) const;

 private:
  void Changed();
  void ScrollUp();

  ScreenCells cells_{};
  int cursor_x_ = 0;
  int cursor_y_ = 0;
  uint8_t attribute_ = kDefaultAttribute;
  bool cursor_visible_ = true;
  uint32_t kept_rows_ = 0;  // bit y: row y is kept in view
  int bells_ = 0;
  uint64_t changes_ = 0;
  Terminal* terminal_ = nullptr;
};

// The display in use (platform::Current().display).
inline Display& display() { return *Current().display; }

}  // namespace platform
