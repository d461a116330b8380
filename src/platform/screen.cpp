// SPDX-License-Identifier: Apache-2.0
// The headless 80 x 25 screen model: cells, cursor and the console's rules.
#include "platform/screen.h"

#include <algorithm>

namespace platform {
namespace {

// Holds the screen as a flat row-by-row array. Cell writes, scrolls and cursor visibility changes
// go through Changed(), which counts them and tells an attached terminal. Plain cursor moves are
// not counted; the terminal compares the cursor itself when it presents.
constexpr uint8_t kBellChar = 7;
constexpr uint8_t kBackspaceChar = 8;
constexpr uint8_t kLineFeedChar = 10;
constexpr uint8_t kCarriageReturnChar = 13;

bool OnScreen(int x, int y) { return x >= 0 && x < kScreenColumns && y >= 0 && y < kScreenRows; }

}  // namespace

Cell Display::At(int x, int y) const {
  // Unchecked, (80, 0) would read index 80, the first cell of row 1.
  if (!OnScreen(x, y)) return Cell{};
  return cells_[static_cast<std::size_t>(y * kScreenColumns + x)];
}

void Display::Store(int offset, uint8_t ch, uint8_t attr) {
  if (offset < 0 || offset >= kScreenCells) return;
  cells_[static_cast<std::size_t>(offset)] = Cell{ch, attr};
  Changed();
}

void Display::LoadImage(std::span<const uint8_t, kScreenImageBytes> image) {
  for (std::size_t i = 0; i < cells_.size(); ++i) {
    cells_[i] = Cell{image[2 * i], image[2 * i + 1]};
  }
  kept_rows_ = 0;
  Changed();
}

// Row marks survive a restore, unlike LoadImage and Clear.
void Display::Restore(const ScreenCells& cells) {
  cells_ = cells;
  Changed();
}

void Display::Clear() {
  cells_.fill(Cell{' ', attribute_});
  cursor_x_ = 0;
  cursor_y_ = 0;
  kept_rows_ = 0;
  Changed();
}

void Display::KeepRow(int y) {
  // The range check also keeps the shift within the 32-bit mask.
  if (y >= 0 && y < kScreenRows) kept_rows_ |= 1u << y;
}

void Display::GotoXY(int x, int y) {
  if (!OnScreen(x, y)) return;
  cursor_x_ = x;
  cursor_y_ = y;
}

void Display::ConsoleWrite(uint8_t ch) {
  switch (ch) {
    case kBellChar:
      Bell();
      return;
    case kBackspaceChar:
      if (cursor_x_ > 0) --cursor_x_;
      return;
    case kCarriageReturnChar:
      cursor_x_ = 0;
      return;
    case kLineFeedChar:
      if (cursor_y_ == kScreenRows - 1) {
        ScrollUp();
      } else {
        ++cursor_y_;
      }
      return;
    default:
      break;
  }
  cells_[static_cast<std::size_t>(cursor_y_ * kScreenColumns + cursor_x_)] = Cell{ch, attribute_};
  // Wrapping at once keeps the cursor on screen, so the store above needs no check. A character
  // written at (79, 24) scrolls up to row 23 and leaves the cursor at (0, 24).
  if (++cursor_x_ == kScreenColumns) {
    cursor_x_ = 0;
    if (cursor_y_ == kScreenRows - 1) {
      ScrollUp();
    } else {
      ++cursor_y_;
    }
  }
  Changed();
}

void Display::ScrollUp() {
  // The ranges overlap; a forward copy is correct because the destination starts first.
  std::copy(cells_.begin() + kScreenColumns, cells_.end(), cells_.begin());
  std::fill(cells_.end() - kScreenColumns, cells_.end(), Cell{' ', attribute_});
  Changed();
}

void Display::SetCursorVisible(bool visible) {
  cursor_visible_ = visible;
  Changed();
}

void Display::Bell() {
  ++bells_;
  if (terminal_ != nullptr) terminal_->Bell();
}

void Display::Present() {
  if (terminal_ != nullptr) terminal_->Present(*this);
}

void Display::Changed() {
  // Counted before the call, since the terminal may present from inside it and record this count
  // as shown.
  ++changes_;
  if (terminal_ != nullptr) terminal_->Changed(*this);
}

std::string Display::RowText(int y) const {
  // Bytes stay in code page 437; a row off the screen gives 80 blanks.
  std::string row;
  for (int x = 0; x < kScreenColumns; ++x) row.push_back(static_cast<char>(At(x, y).ch));
  return row;
}

}  // namespace platform
