// SPDX-License-Identifier: Apache-2.0
// The headless screen model: console rules, direct writes, save and
// restore, and what a terminal attached to it is told.
#include <gtest/gtest.h>

#include <vector>

#include "platform/screen.h"

namespace {

using platform::Cell;
using platform::Display;

// Reading the text as unsigned char keeps bytes above 0x7F from turning negative where plain char
// is signed.
void WriteAll(Display& d, std::string_view text) {
  for (unsigned char c : text) d.ConsoleWrite(c);
}

TEST(ScreenModel, StartsBlankLightGreyWithTheCursorHome) {
  Display d;
  for (int y = 0; y < platform::kScreenRows; ++y) {
    // ASSERT ends the test at the first wrong cell, so a bad start state does not report a failure
    // for each cell of the screen.
    for (int x = 0; x < platform::kScreenColumns; ++x) ASSERT_EQ(d.At(x, y), (Cell{' ', 0x07}));
  }
  EXPECT_EQ(d.CursorX(), 0);
  EXPECT_EQ(d.CursorY(), 0);
  EXPECT_EQ(d.Attribute(), 0x07);
  EXPECT_TRUE(d.CursorVisible());
}

// Model coordinates count from zero. Starting at column 78, A and B fill columns 78 and 79, and C
// wraps to column 0 of row 4, which leaves the cursor at column 1.
TEST(ScreenModel, ConsoleWritesAtTheCursorInTheCurrentAttributeAndWrapsAtColumn80) {
  Display d;
  d.SetAttribute(0x1E);
  d.GotoXY(78, 3);
  WriteAll(d, "ABC");
  EXPECT_EQ(d.At(78, 3), (Cell{'A', 0x1E}));
  EXPECT_EQ(d.At(79, 3), (Cell{'B', 0x1E}));
  EXPECT_EQ(d.At(0, 4), (Cell{'C', 0x1E}));
  EXPECT_EQ(d.CursorX(), 1);
  EXPECT_EQ(d.CursorY(), 4);
}

TEST(ScreenModel, WritingTheLastCellScrollsTheScreenUpOneRow) {
  Display d;
  // Each row is marked in its first column, 'a' on row 0 to 'y' on row 24, so that after one
  // scroll row y must hold the letter that row y + 1 had.
  for (int y = 0; y < platform::kScreenRows; ++y) d.Put(0, y, static_cast<uint8_t>('a' + y), 0x02);
  d.SetAttribute(0x4F);
  d.GotoXY(79, 24);
  d.ConsoleWrite('Z');
  // Row 1 is gone, every row moved up, and the new last row is blank in the
  // current attribute.
  for (int y = 0; y < platform::kScreenRows - 1; ++y) {
    EXPECT_EQ(d.At(0, y).ch, 'a' + y + 1) << "row " << y;
  }
  // The character is stored on row 24 before the scroll, so it travels up with its row and ends on
  // row 23.
  EXPECT_EQ(d.At(79, 23), (Cell{'Z', 0x4F}));
  for (int x = 0; x < platform::kScreenColumns; ++x) EXPECT_EQ(d.At(x, 24), (Cell{' ', 0x4F}));
  EXPECT_EQ(d.CursorX(), 0);
  EXPECT_EQ(d.CursorY(), 24);
}

TEST(ScreenModel, ControlCharactersMoveTheCursorOrRingAndDrawNothing) {
  Display d;
  d.GotoXY(10, 5);
  // The cells are saved before the first control code and compared after the last, which catches a
  // code that draws even if the cursor ends up right.
  const platform::ScreenCells before = d.Save();
  d.ConsoleWrite(7);
  EXPECT_EQ(d.bells(), 1);
  EXPECT_EQ(d.CursorX(), 10);
  d.ConsoleWrite(8);
  EXPECT_EQ(d.CursorX(), 9);
  // A line feed moves down one row and keeps the column; returning to column 0 is left to the
  // carriage return.
  d.ConsoleWrite(10);
  EXPECT_EQ(d.CursorX(), 9);
  EXPECT_EQ(d.CursorY(), 6);
  d.ConsoleWrite(13);
  EXPECT_EQ(d.CursorX(), 0);
  d.ConsoleWrite(8);  // backspace stops at the first column
  EXPECT_EQ(d.CursorX(), 0);
  EXPECT_EQ(d.Save(), before);
}

TEST(ScreenModel, LineFeedOnTheLastRowScrolls) {
  Display d;
  d.Put(5, 1, 'x', 0x07);
  d.GotoXY(3, 24);
  d.ConsoleWrite(10);
  EXPECT_EQ(d.At(5, 0).ch, 'x');
  EXPECT_EQ(d.CursorY(), 24);
  EXPECT_EQ(d.CursorX(), 3);
}

TEST(ScreenModel, DirectWritesLeaveCursorAndAttributeAlone) {
  Display d;
  d.GotoXY(4, 4);
  d.SetAttribute(0x0C);
  d.Put(70, 20, 'Q', 0x8E);
  d.Store(0, 'R', 0x01);
  // The image holds two bytes per cell, character then attribute. Cell 81 is row 1, column 1 (1 *
  // 80 + 1), so its bytes are 162 and 163; the others stay zero.
  std::array<uint8_t, platform::kScreenImageBytes> image{};
  image[2 * 81] = 'I';
  image[2 * 81 + 1] = 0x4E;
  d.LoadImage(image);
  EXPECT_EQ(d.At(1, 1), (Cell{'I', 0x4E}));
  EXPECT_EQ(d.At(70, 20), (Cell{0, 0}));  // the image overwrote every cell
  EXPECT_EQ(d.CursorX(), 4);
  EXPECT_EQ(d.CursorY(), 4);
  EXPECT_EQ(d.Attribute(), 0x0C);
}

TEST(ScreenModel, StoresOutsideTheBufferAndMovesOffTheScreenAreIgnored) {
  Display d;
  const platform::ScreenCells before = d.Save();
  d.Store(-1, 'x', 0x07);
  // Valid indexes end at kScreenCells - 1, so this is the first one past the buffer.
  d.Store(platform::kScreenCells, 'x', 0x07);
  EXPECT_EQ(d.Save(), before);
  // A valid move away from home comes first; otherwise an ignored move could not be told from one
  // that sends the cursor home.
  d.GotoXY(7, 7);
  d.GotoXY(80, 0);
  d.GotoXY(0, 25);
  d.GotoXY(-1, 3);
  EXPECT_EQ(d.CursorX(), 7);
  EXPECT_EQ(d.CursorY(), 7);
  EXPECT_EQ(d.At(80, 0), Cell{});
}

TEST(ScreenModel, RestoreGivesBackEveryCellExactly) {
  Display d;
  for (int i = 0; i < platform::kScreenCells; ++i) {
    // The casts keep the low eight bits: cell 40 gets character 24 (280 - 256) and attribute 8
    // (520 - 512). As 7 and 13 are odd, both run through all 256 byte values before repeating.
    d.Store(i, static_cast<uint8_t>(i * 7), static_cast<uint8_t>(i * 13));
  }
  const platform::ScreenCells saved = d.Save();
  // Clearing in between makes sure that a Restore which does nothing fails the test.
  d.Clear();
  d.Restore(saved);
  EXPECT_EQ(d.Save(), saved);
}

TEST(ScreenModel, ClearBlanksInTheCurrentAttributeAndHomesTheCursor) {
  Display d;
  d.Put(9, 9, 'x', 0x4E);
  d.SetAttribute(0x17);
  d.GotoXY(30, 12);
  d.Clear();
  EXPECT_EQ(d.At(9, 9), (Cell{' ', 0x17}));
  EXPECT_EQ(d.At(79, 24), (Cell{' ', 0x17}));
  EXPECT_EQ(d.CursorX(), 0);
  EXPECT_EQ(d.CursorY(), 0);
}

// Records what the model tells its terminal.
class RecordingTerminal final : public platform::Terminal {
 public:
  void Present(const Display& display) override {
    ++presents;
    last_cell = display.At(0, 0);
  }
  void Changed(const Display&) override { ++changes; }
  void Bell() override { ++bells; }
  int presents = 0;
  int changes = 0;
  int bells = 0;
  Cell last_cell;
};

TEST(ScreenModel, AnAttachedTerminalHearsOfChangesBellsAndPresents) {
  Display d;
  RecordingTerminal t;
  d.Present();  // no terminal: nothing happens
  d.SetTerminal(&t);
  d.Put(0, 0, 'k', 0x02);
  d.ConsoleWrite('m');
  d.ConsoleWrite(7);
  d.Present();
  // A lower bound, so the model may report more than one change per write.
  EXPECT_GE(t.changes, 2);
  EXPECT_EQ(t.bells, 1);
  EXPECT_EQ(t.presents, 1);
  // Put left the cursor home, so the console's 'm' replaced the 'k' in the default attribute.
  EXPECT_EQ(t.last_cell, (Cell{'m', 0x07}));
  // The terminal is declared after the display and is destroyed first, so detaching it also keeps
  // the display from holding a dead pointer.
  d.SetTerminal(nullptr);
  d.Put(1, 0, 'z', 0x02);
  EXPECT_EQ(t.presents, 1);
}

TEST(ScreenModel, RowTextGivesTheEightyCharactersOfARow) {
  Display d;
  d.Put(0, 2, 'a', 0x07);
  d.Put(79, 2, 'b', 0x07);
  const std::string row = d.RowText(2);
  // ASSERT, because front() and back() on an empty string are undefined.
  ASSERT_EQ(row.size(), 80u);
  EXPECT_EQ(row.front(), 'a');
  EXPECT_EQ(row.back(), 'b');
}

}  // namespace
