// SPDX-License-Identifier: Apache-2.0
// The terminal backend's tables: CP437 glyphs, PC colours to curses, and
// curses keys to PC scan codes.
#include <gtest/gtest.h>

#include <string>

#include "platform/cp437.h"
#include "platform/screen.h"
#include "platform/terminal_curses.h"

// Only for the key constants; included last so its macros reach nothing else.
#define NCURSES_WIDECHAR 1
#include <curses.h>

namespace {

// Literal code points pin the table itself. The round trip in the next test would still pass with
// two glyphs swapped in both directions, so the bytes listed here are what catches a wrong
// assignment.
TEST(Cp437, KnownGlyphs) {
  struct Case {
    // An int, so that a failure prints the byte as a hex number; a uint8_t would be streamed as a
    // character.
    int byte;
    char32_t glyph;
  };
  // The glyphs the screen images, the widgets and the control codes use,
  // from the PC's character table.
  const Case cases[] = {
      {0x00, U' '},      {0x01, U'\u263A'}, {0x03, U'\u2665'}, {0x07, U'\u2022'}, {0x0D, U'\u266A'},
      {0x10, U'\u25BA'}, {0x1A, U'\u2192'}, {0x1F, U'\u25BC'}, {0x41, U'A'},      {0x7F, U'\u2302'},
      {0x80, U'\u00C7'}, {0xB1, U'\u2592'}, {0xB3, U'\u2502'}, {0xB6, U'\u2562'}, {0xB9, U'\u2563'},
      {0xBA, U'\u2551'}, {0xBB, U'\u2557'}, {0xBC, U'\u255D'}, {0xBF, U'\u2510'}, {0xC0, U'\u2514'},
      {0xC1, U'\u2534'}, {0xC2, U'\u252C'}, {0xC4, U'\u2500'}, {0xC7, U'\u255F'}, {0xC8, U'\u255A'},
      {0xC9, U'\u2554'}, {0xCA, U'\u2569'}, {0xCB, U'\u2566'}, {0xCC, U'\u2560'}, {0xCD, U'\u2550'},
      {0xCE, U'\u256C'}, {0xCF, U'\u2567'}, {0xD9, U'\u2518'}, {0xDA, U'\u250C'}, {0xDB, U'\u2588'},
      {0xE1, U'\u00DF'}, {0xF0, U'\u2261'}, {0xF9, U'\u2219'}, {0xFB, U'\u221A'}, {0xFF, U'\u00A0'},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::Cp437ToUnicode(static_cast<uint8_t>(c.byte)), c.glyph) << std::hex << c.byte;
  }
}

// A glyph leads back to one byte, so if two bytes shared a glyph, one of them would fail to
// return. Passing for the whole range therefore also proves the glyphs distinct.
TEST(Cp437, EveryByteHasItsOwnGlyphAndComesBack) {
  // Starts at 1 because byte 0 shows as a space, and the space has to come back as 0x20.
  for (int b = 1; b < 256; ++b) {
    const char32_t glyph = platform::Cp437ToUnicode(static_cast<uint8_t>(b));
    EXPECT_EQ(platform::UnicodeToCp437(glyph), b) << std::hex << b;
  }
}

TEST(Cp437, Utf8DecodingRefusesWhatCp437CannotShow) {
  std::string out;
  std::size_t bad = 0;
  EXPECT_TRUE(platform::Utf8ToCp437("a\u2554\u2550b\u00DF", &out, &bad));
  // The literal is split because a hex escape takes in every hex digit that follows: written
  // together, \xCDb would be read as one oversized escape.
  EXPECT_EQ(out, "a\xC9\xCD" "b\xE1");
  EXPECT_FALSE(platform::Utf8ToCp437("ab\u20AC", &out, &bad));  // the euro sign
  // The offset of the refused character: a and b fill 0 and 1, so the euro sign starts at 2.
  EXPECT_EQ(bad, 2u);
  EXPECT_FALSE(platform::Utf8ToCp437("x\xC3", &out, &bad));  // cut short
  // 0xC3 announces a two-byte sequence but the string ends there; the offset is that of the lead
  // byte.
  EXPECT_EQ(bad, 1u);
  EXPECT_EQ(platform::Utf8Encode(U'\u2554'), "\u2554");
}

TEST(TerminalColours, PcNumbersMapToCursesNumbers) {
  // In a PC colour bit 0 is blue and bit 2 red, while in curses the two trade places; 8 marks the
  // bright half in both. PC 12 is 8 + 4, light red, and becomes 8 + 1 = 9.
  const int expected[16] = {COLOR_BLACK,     COLOR_BLUE,         COLOR_GREEN,     COLOR_CYAN,
                            COLOR_RED,       COLOR_MAGENTA,      COLOR_YELLOW,    COLOR_WHITE,
                            8 + COLOR_BLACK, 8 + COLOR_BLUE,     8 + COLOR_GREEN, 8 + COLOR_CYAN,
                            8 + COLOR_RED,   8 + COLOR_MAGENTA,  8 + COLOR_YELLOW, 8 + COLOR_WHITE};
  for (int pc = 0; pc < 16; ++pc) EXPECT_EQ(platform::CursesColourOf(pc), expected[pc]) << pc;
  // The four that differ between the PC and curses.
  EXPECT_EQ(platform::CursesColourOf(1), 4);
  EXPECT_EQ(platform::CursesColourOf(4), 1);
  EXPECT_EQ(platform::CursesColourOf(3), 6);
  EXPECT_EQ(platform::CursesColourOf(6), 3);
}

// The codes are not one run: F1 to F10 go from 0x3B to 0x44, but F11 jumps to 0x85. Curses numbers
// above 12 stand for shifted keys, so KEY_F(13) is Shift-F1 and KEY_F(25) Ctrl-F1. A key without a
// scan code gives -1.
TEST(TerminalKeys, CursesKeysGiveTheirPcScanCodes) {
  struct Case {
    int key;
    int scan;
  };
  const Case cases[] = {
      {KEY_F(1), 0x3B},  {KEY_F(10), 0x44}, {KEY_F(11), 0x85}, {KEY_F(12), 0x86},
      {KEY_F(13), 0x54}, {KEY_F(24), 0x88}, {KEY_F(25), 0x5E}, {KEY_F(49), 0x68},
      {KEY_HOME, 0x47},  {KEY_UP, 0x48},    {KEY_PPAGE, 0x49}, {KEY_LEFT, 0x4B},
      {KEY_RIGHT, 0x4D}, {KEY_END, 0x4F},   {KEY_DOWN, 0x50},  {KEY_NPAGE, 0x51},
      {KEY_IC, 0x52},    {KEY_DC, 0x53},    {KEY_BTAB, 0x0F},  {KEY_MOUSE, -1},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::ScanCodeOfCursesKey(c.key), c.scan) << c.key;
}

// The codes follow the key's place on the keyboard, not the alphabet, so the ends of each letter
// row are checked. The digits have a range of their own in which 0 comes last: 0x78 + 9 = 0x81.
TEST(TerminalKeys, AltKeysGiveThePcScanCodeOfTheirKey) {
  EXPECT_EQ(platform::AltScanCode('x'), 0x2D);
  EXPECT_EQ(platform::AltScanCode('X'), 0x2D);
  EXPECT_EQ(platform::AltScanCode('q'), 0x10);
  EXPECT_EQ(platform::AltScanCode('p'), 0x19);
  EXPECT_EQ(platform::AltScanCode('a'), 0x1E);
  EXPECT_EQ(platform::AltScanCode('l'), 0x26);
  EXPECT_EQ(platform::AltScanCode('z'), 0x2C);
  EXPECT_EQ(platform::AltScanCode('m'), 0x32);
  EXPECT_EQ(platform::AltScanCode('1'), 0x78);
  EXPECT_EQ(platform::AltScanCode('0'), 0x81);
  EXPECT_EQ(platform::AltScanCode('!'), -1);
  EXPECT_EQ(platform::AltScanCode('['), -1);
}

}  // namespace

namespace {

TEST(EscapeSequences, CommonFormsAreDecodedAndOthersNamedNone) {
  struct Case {
    // The bytes after the ESC, which is itself left out.
    const char* seq;
    int scan;
  };
  // Different terminals' forms of a key meet in one code: [[E and [15~ are both F5, 0x3B + 4 =
  // 0x3F. A form with a modifier, such as [1;5C, gives -1 and not the plain arrow's code.
  const Case cases[] = {
      {"[1~", 0x47}, {"[2~", 0x52}, {"[3~", 0x53}, {"[4~", 0x4F}, {"[5~", 0x49}, {"[6~", 0x51},
      {"[7~", 0x47}, {"[8~", 0x4F}, {"[H", 0x47},  {"[F", 0x4F},  {"OH", 0x47},  {"OF", 0x4F},
      {"[A", 0x48},  {"OD", 0x4B},  {"OP", 0x3B},  {"[[E", 0x3F}, {"[15~", 0x3F}, {"[24~", 0x86},
      {"[9~", -1},   {"[1;5C", -1}, {"[", -1},     {"O", -1},     {"[99~", -1},   {"Ox", -1},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::ScanCodeOfSequence(c.seq), c.scan) << c.seq;
}

// Digits and semicolons keep a sequence open. A second [ must do so too, although it lies in the
// range of final bytes: ending there would leave the A of [[A to be read as a key. The $ ends one
// although it lies outside that range.
TEST(EscapeSequences, ASequenceEndsAtItsFinalByte) {
  const std::pair<const char*, bool> cases[] = {
      {"[", false}, {"O", false}, {"OH", true},   {"[4", false}, {"[4~", true}, {"[1;5", false},
      {"[1;5C", true}, {"[[", false}, {"[[A", true}, {"[23$", true}, {"[H", true},
  };
  for (const auto& [seq, complete] : cases) EXPECT_EQ(platform::SequenceComplete(seq), complete) << seq;
}

// A null pointer is what getenv gives for an unset variable. 0 is a valid delay, so it has to be
// told apart from text that fails to parse; a sign, trailing letters or a number too large for an
// int fall back to 100.
TEST(EscapeSequences, TheDelayIs100MsUnlessEscdelayNamesAnother) {
  EXPECT_EQ(platform::EscapeDelayMs(nullptr), 100);
  EXPECT_EQ(platform::EscapeDelayMs(""), 100);
  EXPECT_EQ(platform::EscapeDelayMs("250"), 250);
  EXPECT_EQ(platform::EscapeDelayMs("0"), 0);
  EXPECT_EQ(platform::EscapeDelayMs("-5"), 100);
  EXPECT_EQ(platform::EscapeDelayMs("12abc"), 100);
  EXPECT_EQ(platform::EscapeDelayMs("99999999999999"), 100);
}

}  // namespace

namespace {

// A model whose rows hold `text` each; the rest blank.
void Fill(platform::Display& d, int row, const std::string& text, uint8_t attr = 0x07) {
  for (std::size_t x = 0; x < text.size(); ++x) d.Put(static_cast<int>(x), row, static_cast<uint8_t>(text[x]), attr);
}

// Which row a terminal of 24 rows leaves out: the lowest blank one, else the
// lowest of lines only, else the top one -- never the cursor's row (when it
// shows) nor a row a widget keeps.
TEST(RowLeftOut, BlankThenLinesThenTheTopNeverCursorOrKeptRows) {
  platform::Display d;
  d.SetCursorVisible(false);
  for (int y = 0; y < platform::kScreenRows; ++y) Fill(d, y, "TEXT");
  EXPECT_EQ(platform::RowToLeaveOut(d), 0);  // every row holds text
  Fill(d, 13, std::string(79, '\xC4') + "\xB3");
  Fill(d, 3, "\xC9\xCD\xCD\xBB    ");
  EXPECT_EQ(platform::RowToLeaveOut(d), 13);  // the lowest row of lines
  Fill(d, 22, std::string(80, ' '));
  Fill(d, 23, std::string(80, '\xDB'), 0x00);  // blocks in black: blank
  EXPECT_EQ(platform::RowToLeaveOut(d), 23);
  d.KeepRow(23);  // a prompt's row
  EXPECT_EQ(platform::RowToLeaveOut(d), 22);
  d.GotoXY(5, 22);
  EXPECT_EQ(platform::RowToLeaveOut(d), 22);  // a hidden cursor does not count
  d.SetCursorVisible(true);
  EXPECT_EQ(platform::RowToLeaveOut(d), 13);
  Fill(d, 13, "TEXT");
  EXPECT_EQ(platform::RowToLeaveOut(d), 3);
  Fill(d, 3, "TEXT");
  d.KeepRow(0);
  EXPECT_EQ(platform::RowToLeaveOut(d), 1);  // the top row is kept: the next
  d.Clear();  // a new screen forgets the marks
  d.GotoXY(0, 24);
  EXPECT_EQ(platform::RowToLeaveOut(d), 23);
}

TEST(RowLeftOut, TheSmallTerminalsNoticeFitsItsWidth) {
  for (int width : {79, 40, 20, 7}) {
    SCOPED_TRACE(width);
    std::string joined;
    for (const std::string& line : platform::SmallTerminalNotice(80, 24, width, 10)) {
      EXPECT_LE(line.size(), static_cast<std::size_t>(width)) << line;
      joined += (joined.empty() ? "" : " ") + line;
    }
    if (width >= 13) {
      EXPECT_EQ(joined, "Kestrel2 needs a terminal of at least 80 x 24; this one is " + std::to_string(width) +
                            " x 10. Enlarge it, or press Q to leave.");
    }
  }
}

}  // namespace
