// SPDX-License-Identifier: Apache-2.0
// The five screen images, checked cell by cell against what the screens
// must show: every text at its column, the frames and their junctions, and
// the colours.  The expectations are written out here on their own, not
// read from the image sources.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "kstr_mne.h"
#include "kstr_txt.h"
#include "screen_helpers.h"

namespace {

using kst_test::Cp437;
using kst_test::RowUtf8;

// Draws the program's fixed screens with DisplayScreen and compares the resulting 80 by 25 cells
// with hand-written tables of texts, columns and colours. The inherited fixture puts an in-memory
// display in place before a test, so a test first draws a screen and then reads cells back through
// the Images helpers. Expectations are written in UTF-8 and turned into CP437 before comparing,
// which makes one byte equal one column. Text and colour are mostly checked by separate helpers,
// so a table row usually passes through both. The last group of tests compares whole screens with
// the image arrays and covers redrawing and unknown numbers.
struct Placed {
  int row;
  int column;
  const char* text;  // UTF-8
};

// The helpers layer on one another: the text, glyph and item checks all reach ExpectText, and the
// colour checks end in ExpectAttr. They use EXPECT rather than ASSERT, so one wrong cell doesn't
// hide the rest of the screen's mismatches. An attribute byte holds the foreground in its low four
// bits and the background in the high four, so 0x1E is yellow on blue.
class Images : public kst_test::ScreenTest {
 protected:
  // The text at (column, row), cell by cell, blanks included.
  void ExpectText(int column, int row, const std::string& utf8) {
    // Convert before measuring: a block or line character takes three bytes in UTF-8 but one cell
    // on the screen, so the length of `utf8` would read too many columns.
    const std::string want = Cp437(utf8);
    EXPECT_EQ(Text(column, row, static_cast<int>(want.size())), want)
        << "row " << row << " from column " << column << "\n  is: " << RowUtf8(display_, row);
  }
  // Columns from..to of `row` are the whole of `utf8` followed by blanks.
  void ExpectOnlyText(int row, int from, int to, const std::vector<std::pair<int, std::string>>& texts) {
    // Start from blanks and lay the texts over them, so a stray character between two texts fails
    // the test. For columns 2 to 79 that is 78 blanks, and a text at column 23 goes to offset 21.
    std::string want(static_cast<std::size_t>(to - from + 1), ' ');
    for (const auto& [column, utf8] : texts) {
      const std::string bytes = Cp437(utf8);
      // Replacing as many bytes as are inserted keeps the later columns in place. A text running
      // past `to` makes `want` longer than what is read, so the comparison fails; a column before
      // `from` wraps to a huge offset and replace throws.
      want.replace(static_cast<std::size_t>(column - from), bytes.size(), bytes);
    }
    EXPECT_EQ(Text(from, row, to - from + 1), want) << "row " << row << "\n  is: " << RowUtf8(display_, row);
  }
  // The failure message adds the character found in the cell, because a wrong colour often comes
  // with a shifted text and the glyph shows which way it moved.
  void ExpectAttr(int column, int row, uint8_t attr) {
    EXPECT_EQ(At(column, row).attr, attr) << "column " << column << " row " << row << " '"
                                          << platform::Utf8Encode(platform::Cp437ToUnicode(At(column, row).ch))
                                          << "'";
  }
  // Both ends are included, and a range with `from` above `to` checks nothing.
  void ExpectAttrs(int from, int to, int row, uint8_t attr) {
    for (int x = from; x <= to; ++x) ExpectAttr(x, row, attr);
  }
  // The non-blank characters of the text at (column, row) are in `attr`.
  void ExpectInk(int column, int row, const std::string& utf8, uint8_t attr) {
    // The text is checked first so that the colours below are known to belong to the right
    // characters. Blanks are passed over, so their attributes, background included, need a check
    // of their own where they matter.
    ExpectText(column, row, utf8);
    const std::string bytes = Cp437(utf8);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      if (bytes[i] != ' ') ExpectAttr(column + static_cast<int>(i), row, attr);
    }
  }
  void ExpectGlyph(int column, int row, const char* utf8, uint8_t attr) {
    ExpectText(column, row, utf8);
    ExpectAttr(column, row, attr);
  }
  // The non-blank characters of an item "[K] text" from `column`: brackets,
  // key and text in their colours (and the blank after the bracket).
  void ExpectItem(int column, int row, const std::string& utf8, uint8_t bracket, uint8_t key, uint8_t text,
                  bool blank_in_bracket_colour) {
    // For "[H] Screen" at column 40 the brackets are columns 40 and 42, the key is 41, the blank
    // is 43 and the text starts at 44.
    ExpectText(column, row, utf8);
    ExpectAttr(column, row, bracket);
    ExpectAttr(column + 1, row, key);
    ExpectAttr(column + 2, row, bracket);
    // When the flag is false the blank's colour isn't checked here at all; the caller has to cover
    // it, as the MISCSCREEN test does with its final sweep over blanks.
    if (blank_in_bracket_colour) ExpectAttr(column + 3, row, bracket);
    const std::string bytes = Cp437(utf8);
    // Starting at 3 skips the bracketed key. An item that is just a key, such as "[4]", ends there
    // and the loop doesn't run.
    for (std::size_t i = 3; i < bytes.size(); ++i) {
      if (bytes[i] != ' ') ExpectAttr(column + static_cast<int>(i), row, text);
    }
  }
  // A label of the account screen: "[k]" brackets blue and key light blue,
  // a closing colon light cyan, every other character cyan.
  void ExpectLabelColours(int column, int row, const std::string& text) {
    // Only colours are checked here, so the text itself needs ExpectOnlyText. Indexing `text`
    // directly as columns works because the labels are plain ASCII. "[P]FP:" at column 64 gives
    // 0x01, 0x09, 0x01 for columns 64 to 66, 0x03 for 67 and 68, and 0x0B for 69.
    for (std::size_t i = 0; i < text.size(); ++i) {
      const int x = column + static_cast<int>(i);
      const char c = text[i];
      if (c == ' ') continue;
      // The closing bracket must sit exactly two places on, and the size test keeps that
      // look-ahead inside the text. Taking the three characters together also keeps a punctuation
      // key such as "(" or "*" from being judged as ordinary label text.
      if (c == '[' && i + 2 < text.size() && text[i + 2] == ']') {
        ExpectAttr(x, row, 0x01);
        ExpectAttr(x + 1, row, 0x09);
        ExpectAttr(x + 2, row, 0x01);
        // Together with the loop's own step this moves past the closing bracket.
        i += 2;
      } else if (c == ':') {
        ExpectAttr(x, row, 0x0B);
      } else {
        ExpectAttr(x, row, 0x03);
      }
    }
  }
};

// ---------------------------------------------------------------------------
// MAINSCREEN

const Placed kMainLabelRows[] = {
    {3, 1, "[1]Handle   :                                [F]AR       :"},
    {4, 1, "[2]Name     :                                [G]DAR      :"},
    {5, 1, "[3]Password :            [4]Callsign:        [H]SL       :"},
    {6, 1, "[5]Street   :                                [I]DSL      :"},
    {7, 1, "[6]City     :                                [J]Exemption:"},
    {8, 1, "[7]State    :            [8]Country :        [K]Restrict :"},
    {9, 1, "[9]Zip Code :            [D]:                [L]Ass Point:"},
    {10, 1, "[A]Voice Ph.:                                [M]Time Bank:"},
    {11, 1, "[B]Data Ph. :                                [N]Gold     :"},
    {12, 1, "[C]Birthdate:  -  -   Age:                   [O]Sex (M/F):"},
    {15, 9, "FirstOn   [Y]:           LastOn[Z]:           Last Mdm Speed:      bps"},
    {16, 9, "# Logons  [W]:           Logon ToD:           Files Uploaded:"},
    {17, 9, "Feedback Sent:           Msgs Post:           Upload Kb  [(]:"},
    {18, 9, "E-Mails Sent :           Net EMail:           Files D/L'ed  :"},
    {19, 9, "Games Played :           Posts ToD:           Download Kb[)]:"},
    {20, 9, "G-Files Read :           Mail ToD :           Mailbox St.[*]:"},
    {21, 9, "Language  [\\]:      (  ) ANSI? [#]:           Screen Size[0]:"},
    {22, 9, "P/C Ratio [.]:           U/D R.[,]:           WWIV RegNum[\"]:"},
};

// Plain ASCII, so string index plus one is the screen column; the colour test relies on that for
// its fixed column numbers. The keys that follow "A-Z," fill columns 18 to 48.
const char kMainPrompt[] = "KESTREL:(0-9,A-Z,[]{}()/%?!@^-+*.,#$|&:\";=\\_~`><):";

TEST_F(Images, MainScreenTextsCellByCell) {
  DisplayScreen(kMainScreen);
  ExpectOnlyText(1, 1, 80, {{1, "ACCOUNT NUMBER:"}, {64, "[P]FP:"}});
  ExpectOnlyText(2, 1, 80, {{12, "PERSONAL INFORMATION:"}, {51, "ACCOUNT INFORMATION:"}});
  for (const Placed& p : kMainLabelRows) {
    // From row 16 down, columns 1 to 7 belong to the logo box, which has its own test, so the
    // comparison starts at column 9. Row 15 lies above the box and is compared whole, with
    // "OTHER:" as a second text.
    if (p.row >= 16) {
      ExpectOnlyText(p.row, 9, 80, {{p.column, p.text}});
    } else if (p.row == 15) {
      ExpectOnlyText(p.row, 1, 80, {{2, "OTHER:"}, {p.column, p.text}});
    } else {
      ExpectOnlyText(p.row, 1, 80, {{p.column, p.text}});
    }
  }
  // The 55 blocks from column 14 end at 68 and the 8 from column 72 end at 79. Comparing the whole
  // row also requires columns 69 to 71 and column 80 to be blank.
  std::string blocks55;
  for (int i = 0; i < 55; ++i) blocks55 += "█";
  std::string blocks8;
  for (int i = 0; i < 8; ++i) blocks8 += "█";
  ExpectOnlyText(13, 1, 80, {{1, "[E]User Note:"}, {14, blocks55}, {72, blocks8}});
  std::string line;
  // One short of the screen width: column 80 of row 14 must stay blank.
  for (int i = 0; i < 79; ++i) line += "─";
  ExpectOnlyText(14, 1, 80, {{1, line}});
  ExpectOnlyText(23, 1, 80, {});
  ExpectOnlyText(24, 1, 80, {});
  // Checks the expected literal, not the screen. A dropped escape or character would shift the
  // columns after it, and stopping here gives a clearer failure than a mismatched row.
  ASSERT_EQ(std::string(kMainPrompt).size(), 50u);
  ExpectOnlyText(25, 1, 80, {{1, kMainPrompt}});
}

TEST_F(Images, MainScreenLabelColours) {
  DisplayScreen(kMainScreen);
  // The heading colours are given word by word, leaving out the blank between words: ACCOUNT is 1
  // to 7, NUMBER is 9 to 14, and column 8 is not checked.
  ExpectAttrs(1, 7, 1, 0x02);  // ACCOUNT
  ExpectAttrs(9, 14, 1, 0x02);  // NUMBER
  ExpectAttr(15, 1, 0x0A);
  ExpectLabelColours(64, 1, "[P]FP:");
  ExpectAttrs(12, 19, 2, 0x06);   // PERSONAL
  ExpectAttrs(21, 31, 2, 0x06);   // INFORMATION
  ExpectAttr(32, 2, 0x0E);
  ExpectAttrs(51, 57, 2, 0x06);   // ACCOUNT
  ExpectAttrs(59, 69, 2, 0x06);   // INFORMATION
  ExpectAttr(70, 2, 0x0E);
  ExpectAttrs(2, 6, 15, 0x06);    // OTHER
  ExpectAttr(7, 15, 0x0E);
  for (const Placed& p : kMainLabelRows) {
    // A copy, because the characters with special colours are blanked out below while the shared
    // table must stay intact for the text test.
    std::string text = p.text;
    if (p.row == 12) {
      // The birthdate's dashes are light cyan.
      ExpectAttr(16, 12, 0x0B);
      ExpectAttr(19, 12, 0x0B);
      // ExpectLabelColours would expect cyan for these dashes, so they are checked above and then
      // blanked to make it skip them. The row starts at column 1, so columns 16 and 19 are indexes
      // 15 and 18.
      text[15] = text[18] = ' ';
    }
    if (p.row == 21) {
      // The parentheses of the language count are dark grey.
      ExpectAttr(29, 21, 0x08);
      ExpectAttr(32, 21, 0x08);
      // This row starts at column 9, so columns 29 and 32 are indexes 20 and 23.
      text[29 - 9] = text[32 - 9] = ' ';
    }
    ExpectLabelColours(p.column, p.row, text);
  }
  ExpectLabelColours(1, 13, "[E]User Note:");
}

TEST_F(Images, MainScreenNoteBlocksLineAndPrompt) {
  DisplayScreen(kMainScreen);
  // Foreground and background are both black, so the blocks can't be seen although their
  // characters are in the cells. The attribute is therefore the only thing that keeps them hidden,
  // and a change to it would show solid bars.
  ExpectAttrs(14, 68, 13, 0x00);
  ExpectAttrs(72, 79, 13, 0x00);
  ExpectAttrs(1, 79, 14, 0x08);
  // The prompt: KESTREL, "(" and the separators of 0-9,A-Z, cyan; the colons
  // of columns 8 and 50 light cyan; the closing ")" cyan; the keys light blue.
  ExpectAttrs(1, 7, 25, 0x03);
  ExpectAttr(8, 25, 0x0B);
  ExpectAttr(9, 25, 0x03);
  // Columns 10 to 17 spell "0-9,A-Z,", so range ends and separators alternate.
  const uint8_t keys_0_9_a_z[] = {0x09, 0x03, 0x09, 0x03, 0x09, 0x03, 0x09, 0x03};
  for (int i = 0; i < 8; ++i) ExpectAttr(10 + i, 25, keys_0_9_a_z[i]);
  // Here "-", ",", ":" and the parentheses are keys themselves and so take the key colour, unlike
  // the same characters earlier in the prompt.
  ExpectAttrs(18, 48, 25, 0x09);
  ExpectAttr(49, 25, 0x03);
  ExpectAttr(50, 25, 0x0B);
}

TEST_F(Images, MainScreenLogoBox) {
  DisplayScreen(kMainScreen);
  ExpectGlyph(1, 19, "├", 0x08);
  ExpectGlyph(7, 19, "┤", 0x08);
  ExpectText(2, 19, "4.24!");
  ExpectAttrs(2, 6, 19, 0x07);
  // The box covers columns 1 to 7 and rows 16 to 22, with row 19 as a labelled divider between its
  // two halves. These two rows are its top and bottom edges.
  for (int row : {16, 22}) {
    for (int x = 2; x <= 6; ++x) ExpectGlyph(x, row, "─", 0x08);
  }
  ExpectGlyph(1, 16, "┌", 0x08);
  ExpectGlyph(7, 16, "┐", 0x08);
  ExpectGlyph(1, 22, "└", 0x08);
  ExpectGlyph(7, 22, "┘", 0x08);
  for (int row : {17, 18, 20, 21}) {
    ExpectGlyph(1, row, "│", 0x08);
    ExpectGlyph(7, row, "│", 0x08);
  }
  const std::pair<int, std::string> red[] = {{20, "VER"}, {21, "2.3"}};
  for (const auto& [row, word] : red) {
    // The word is searched for within the five inner cells, so its exact position is left open.
    // Offset `at` is column 2 + at, and three letters end at 4 + at: found at offset 1, the word
    // covers columns 3 to 5.
    const std::string inside = Text(2, row, 5);
    const std::size_t at = inside.find(word);
    // Must stop the test here, since npos would turn into a meaningless column below.
    ASSERT_NE(at, std::string::npos) << "row " << row << ": " << inside;
    ExpectAttrs(2 + static_cast<int>(at), 4 + static_cast<int>(at), row, 0x04);
  }
}

TEST_F(Images, MainScreenHasNoBackgroundColourAnywhere) {
  DisplayScreen(kMainScreen);
  for (int row = 1; row <= 25; ++row) {
    for (int x = 1; x <= 80; ++x) {
      // The mask keeps the upper four bits, which hold the background and the blink or
      // bright-background bit. Blanks are included, since a background shows even where there is
      // no character.
      EXPECT_EQ(At(x, row).attr & 0xF0, 0) << "column " << x << " row " << row;
    }
  }
}

// ---------------------------------------------------------------------------
// CONFIGSCREEN

// The glyph of a frame cell of a double-line frame around the whole screen
// with full-width lines on `lines` and a vertical line in column `split`
// from the first of `lines` down to the last; "" for a cell inside.
std::string DoubleFrameGlyph(int x, int row, const std::set<int>& lines, int split, const char* top_junction,
                             const char* cross, const char* bottom_junction) {
  // A set is ordered, so its ends are the topmost and lowest line. It must not be empty, because
  // both iterators are dereferenced. For {4, 21, 23} this gives 4 and 23.
  const int first = *lines.begin();
  const int last = *lines.rbegin();
  // The outer rows are settled first, so the column tests further down needn't deal with corners.
  if (row == 1) return x == 1 ? "╔" : x == 80 ? "╗" : "═";
  if (row == 25) return x == 1 ? "╚" : x == 80 ? "╝" : "═";
  if (lines.count(row) != 0) {
    if (x == 1) return "╠";
    if (x == 80) return "╣";
    if (x == split) return row == first ? top_junction : row == last ? bottom_junction : cross;
    return "═";
  }
  if (x == 1 || x == 80) return "║";
  // The bounds are strict, so the split appears in rows 5 to 20 and 22 but not in the title rows 2
  // and 3 or in row 24.
  if (x == split && row > first && row < last) return "║";
  return "";
}

TEST_F(Images, ConfigScreenFrameAndJunctions) {
  DisplayScreen(kConfigScreen);
  for (int row = 1; row <= 25; ++row) {
    for (int x = 1; x <= 80; ++x) {
      const std::string glyph = DoubleFrameGlyph(x, row, {4, 21, 23}, 39, "╦", "╬", "╩");
      // An empty glyph marks an inner cell, whose content the next test checks.
      if (!glyph.empty()) ExpectGlyph(x, row, glyph.c_str(), 0x05);
    }
  }
}

const Placed kConfigItems[] = {
    {5, 40, "[H] Screen characters for reset account"},
    {7, 2, "[B] Use ###-###-#### for phone search"},
    {7, 40, "[I] Extended lines for reset account"},
    {9, 2, "[C] QVR-029*.MOD (B/D checking)"},
    {9, 40, "[J] ANSI editor for reset account"},
    {11, 2, "[D] QVR-055*.MOD (SysOp Chat)"},
    {11, 40, "[K] Purge accounts cutoff (days-old)"},
    {13, 2, "[E] ListPlus"},
    {13, 40, "[L] Expanded computer types"},
    {15, 2, "[F] USER_REGISTRATION=YES in WWIV.INI"},
    {15, 40, "[M] Search accounts - found sound"},
    {17, 2, "[G] Screen lines for reset accounts"},
    {17, 40, "[N] Text editor for E-Mail"},
    {19, 2, "[1] Clear screen between posts"},
    {19, 40, "[2] QVR-065*.MOD (QWK at logon)"},
};

TEST_F(Images, ConfigScreenTextsAndColours) {
  DisplayScreen(kConfigScreen);
  // The sharp s is two bytes in UTF-8 but one CP437 cell, so the title is one column shorter than
  // its source string. The range 2 to 79 leaves out the frame's sides.
  ExpectOnlyText(2, 2, 79, {{23, "Kestrel2 10ß06 Configuration Editor"}});
  ExpectInk(23, 2, "Kestrel2 10ß06 Configuration Editor", 0x0E);
  ExpectOnlyText(3, 2, 79, {{26, "KST.INI revision number 0515"}});
  ExpectInk(26, 3, "KST.INI revision number 0515", 0x0E);
  // The flag is true: on this screen the blank after a bracket has the bracket's colour, which the
  // sweep over blanks below has to allow for.
  for (const Placed& p : kConfigItems) ExpectItem(p.column, p.row, p.text, 0x03, 0x0B, 0x02, true);
  for (int row = 5; row <= 19; row += 2) {
    std::vector<std::pair<int, std::string>> left, right;
    for (const Placed& p : kConfigItems) {
      // Items are sorted into halves by their start column. A half without an item, like the left
      // of row 5, stays empty and must therefore be entirely blank. Column 39 is left out of both
      // ranges because the frame's split runs there.
      if (p.row == row) (p.column == 2 ? left : right).emplace_back(p.column, p.text);
    }
    ExpectOnlyText(row, 2, 38, left);
    ExpectOnlyText(row, 40, 79, right);
  }
  for (int row = 6; row <= 20; row += 2) {
    ExpectOnlyText(row, 2, 38, {});
    ExpectOnlyText(row, 40, 79, {});
  }
  ExpectItem(2, 22, "[Q] Quit making changes.", 0x04, 0x0C, 0x0E, false);
  ExpectItem(40, 22, "[*] Reset defaults", 0x04, 0x0C, 0x0E, false);
  std::string blocks;
  for (int i = 0; i < 77; ++i) blocks += "█";
  ExpectText(3, 24, blocks);
  // Black on black again, so this bar of 77 blocks in columns 3 to 79 is present but not visible.
  ExpectAttrs(3, 79, 24, 0x00);
  // The other blanks inside the frame are blue on black.
  std::set<std::pair<int, int>> after_brackets;
  // These cells were already required to be 0x03 by ExpectItem. The item at column 40 of row 5,
  // for example, excludes column 43 of that row.
  for (const Placed& p : kConfigItems) after_brackets.emplace(p.column + 3, p.row);
  for (int row = 2; row <= 23; ++row) {
    for (int x = 2; x <= 79; ++x) {
      if (At(x, row).ch == ' ' && after_brackets.count({x, row}) == 0) ExpectAttr(x, row, 0x01);
    }
  }
  // Row 24 is outside the sweep above; apart from the frame and the blocks, this is its one
  // remaining cell.
  ExpectAttr(2, 24, 0x01);
}

// ---------------------------------------------------------------------------
// MISCSCREEN

std::string MiscFrameGlyph(int x, int row) {
  // The frame is double, but two inner boxes hang in it whose top edge and divider are single
  // lines. Each divider starts at a single line (row 5 or 12) and ends on a double one (row 10 or
  // 20), hence the mixed junctions. Column 40 has no divider elsewhere, so the headings and the
  // quit line can run across it.
  if (row == 1) return x == 1 ? "╔" : x == 80 ? "╗" : "═";
  if (row == 25) return x == 1 ? "╚" : x == 80 ? "╝" : "═";
  if (row == 3 || row == 10 || row == 20 || row == 22) {
    if (x == 1) return "╠";
    if (x == 80) return "╣";
    if (x == 40 && (row == 10 || row == 20)) return "╧";
    return "═";
  }
  if (row == 5 || row == 12) {
    if (x == 1) return "╟";
    if (x == 80) return "╢";
    if (x == 40) return "┬";
    return "─";
  }
  if (x == 1 || x == 80) return "║";
  if (x == 40 && ((row >= 6 && row <= 9) || (row >= 13 && row <= 19))) return "│";
  return "";
}

TEST_F(Images, MiscScreenFrameSeparatorsAndJunctions) {
  DisplayScreen(kMiscScreen);
  for (int row = 1; row <= 25; ++row) {
    for (int x = 1; x <= 80; ++x) {
      const std::string glyph = MiscFrameGlyph(x, row);
      if (!glyph.empty()) ExpectGlyph(x, row, glyph.c_str(), 0x04);
    }
  }
}

TEST_F(Images, MiscScreenTogglesBoxesAndColours) {
  DisplayScreen(kMiscScreen);
  ExpectOnlyText(4, 2, 79, {{34, "USER TOGGLES:"}});
  ExpectAttrs(34, 37, 4, 0x02);
  ExpectAttrs(39, 45, 4, 0x02);
  ExpectAttr(46, 4, 0x0A);
  const Placed user[] = {
      {6, 3, "[1] Screen Pause"},       {6, 41, "[5] Inter-instance messaging"},
      {7, 3, "[2] Expert"},             {7, 41, "[6] ListPlus file tagging"},
      {8, 3, "[3] N-Scan after new message scan"}, {8, 41, "[7] Clear screen between messages"},
      {9, 3, "[4]"},                    {9, 41, "[8] SSM's waiting for this user"},
  };
  // The flag is false because blanks on this screen keep the general 0x01, which the sweep at the
  // end of the test checks.
  for (const Placed& p : user) ExpectItem(p.column, p.row, p.text, 0x02, 0x0A, 0x03, false);
  for (int row = 6; row <= 9; ++row) {
    // Both lists start with the answer box and then gain the row's label. The order doesn't
    // matter, since the texts are placed by column and don't overlap.
    std::vector<std::pair<int, std::string>> left = {{37, "( )"}}, right = {{77, "( )"}};
    for (const Placed& p : user) {
      if (p.row == row) (p.column == 3 ? left : right).emplace_back(p.column, p.text);
    }
    ExpectOnlyText(row, 2, 39, left);
    ExpectOnlyText(row, 41, 79, right);
    // These are the parentheses of "( )"; the blank between them, in column 38 or 78, falls to the
    // sweep.
    for (int x : {37, 39, 77, 79}) ExpectAttr(x, row, 0x02);
  }

  ExpectOnlyText(11, 2, 79, {{34, "QWK SETTINGS:"}});
  ExpectAttrs(34, 36, 11, 0x05);
  ExpectAttrs(38, 45, 11, 0x05);
  ExpectAttr(46, 11, 0x0D);
  const Placed qwk[] = {
      {13, 3, "[A] Include E-Mail in QWK"},        {13, 42, "[H] Include system bulletin"},
      {14, 3, "[B] Delete E-Mail after download"}, {14, 42, "[I] Include new files listing"},
      {15, 3, "[C] Mark downloaded msgs as read"}, {15, 42, "[J] Remove routing information"},
      {16, 3, "[D] Remove WWIV heart codes"},      {16, 42, "[K] QWK at logon (QVR-065*.MOD)"},
      {17, 3, "[E] Convert WWIV to ANSI color"},   {17, 42, "[L] Default transfer protocol"},
      {18, 3, "[F] Default archiver"},
      {19, 3, "[G] Max. messages per QWK"},        {19, 42, "[M] Max. messages per subboard"},
  };
  for (const Placed& p : qwk) ExpectItem(p.column, p.row, p.text, 0x05, 0x0D, 0x07, false);
  // The boxes, by row: left part (columns 2-39) and right part (41-79).
  const std::vector<std::pair<int, std::string>> boxes_left[] = {
      {{37, "( )"}}, {{37, "( )"}}, {{37, "( )"}}, {{37, "( )"}}, {{37, "( )"}}, {{35, "(   )"}},
      {{32, "(      )"}}};
  // Both tables hold one entry per row from 13 to 19. The right side is uneven: row 17 has a label
  // but no box, and row 18 has a wide box from column 46 to 79 but no label.
  const std::vector<std::pair<int, std::string>> boxes_right[] = {
      {{77, "( )"}}, {{77, "( )"}}, {{77, "( )"}}, {{77, "( )"}}, {},
      {{46, "(                                )"}}, {{75, "(   )"}}};
  for (int row = 13; row <= 19; ++row) {
    // `auto` copies the entry, so adding labels leaves the constant table unchanged.
    auto left = boxes_left[row - 13];
    auto right = boxes_right[row - 13];
    for (const Placed& p : qwk) {
      if (p.row == row) (p.column == 3 ? left : right).emplace_back(p.column, p.text);
    }
    ExpectOnlyText(row, 2, 39, left);
    ExpectOnlyText(row, 41, 79, right);
  }
  for (int row = 13; row <= 16; ++row) {
    for (int x : {37, 39, 77, 79}) ExpectAttr(x, row, 0x05);
  }
  // From here the boxes differ in width, so their parentheses are listed row by row. A box "(
  // )" at column 32, for example, closes at 39.
  for (int x : {37, 39}) ExpectAttr(x, 17, 0x05);
  for (int x : {35, 39, 46, 79}) ExpectAttr(x, 18, 0x05);
  for (int x : {32, 39, 75, 79}) ExpectAttr(x, 19, 0x05);

  ExpectOnlyText(21, 2, 79, {{32, "[Q] QUIT TO MAIN"}});
  ExpectItem(32, 21, "[Q] QUIT TO MAIN", 0x01, 0x09, 0x06, false);
  for (int row : {2, 23, 24}) ExpectOnlyText(row, 2, 79, {});
  for (int row = 2; row <= 24; ++row) {
    for (int x = 2; x <= 79; ++x) {
      // Covers blanks inside the answer boxes and after brackets as well, which the checks above
      // leave open.
      if (At(x, row).ch == ' ') ExpectAttr(x, row, 0x01);
    }
  }
}

// ---------------------------------------------------------------------------
// HELPSCREEN

const Placed kHelpRows[] = {
    {4, 1, "Q (ESC) - Quit the program           │ CTRL-T - Enter QWK/toggles submenu"},
    {5, 4, "R    - WWIV's registration        │ CTRL-N - Make account items \"new\""},
    {6, 4, "S    - Swap two accounts          │ CTRL-D - Drop to DOS"},
    {7, 4, "T    - Auto-validate current acct.│   |    - Print all/one account(s) to file"},
    {8, 4, "U    - Jump to acct. by name/numb.│   ;    - Send E-Mail or SSM to user"},
    {9, 4, "V    - Reset accts to defined vals│   /    - Enter account searching submenu"},
    {10, 4, "X    - Weed out old user per vals.│   =    - Reset (recreate) NAMES.LST"},
    {11, 4, "{    - Jump back 10 accounts      │   _    - Edit current user's macros"},
    {12, 4, "}    - Jump forward 10 accounts   │   <    - Zero all users' computer field"},
    {13, 4, "!    - Delete current account     │   >    - Activate SysOp Chat (QVR-055)"},
    {14, 4, "@    - Undelete current account   │   `    - Toggle current/all user conf."},
    {15, 4, "-    - Go to #1 account           │   ~    - Zero all users callsign/BU pass."},
    {16, 4, "+    - Go to \"middle\" account     │   $    - Generate listing of top users"},
    {17, 4, "&    - Enter configuration editor │   ^    - Activate B/D checking (QVR-029)"},
    {18, 4, ":    - Compare users for dupe info│   [    - Jump back 1 account"},
    {19, 4, "]    - Jump forward 1 account     │   BS   - Read the documentation online"},
    {20, 1, "CTRL-P  - Change transfer protocol   │ CTRL-Z - Change files downloaded"},
    {21, 1, "CTRL-Y  - Change files uploaded      │   %    - Zero-out various data field(s)."},
};

TEST_F(Images, HelpScreenTextsLinesAndColours) {
  DisplayScreen(kHelpScreen);
  ExpectOnlyText(1, 1, 80, {{31, "Kestrel2 Help Screen"}});
  ExpectInk(31, 1, "Kestrel2 Help Screen", 0x1A);
  ExpectOnlyText(2, 1, 80, {{15, "(Help for commands not readily seen on main screen.)"}});
  ExpectInk(15, 2, "(Help for commands not readily seen on main screen.)", 0x1B);
  for (int row : {3, 22}) {
    // The divider between the two help columns is at 38, so it opens downwards in row 3 and
    // upwards in row 22.
    for (int x = 1; x <= 80; ++x) ExpectGlyph(x, row, x == 38 ? (row == 3 ? "┬" : "┴") : "─", 0x18);
  }
  for (const Placed& p : kHelpRows) {
    ExpectOnlyText(p.row, 1, 80, {{p.column, p.text}});
    ExpectGlyph(38, p.row, "│", 0x18);
    // Each half is "key - description": key light red, the dash and the
    // blank after it yellow, the description light magenta.
    const std::string row = Text(1, p.row, 80);
    // The halves are the cells on either side of the divider, 37 and 42 columns wide. The row was
    // read as CP437, so string offsets match columns.
    for (const auto& [from, to] : {std::pair{1, 37}, std::pair{39, 80}}) {
      const std::string half = row.substr(static_cast<std::size_t>(from - 1), static_cast<std::size_t>(to - from + 1));
      // The search starts after the key's first character because a key can itself be a dash. In
      // the row for "-", the key is at offset 3 and a search from the start would find " - " at 2;
      // starting at 4 finds the separator at 7, so columns 9 and 10 must be yellow. The dash in
      // "CTRL-T" has no blanks around it and doesn't match.
      const std::size_t dash = half.find(" - ", half.find_first_not_of(' ') + 1);
      ASSERT_NE(dash, std::string::npos) << "row " << p.row;
      for (std::size_t i = 0; i < half.size(); ++i) {
        const int x = from + static_cast<int>(i);
        if (i == dash + 1 || i == dash + 2) {
          ExpectAttr(x, p.row, 0x1E);
        } else if (half[i] != ' ') {
          ExpectAttr(x, p.row, i < dash ? 0x1C : 0x1D);
        }
      }
    }
  }
  for (int row = 23; row <= 25; ++row) {
    ExpectOnlyText(row, 1, 80, {});
    // The background is visible on empty rows, so the attribute is checked in all 80 columns
    // although there is no text.
    ExpectAttrs(1, 80, row, 0x17);
  }
}

// ---------------------------------------------------------------------------
// ERRORSCREEN

TEST_F(Images, ErrorScreenLettersAndTheirCells) {
  DisplayScreen(kErrorScreen);
  const Placed rows[] = {
      {7, 10, "┌─────────┐ ┌──────────┐ ┌──────────┐ ┌─────────┐ ┌──────────┐"},
      {8, 10, "└┐  ┌───┐ │ └┐  ┌───┐  │ └┐  ┌───┐  │ │  ┌───┐  │ └┐  ┌───┐  │"},
      {9, 11, "│  │   └─┘  │  │   │  │  │  │   │  │ │  │   │  │  │  │   │  │"},
      {10, 11, "│  └──┐     │  └───┘  │  │  └───┘  │ │  │   │  │  │  └───┘  │"},
      {11, 11, "│  ┌──┘     │  ┌┐  ┌──┘  │  ┌┐  ┌──┘ │  │   │  │  │  ┌┐  ┌──┘"},
      {12, 11, "│  │   ┌─┐  │  │└┐ └┐    │  │└┐ └┐   │  │   │  │  │  │└┐ └┐"},
      {13, 10, "┌┘  └───┘ │ ┌┘  └┐└┐ └─┐ ┌┘  └┐└┐ └─┐ │  └───┘  │ ┌┘  └┐└┐ └─┐"},
      {14, 10, "└─────────┘ └────┘ └───┘ └────┘ └───┘ └─────────┘ └────┘ └───┘"},
  };
  for (int row = 1; row <= 25; ++row) {
    // Stays empty for rows above and below the letters, which then have to be blank across the
    // full width.
    std::vector<std::pair<int, std::string>> texts;
    for (const Placed& p : rows) {
      if (p.row == row) texts.emplace_back(p.column, p.text);
    }
    ExpectOnlyText(row, 1, 80, texts);
  }
  const std::vector<std::pair<int, int>> full = {{10, 20}, {22, 33}, {35, 46}, {48, 58}, {60, 71}};
  // Column ranges of the coloured letter strokes, indexed by row minus 7. They include the blanks
  // inside a stroke but leave out holes and gaps: in row 9 the first letter covers 11 to 14 and 18
  // to 20, with 15 to 17 open. They need to be kept in step with `rows` above.
  const std::vector<std::pair<int, int>> bodies[] = {
      /* 7 */ full,
      /* 8 */ full,
      /* 9 */ {{11, 14}, {18, 20}, {23, 26}, {30, 33}, {36, 39}, {43, 46}, {48, 51}, {55, 58}, {61, 64}, {68, 71}},
      /* 10 */ {{11, 17}, {23, 33}, {36, 46}, {48, 51}, {55, 58}, {61, 71}},
      /* 11 */ {{11, 17}, {23, 33}, {36, 46}, {48, 51}, {55, 58}, {61, 71}},
      /* 12 */ {{11, 14}, {18, 20}, {23, 31}, {36, 44}, {48, 51}, {55, 58}, {61, 69}},
      /* 13 */ full,
      /* 14 */ {{10, 20}, {22, 27}, {29, 33}, {35, 40}, {42, 46}, {48, 58}, {60, 65}, {67, 71}},
  };
  for (int row = 1; row <= 25; ++row) {
    for (int x = 1; x <= 80; ++x) {
      bool body = false;
      if (row >= 7 && row <= 14) {
        for (const auto& [from, to] : bodies[row - 7]) body = body || (x >= from && x <= to);
      }
      if (body) {
        ExpectAttr(x, row, 0x4E);
      } else {
        EXPECT_EQ(At(x, row).ch, ' ') << "column " << x << " row " << row;
        // The foreground is left open here, since it can't be seen on a blank; a coloured
        // background would show.
        EXPECT_EQ(At(x, row).attr & 0xF0, 0) << "column " << x << " row " << row;
      }
    }
  }
}

// ---------------------------------------------------------------------------
// DisplayScreen

TEST_F(Images, EachNumberShowsItsImageWhole) {
  // The numbers are written out rather than named, which ties each number to its image. There is
  // no 5; the last test treats it as unknown.
  const std::pair<uint8_t, const ScreenImage*> screens[] = {
      {1, &MAINSCREEN}, {2, &HELPSCREEN}, {3, &CONFIGSCREEN}, {4, &MISCSCREEN}, {6, &ERRORSCREEN}};
  for (const auto& [number, image] : screens) {
    // Leftovers of an earlier screen everywhere.
    for (int row = 1; row <= 25; ++row) crlt(0x4F, 1, row, "%s", std::string(80, '#'));
    DisplayScreen(number);
    for (int i = 0; i < platform::kScreenCells; ++i) {
      const platform::Cell cell = display_.cells()[static_cast<std::size_t>(i)];
      // An image stores two bytes per cell, character first and then attribute, so cell 80 is
      // bytes 160 and 161. ASSERT ends the test at the first difference, as a wrong image would
      // otherwise report nearly every cell.
      ASSERT_EQ(cell.ch, (*image)[static_cast<std::size_t>(2 * i)]) << "screen " << int{number} << " cell " << i;
      ASSERT_EQ(cell.attr, (*image)[static_cast<std::size_t>(2 * i + 1)]) << "screen " << int{number} << " cell " << i;
    }
  }
}

TEST_F(Images, ShowingTheMainScreenTwiceGivesTheSameScreen) {
  DisplayScreen(kMainScreen);
  const platform::ScreenCells first = display_.Save();
  // Padded to 30 characters, this overwrites columns 14 to 43 of row 3, as filled-in data would.
  // The second drawing has to remove it, in characters and colours, to equal the saved copy.
  crlt(0x02, 14, 3, "%-30s", "SOME HANDLE");
  DisplayScreen(kMainScreen);
  EXPECT_EQ(display_.Save(), first);
}

TEST_F(Images, AnUnknownNumberLeavesAClearedScreen) {
  // Taken from both sides of the known numbers, from the gap at 5 and from the top of the uint8_t
  // range.
  for (uint8_t number : {0, 5, 7, 255}) {
    // Drawn first so that there is something to clear; otherwise a call that did nothing could
    // pass on a blank display.
    DisplayScreen(kMainScreen);
    DisplayScreen(number);
    for (int i = 0; i < platform::kScreenCells; ++i) {
      // Only the characters are compared, so the colour left by clearing is not fixed by this
      // test.
      ASSERT_EQ(display_.cells()[static_cast<std::size_t>(i)].ch, ' ') << int{number};
    }
  }
}

}  // namespace
