// SPDX-License-Identifier: Apache-2.0
// The input widgets (GetKey, ChooseValue, Input, PopWindow, ListMacro,
// LineEdit, Cover_Up, ArDarRestrict) and the progress marks, driven by
// scripted keys on the headless screen with a catalogue of known texts.
#include <gtest/gtest.h>

#include "build_paths.h"

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "data_fixture.h"
#include "key_bytes.h"
#include "kstr_mne.h"
#include "kstr_prt.h"
#include "kstr_rw.h"
#include "kstr_txt.h"
#include "kstr_wwv.h"
#include "screen_helpers.h"

namespace {

using kst_test::CellAt;
using kst_test::TextAt;
using platform::Cell;

using kst_test::kScanDel;
using kst_test::kScanDown;
using kst_test::kScanEnd;
using kst_test::kScanF1;
using kst_test::kScanHome;
using kst_test::kScanIns;
using kst_test::kScanLeft;
using kst_test::kScanRight;
using kst_test::kScanUp;
constexpr char kShade = '\xB1';

// Records the screen each time a key is read, so a test can see what a
// widget showed while it waited.
class WatchingKeyboard final : public platform::Keyboard {
 public:
  WatchingKeyboard(platform::Keyboard& keys, platform::Display& display) : keys_(keys), display_(display) {}
  int ReadByte() override {
    screens.push_back(display_.Save());
    cursor_x.push_back(display_.CursorX());
    return keys_.ReadByte();
  }
  bool KeyWaiting() override { return keys_.KeyWaiting(); }
  std::vector<platform::ScreenCells> screens;
  std::vector<int> cursor_x;

 private:
  platform::Keyboard& keys_;
  platform::Display& display_;
};

class WidgetTest : public kst_test::DataTest {
 protected:
  void SetUp() override {
    DataTest::SetUp();
    std::map<int, std::string> texts = kst_test::DataTexts();
    texts[380] = "(few)";
    texts[420] = "\x03" "kInsert";
    // Eight characters at most: a ninth would fill the last cell of the
    // screen, and console output there scrolls the screen.
    texts[421] = "\x03" "kOverwr.";
    texts[422] = "Cannot find %s";
    texts[423] = "Cannot read %s";
    texts[424] = "\x03" "nSave macro? ";
    kst_test::WriteFile(Path("KESTREL2.DAT"), kst_test::CatalogueBytes(texts, 595));
  }

  Cell At(int column, int row) const { return CellAt(display_, column, row); }
  std::string Text(int column, int row, int length) const { return TextAt(display_, column, row, length); }

  // Runs Input at (column, row) with the keys queued so far.
  uint8_t RunInput(int column, int row, std::string_view initial, uint8_t maxlen, int low = 0,
                   std::string_view file = "") {
    display_.GotoXY(column - 1, row - 1);
    return Input(result_, initial, maxlen, low, kInputColor, file);
  }

  std::string result_;
};

// ---------------------------------------------------------------------------
// GetKey

TEST_F(WidgetTest, GetKeyFoldsKeysIntoSingleCodes) {
  struct Case {
    std::vector<int> bytes;
    int code;
  };
  const Case cases[] = {
      {{'a'}, 65},        {{'A'}, 65},        {{'7'}, '7'},       {{8}, 136},         {{9}, 137},
      {{13}, 13},         {{27}, 27},         {{1}, 1},           {{26}, 26},         {{0, 0x3B}, 187},
      {{0, 0x44}, 196},   {{0, 0x47}, 199},   {{0, 0x48}, 200},   {{0, 0x49}, 201},   {{0, 0x4B}, 203},
      {{0, 0x4D}, 205},   {{0, 0x4F}, 207},   {{0, 0x50}, 208},   {{0, 0x51}, 209},   {{0, 0x52}, 210},
      {{0, 0x53}, 211},   {{0, 0x85}, 133},   {{0, 0x86}, 134},   {{0xE4}, 0xE4},
      // Extended keys no fold names come back as a code no command has,
      // whatever character their scan code equals: Alt-X (the minus key),
      // Alt-N and Alt-M ('1', '2'), Alt-L ('&'), Shift-F1 ('T'), Shift-F3
      // ('V'), Shift-F5 ('X'), Shift-F10 (']'), Ctrl-F1, Alt-F1, Shift-F11,
      // keypad 5, Shift-Tab, Ctrl-Space.
      {{0, 0x2D}, kKeyNone}, {{0, 0x31}, kKeyNone}, {{0, 0x32}, kKeyNone}, {{0, 0x26}, kKeyNone},
      {{0, 0x54}, kKeyNone}, {{0, 0x56}, kKeyNone}, {{0, 0x58}, kKeyNone}, {{0, 0x5D}, kKeyNone},
      {{0, 0x5E}, kKeyNone}, {{0, 0x68}, kKeyNone}, {{0, 0x87}, kKeyNone}, {{0, 0x4C}, kKeyNone},
      {{0, 0x0F}, kKeyNone}, {{0, 0x03}, kKeyNone},
  };
  for (const Case& c : cases) {
    for (int b : c.bytes) keys_.Byte(b);
    EXPECT_EQ(GetKey(0, 0x07, 1, 1), c.code) << c.bytes.back();
  }
  EXPECT_EQ(Text(1, 1, 3), "   ");  // nothing echoed without Echo
}

TEST_F(WidgetTest, GetKeyEchoesCodesBelow128Only) {
  keys_.Type("q");
  EXPECT_EQ(GetKey(1, 0x8C, 52, 25), 'Q');
  EXPECT_EQ(At(52, 25), (Cell{'Q', 0x8C}));
  keys_.Extended(kScanF1);
  EXPECT_EQ(GetKey(1, 0x8C, 53, 25), 187);
  EXPECT_EQ(At(53, 25).ch, ' ');
  keys_.Extended(0x2D);  // Alt-X has no code of its own: nothing is shown
  EXPECT_EQ(GetKey(1, 0x8C, 54, 25), kKeyNone);
  EXPECT_EQ(At(54, 25).ch, ' ');
}

// ---------------------------------------------------------------------------
// Cover_Up and ArDarRestrict

// ---------------------------------------------------------------------------
// ChooseValue

TEST_F(WidgetTest, ChooseValueWalksTheRingAndEndsAsItsCallerSays) {
  constexpr ValueChoice kKeep{.first = -1, .last = 3};
  constexpr ValueChoice kStoreOnQuit{.first = 0, .last = 3, .up_down_to_the_ends = true, .quit_stores = true};
  struct Case {
    const char* what;
    ValueChoice choice;
    int start;
    std::vector<int> bytes;
    std::optional<int> result;
    std::vector<int> shown;
  };
  const Case cases[] = {
      {"] and Right wrap past the last", kKeep, 2, {']', 0, kScanRight, 13}, -1, {2, 3, -1}},
      {"[ and Left wrap before the first", kKeep, 0, {'[', 0, kScanLeft, '[', 13}, 2, {0, -1, 3, 2}},
      {"ESC keeps the stored value", kKeep, 1, {']', 27}, std::nullopt, {1, 2}},
      {"Q keeps it too", kKeep, 1, {'q'}, std::nullopt, {1}},
      {"Up and Down do nothing unless asked", kKeep, 1, {0, kScanUp, 0, kScanDown, 13}, 1, {1, 1, 1}},
      {"Up shows the last, Down the first", kStoreOnQuit, 1, {0, kScanUp, 0, kScanDown, 13}, 0, {1, 3, 0}},
      {"ESC stores the value shown", kStoreOnQuit, 1, {']', 27}, 2, {1, 2}},
      {"Q stores it too", kStoreOnQuit, 3, {']', 'Q'}, 0, {3, 0}},
      {"a start past the last goes round to the first", kStoreOnQuit, 9, {']', 13}, 0, {9, 0}},
      {"other keys only show the value again", kKeep, 0, {'X', 13}, 0, {0, 0}},
  };
  for (const Case& c : cases) {
    for (int b : c.bytes) keys_.Byte(b);
    std::vector<int> shown;
    EXPECT_EQ(ChooseValue(c.start, c.choice, [&](int n) { shown.push_back(n); }), c.result) << c.what;
    EXPECT_EQ(shown, c.shown) << c.what;
  }
}

TEST_F(WidgetTest, CoverUpWritesBlocksInTheForegroundTakenFromTheColour) {
  struct Case {
    int color;
    uint8_t attr;
  };
  const Case cases[] = {{0, 0x00}, {0x0C, 0x0C}, {0x8C, 0x0C}, {0x4F, 0x04}, {200, 0x04}, {128, 0x08}};
  for (const Case& c : cases) {
    display_.SetAttribute(0x07);
    Cover_Up(14, 13, 55, c.color);
    for (int x = 14; x <= 68; ++x) ASSERT_EQ(At(x, 13), (Cell{0xDB, c.attr})) << c.color << " at " << x;
    EXPECT_EQ(At(69, 13).ch, ' ');
    EXPECT_EQ(display_.CursorX(), 13);
    EXPECT_EQ(display_.CursorY(), 12);
    EXPECT_EQ(display_.Attribute(), 0x07);
  }
}

TEST_F(WidgetTest, ArDarRestrictSpellsOutEachBitByPosition) {
  UserRec u{};
  u.ar = 0x0005;
  u.dar = 0x8001;
  u.restrict = 0x0011;
  EXPECT_EQ(ArDarRestrict(1, u), "A C             ");
  EXPECT_EQ(ArDarRestrict(2, u), "A              P");
  EXPECT_EQ(ArDarRestrict(3, u), "L   *           ");
  u.ar = 0xFFFF;
  u.restrict = 0xFFFF;
  EXPECT_EQ(ArDarRestrict(1, u), "ABCDEFGHIJKLMNOP");
  EXPECT_EQ(ArDarRestrict(3, u), "LCMA*PEVKNU     ");
  EXPECT_EQ(ArDarRestrict(0, u), "");
  EXPECT_EQ(ArDarRestrict(4, u), "");
}

// ---------------------------------------------------------------------------
// Input

TEST_F(WidgetTest, InputShowsTheInitialTextOnShadeWithTheCursorOnItsFirstCell) {
  EXPECT_THROW(RunInput(10, 5, "SMITH", 10), platform::KeysExhausted);
  EXPECT_EQ(Text(10, 5, 10), std::string("SMITH") + std::string(5, kShade));
  for (int x = 10; x <= 19; ++x) EXPECT_EQ(At(x, 5).attr, 0x1F);
  EXPECT_EQ(At(20, 5).ch, ' ');
  EXPECT_EQ(display_.CursorX(), 9);
  EXPECT_EQ(display_.CursorY(), 4);
  EXPECT_TRUE(display_.CursorVisible());
  EXPECT_EQ(Text(72, 25, 6), "Insert");
  EXPECT_EQ(At(72, 25).attr, 0x0B);
}

TEST_F(WidgetTest, InputEndTypeHomeOverwrite) {
  keys_.Extended(kScanEnd);
  keys_.Type("y");
  keys_.Extended(kScanHome);
  keys_.Extended(kScanIns);
  keys_.Type("j\r");
  EXPECT_EQ(RunInput(10, 5, "SMITH", 10), 6);
  EXPECT_EQ(result_, "JMITHY");
  EXPECT_EQ(Text(10, 5, 10), std::string("JMITHY") + std::string(4, kShade));
  EXPECT_EQ(Text(72, 25, 9), "Overwr.  ");
  EXPECT_FALSE(display_.CursorVisible());
}

TEST_F(WidgetTest, InputFullFieldIgnoresInsertsButOverwritesUpToTheLastCell) {
  keys_.Type("d");
  keys_.Extended(kScanIns);
  keys_.Extended(kScanHome);
  keys_.Type("xyzw\r");
  EXPECT_EQ(RunInput(1, 3, "ABC", 3), 3);
  EXPECT_EQ(result_, "XYZ");
  EXPECT_EQ(Text(1, 3, 4), "XYZ ");
}

TEST_F(WidgetTest, InputEscapeClearsAFilledFieldAndEditingGoesOn) {
  keys_.Type("\x1b\x1b" "d\r");
  EXPECT_EQ(RunInput(1, 3, "ABC", 5), 1);
  EXPECT_EQ(result_, "D");
  EXPECT_EQ(Text(1, 3, 5), std::string("D") + std::string(4, kShade));
}

TEST_F(WidgetTest, InputEnterOnAnEmptyFieldGivesNothing) {
  result_ = "old";
  keys_.Type("\r");
  EXPECT_EQ(RunInput(1, 3, "", 5), 0);
  EXPECT_EQ(result_, "");
}

// A text entry takes what a text field can hold: the printable bytes and
// the CP437 letters and signs; control keys it does not use (CTRL-U, CTRL-A,
// Tab, CTRL-L) and 0x7F and 0xFF do nothing.
TEST_F(WidgetTest, InputTakesOnlyPrintableBytes) {
  keys_.Type("A\x15" "B\x01" "C\t\x0c\x7f\xff\x80\xfe" "~ \r");
  RunInput(1, 3, "", 20, 1);
  EXPECT_EQ(result_, "ABC\x80\xfe~ ");
}

// What each kind of entry takes, by key and place.
TEST_F(WidgetTest, EntriesOfNumbersAndDatesTakeOnlyWhatTheyCanRead) {
  struct Case {
    EntryKind kind;
    const char* keys;
    const char* result;
  };
  const Case cases[] = {
      {EntryKind::kUnsigned, "a1-2.3/", "123"},
      {EntryKind::kSigned, "-1-2a", "-12"},
      {EntryKind::kSigned, "5-", "5"},
      {EntryKind::kSigned, "--7", "-7"},
      {EntryKind::kReal, "-1.2.5e", "-1.25"},
      {EntryKind::kReal, ".5", ".5"},
      {EntryKind::kDate, "01/02/x03", "01/02/03"},
      {EntryKind::kText, "a-1.", "A-1."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    keys_.Type(std::string(c.keys) + "\r");
    display_.GotoXY(0, 2);
    InputOf(c.kind, result_, "", 10, 0, kInputColor, "");
    EXPECT_EQ(result_, c.result);
  }
  // A minus goes only in front, and nothing in front of it.
  keys_.Extended(kScanHome);
  keys_.Type("-9");
  keys_.Extended(kScanHome);
  keys_.Type("-\r");
  display_.GotoXY(0, 2);
  InputOf(EntryKind::kSigned, result_, "42", 10, 0, kInputColor, "");
  EXPECT_EQ(result_, "-942");
}

TEST_F(WidgetTest, InputUpperCasesUnlessLowIsSet) {
  keys_.Type("abc\r");
  RunInput(1, 3, "", 10, 0);
  EXPECT_EQ(result_, "ABC");
  keys_.Type("abc\r");
  RunInput(1, 3, "", 10, 1);
  EXPECT_EQ(result_, "abc");
}

TEST_F(WidgetTest, InputInsertsInsideTheTextAndRedrawsTheRest) {
  keys_.Extended(kScanHome);
  keys_.Extended(kScanRight);
  keys_.Type("b\r");
  RunInput(1, 3, "ACE", 6);
  EXPECT_EQ(result_, "ABCE");
  EXPECT_EQ(Text(1, 3, 6), std::string("ABCE") + std::string(2, kShade));
}

TEST_F(WidgetTest, InputDeleteAndBackspace) {
  keys_.Extended(kScanHome);
  keys_.Extended(kScanRight);
  keys_.Extended(kScanDel);  // ABCDE -> ACDE
  keys_.Extended(kScanEnd);
  keys_.Byte(8);  // at the end: ACD
  keys_.Extended(kScanLeft);
  keys_.Byte(8);  // inside: AD
  keys_.Extended(kScanHome);
  keys_.Byte(8);  // at the start: nothing
  keys_.Extended(kScanDel);  // D
  keys_.Extended(kScanDel);  // empty
  keys_.Extended(kScanDel);  // at the end: nothing
  keys_.Type("\r");
  RunInput(1, 3, "ABCDE", 6);
  EXPECT_EQ(result_, "");
  EXPECT_EQ(Text(1, 3, 6), std::string(6, kShade));
}

TEST_F(WidgetTest, InputBackspaceInsideShiftsTheRestLeft) {
  keys_.Extended(kScanEnd);
  keys_.Extended(kScanLeft);
  keys_.Extended(kScanLeft);
  keys_.Byte(8);
  keys_.Type("\r");
  RunInput(1, 3, "ABCDE", 6);
  EXPECT_EQ(result_, "ABDE");
  EXPECT_EQ(Text(1, 3, 6), std::string("ABDE") + std::string(2, kShade));
}

TEST_F(WidgetTest, InputCursorMovesStopAtTheEnds) {
  WatchingKeyboard watch(keys_, display_);
  platform::Current().keyboard = &watch;
  keys_.Extended(kScanLeft);   // at 0 already
  keys_.Extended(kScanRight);
  keys_.Extended(kScanRight);
  keys_.Extended(kScanRight);  // at the length: stays at 2
  keys_.Extended(kScanF1);     // other extended keys are ignored
  keys_.Extended(kScanUp);
  keys_.Type("x\r");
  RunInput(5, 7, "AB", 2, 1);
  // Full field in insert mode: the x is ignored.
  EXPECT_EQ(result_, "AB");
  // Where the cursor stood as each key was read (extended keys take two reads).
  std::vector<int> at_each_key;
  for (std::size_t read : {0, 2, 4, 6, 8, 10, 12, 13}) at_each_key.push_back(watch.cursor_x.at(read));
  EXPECT_EQ(at_each_key, (std::vector<int>{4, 4, 5, 6, 6, 6, 6, 6}));
  platform::Current().keyboard = &keys_;
}

// A full entry that ends at the screen's edge: End has no cell to put the
// cursor on and leaves it where it stood; editing at the end goes on.
TEST_F(WidgetTest, InputEndInAFullFieldAtTheEdgeLeavesTheCursorWhereItWas) {
  WatchingKeyboard watch(keys_, display_);
  platform::Current().keyboard = &watch;
  const std::string full = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123";
  keys_.Extended(kScanRight);
  keys_.Extended(kScanRight);
  keys_.Extended(kScanEnd);
  keys_.Extended(kScanUp);
  keys_.Type("\b");  // removes the last character, from the end
  keys_.Extended(kScanLeft);
  keys_.Type("\r");
  EXPECT_EQ(RunInput(51, 23, full, 30), 29);
  EXPECT_EQ(result_, full.substr(0, 29));
  std::vector<int> at_each_key;
  for (std::size_t read : {0, 2, 4, 6, 8, 9, 11}) at_each_key.push_back(watch.cursor_x.at(read));
  // 0-based columns: 50 is column 51; after the backspace the end is 79.
  EXPECT_EQ(at_each_key, (std::vector<int>{50, 51, 52, 52, 52, 79, 78}));
  platform::Current().keyboard = &keys_;
}

// The field is at most 80 cells and shows the initial text cut to them; left
// untouched, the entry still gives back the whole text.
TEST_F(WidgetTest, InputFieldIsAtMostEightyCellsAndTheInitialTextIsShownCut) {
  keys_.Type("\r");
  EXPECT_EQ(RunInput(1, 1, std::string(90, 'q'), 100, 1), 90);
  EXPECT_EQ(result_, std::string(90, 'q'));
  EXPECT_EQ(Text(1, 1, 80), std::string(80, 'q'));
  EXPECT_EQ(At(1, 2).ch, ' ');
}

// An entry no key has changed returns its initial text whole, however much
// longer than the field; a key that changes the text makes the entry what
// the field holds, bounded by its width.
TEST_F(WidgetTest, InputUntouchedEntryKeepsItsInitialTextWhole) {
  struct Case {
    const char* title;
    std::vector<int> keys;  // characters, or 256 + scan code
    std::string result;
  };
  constexpr int kX = 256;
  const Case cases[] = {
      {"Enter alone", {}, "1000"},
      {"cursor moves and Ins", {kX + kScanEnd, kX + kScanLeft, kX + kScanHome, kX + kScanRight, kX + kScanIns}, "1000"},
      {"typing into a full field in insert mode", {'5'}, "1000"},
      {"Backspace at the first cell", {8}, "1000"},
      {"typing in overwrite mode", {kX + kScanIns, '5'}, "500"},
      {"Backspace at the end", {kX + kScanEnd, 8}, "10"},
      {"Del", {kX + kScanDel}, "00"},
      {"Escape, then typing", {27, '7'}, "7"},
      {"Escape alone", {27}, ""},
      {"a change undone by typing back", {kX + kScanIns, '5', kX + kScanLeft, '1'}, "100"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    keys_.Clear();
    for (int key : c.keys) {
      if (key >= kX) {
        keys_.Extended(key - kX);
      } else {
        keys_.Byte(key);
      }
    }
    keys_.Type("\r");
    EXPECT_EQ(RunInput(10, 5, "1000", 3), c.result.size());
    EXPECT_EQ(result_, c.result);
  }
  // Editing a text longer than the field keeps the edit to the field.
  keys_.Clear();
  keys_.Extended(kScanIns);
  keys_.Type("X\r");
  EXPECT_EQ(RunInput(10, 5, "QEDIT-WITH-A-LONG-NAME.EXE", 5), 5);
  EXPECT_EQ(result_, "XEDIT");
}

TEST_F(WidgetTest, InputQuestionMarkOpensTheHelpFileOnlyWhenOneIsGiven) {
  kst_test::WriteFile(Path("SL.LST"), "10 New user\n255 SysOp\n");
  WatchingKeyboard watch(keys_, display_);
  platform::Current().keyboard = &watch;
  keys_.Type("?x1\r");
  RunInput(20, 5, "", 5, 0, "SL.LST");
  EXPECT_EQ(result_, "1");
  // The key read after "?" was PopWindow's: its window was on the screen.
  ASSERT_GE(watch.screens.size(), 2u);
  const platform::ScreenCells& during = watch.screens[1];
  bool window_shown = false;
  for (const Cell& c : during) window_shown = window_shown || c.attr == kPopWindowColor;
  EXPECT_TRUE(window_shown);
  EXPECT_EQ(Text(20, 5, 5), std::string("1") + std::string(4, kShade));
  platform::Current().keyboard = &keys_;

  keys_.Type("?\r");
  RunInput(20, 5, "", 5);
  EXPECT_EQ(result_, "?");
}

// ---------------------------------------------------------------------------
// PopWindow

TEST_F(WidgetTest, PopWindowCentresTheFileInABlockAndRestoresTheScreen) {
  kst_test::WriteFile(Path("AR.LST"), "first\n12345678901234567890\nlast\n");
  for (int i = 0; i < platform::kScreenCells; ++i) display_.Store(i, static_cast<uint8_t>('a' + i % 26), 0x02);
  const platform::ScreenCells before = display_.Save();
  WatchingKeyboard watch(keys_, display_);
  platform::Current().keyboard = &watch;
  keys_.Type(" ");
  PopWindow("AR.LST", 0x4F);
  platform::Current().keyboard = &keys_;
  ASSERT_EQ(watch.screens.size(), 1u);
  platform::Display shown;
  shown.Restore(watch.screens[0]);
  for (int row = 11; row <= 15; ++row) {
    for (int x = 29; x <= 50; ++x) EXPECT_EQ(CellAt(shown, x, row).attr, 0x4F) << x << "," << row;
    EXPECT_EQ(CellAt(shown, 28, row), before[static_cast<std::size_t>((row - 1) * 80 + 27)]);
    EXPECT_EQ(CellAt(shown, 51, row), before[static_cast<std::size_t>((row - 1) * 80 + 50)]);
  }
  EXPECT_EQ(TextAt(shown, 29, 11, 22), std::string(22, ' '));
  EXPECT_EQ(TextAt(shown, 29, 12, 22), " first                ");
  EXPECT_EQ(TextAt(shown, 29, 13, 22), " 12345678901234567890 ");
  EXPECT_EQ(TextAt(shown, 29, 14, 22), " last                 ");
  EXPECT_EQ(TextAt(shown, 29, 15, 22), std::string(22, ' '));
  EXPECT_EQ(CellAt(shown, 29, 10), before[static_cast<std::size_t>(9 * 80 + 28)]);
  EXPECT_EQ(CellAt(shown, 29, 16), before[static_cast<std::size_t>(15 * 80 + 28)]);
  EXPECT_EQ(display_.Save(), before);
  EXPECT_EQ(keys_.pending(), 0u);
}

TEST_F(WidgetTest, PopWindowShowsTheFirst23LinesCutAt77) {
  std::string file;
  for (int i = 0; i < 30; ++i) file += std::string(100, static_cast<char>('A' + i % 26)) + "\r\n";
  kst_test::WriteFile(Path("DAR.LST"), file);
  WatchingKeyboard watch(keys_, display_);
  platform::Current().keyboard = &watch;
  keys_.Extended(kScanF1);  // any key closes it, extended ones too
  PopWindow("DAR.LST", 0x4F);
  platform::Current().keyboard = &keys_;
  ASSERT_EQ(watch.screens.size(), 2u);  // the key's two bytes
  platform::Display shown;
  shown.Restore(watch.screens[0]);
  EXPECT_EQ(TextAt(shown, 1, 1, 80), std::string(79, ' ') + " ");
  for (int k = 0; k < 23; ++k) {
    EXPECT_EQ(TextAt(shown, 1, 2 + k, 80),
              " " + std::string(77, static_cast<char>('A' + k)) + "  ")
        << "line " << k;
  }
  for (int row = 1; row <= 25; ++row) {
    EXPECT_EQ(CellAt(shown, 1, row).attr, 0x4F);
    EXPECT_EQ(CellAt(shown, 79, row).attr, 0x4F);
    EXPECT_NE(CellAt(shown, 80, row).attr, 0x4F);
  }
  EXPECT_EQ(keys_.pending(), 0u);
}

TEST_F(WidgetTest, PopWindowLineWithoutLineEndLosesItsLastCharacter) {
  kst_test::WriteFile(Path("EXEMPT.LST"), "one\ntwo");
  WatchingKeyboard watch(keys_, display_);
  platform::Current().keyboard = &watch;
  keys_.Type("x");
  PopWindow("EXEMPT.LST", 0x4F);
  platform::Current().keyboard = &keys_;
  platform::Display shown;
  shown.Restore(watch.screens.at(0));
  // Two lines, the longest of 3: the block from 0-based column 39 - 5 / 2,
  // the first line on 0-based row 12 - 1 / 2.
  EXPECT_EQ(TextAt(shown, 38, 12, 5), "     ");
  EXPECT_EQ(TextAt(shown, 38, 13, 5), " one ");
  EXPECT_EQ(TextAt(shown, 38, 14, 5), " tw  ");
}

TEST_F(WidgetTest, PopWindowOnAMissingOrUnreadableFileLogsAndShowsNothing) {
  const platform::ScreenCells before = display_.Save();
  keys_.Type("k");
  PopWindow("NOSUCH.LST", 0x4F);
  kst_test::WriteFile(Path("SL.LST"), "x\n");
  files_.FailFile(platform::FaultFiles::Op::kOpenText, "SL.LST", EACCES);
  PopWindow("SL.LST", 0x4F);
  EXPECT_EQ(display_.Save(), before);
  EXPECT_EQ(keys_.pending(), 1u);  // no key was waited for
  EXPECT_EQ(LogLines(), (std::vector<std::string>{"Cannot find NOSUCH.LST", "Cannot read SL.LST"}));
}

// ---------------------------------------------------------------------------
// ListMacro and LineEdit

TEST_F(WidgetTest, ListMacroDrawsInTheAccountsColours) {
  User.colors[4] = 0x1E;
  User.colors[0] = 0x0A;
  SetText(User.macros[1], "A\x10" "4B\x10" "xC\x10" "0D");
  display_.SetAttribute(0x1C);
  ListMacro(1, 5, 14);
  EXPECT_EQ(At(5, 14), (Cell{'A', 0x07}));
  EXPECT_EQ(At(6, 14), (Cell{'B', 0x1E}));
  EXPECT_EQ(At(7, 14), (Cell{'C', 0x1E}));  // "x" is no colour digit: kept
  EXPECT_EQ(At(8, 14), (Cell{'D', 0x0A}));
  EXPECT_EQ(At(9, 14).ch, ' ');
  EXPECT_EQ(display_.Attribute(), 0x17);  // light grey, background kept
}

TEST_F(WidgetTest, ListMacroShowsAtMost80Characters) {
  std::memset(User.macros[0], 'm', sizeof User.macros[0]);  // no terminator at all
  ListMacro(0, 1, 20);
  EXPECT_EQ(Text(1, 20, 80), std::string(80, 'm'));
  EXPECT_EQ(At(1, 21).ch, ' ');
}

TEST_F(WidgetTest, LineEditRecordsColourChangesAndReturnsTheConfirmedText) {
  User.colors[4] = 0x1E;
  keys_.Type("A\x10" "4B\x1a" "Y");
  EXPECT_EQ(LineEdit(14), "A\x10" "4B");
  EXPECT_EQ(At(1, 14), (Cell{'A', 0x07}));
  EXPECT_EQ(At(2, 14), (Cell{'B', 0x1E}));
  EXPECT_EQ(At(3, 14), (Cell{'_', 0x87}));  // the cursor mark, blinking
  EXPECT_EQ(Text(1, 16, 12), "Save macro? ");
  EXPECT_EQ(At(1, 16).attr, 0x0E);
}

// A macro's point is control keys: they are recorded, CTRL-L among them.
TEST_F(WidgetTest, LineEditKeepsControlKeys) {
  keys_.Type("\x01\x0c\x15" "A\x1a" "Y");
  EXPECT_EQ(LineEdit(14), "\x01\x0c\x15" "A");
}

TEST_F(WidgetTest, LineEditOnRow24AsksOnTheBottomRowAndAnythingButYDiscards) {
  keys_.Type("hi\x1a" "n");
  EXPECT_EQ(LineEdit(24), "");
  EXPECT_EQ(Text(52, 25, 11), "Save macro?");
  EXPECT_EQ(Text(1, 24, 2), "hi");
}

TEST_F(WidgetTest, LineEditShowsEnterAndTabAndBackspaceRemovesStoredCharacters) {
  keys_.Type("a\rb\tc");
  keys_.Byte(8);
  keys_.Type("\x10");
  keys_.Byte(8);  // removes the invisible Ctrl-P, and the column moves back
  keys_.Type("\x1a" "y");
  EXPECT_EQ(LineEdit(14), "a\rb\t");
  EXPECT_EQ(Text(1, 14, 3), "a|b");
  EXPECT_EQ(At(2, 14).attr, 0x07);
  // The c (column 5) was blanked, then the bullet (column 4); the mark now
  // stands on column 4.
  EXPECT_EQ(At(4, 14), (Cell{'_', 0x87}));
  EXPECT_EQ(At(5, 14).ch, ' ');
}

TEST_F(WidgetTest, LineEditEndsAt80StoredCharacters) {
  keys_.Type(std::string(80, 'x') + "Y");
  EXPECT_EQ(LineEdit(14), std::string(80, 'x'));
  EXPECT_EQ(keys_.pending(), 0u);
}

TEST_F(WidgetTest, LineEditPassesOverKeysWithoutACharacter) {
  keys_.Type("a");
  keys_.Extended(kScanF1);
  keys_.Type("b\x1aY");
  EXPECT_EQ(LineEdit(14), "ab");
}

// ---------------------------------------------------------------------------
// Progress

// The items of a pass of `total` at which Progress drew something.
std::vector<long> MarkedItems(platform::Display& display, long total) {
  std::vector<long> marked;
  for (long current = 1; current <= total; ++current) {
    const platform::ScreenCells before = display.Save();
    Progress(0x0E, 20, 23, current, total);
    if (display.Save() != before) marked.push_back(current);
  }
  return marked;
}

TEST_F(WidgetTest, ProgressMarksEachTenthOnItsFirstItem) {
  EXPECT_EQ(MarkedItems(display_, 100), (std::vector<long>{1, 11, 21, 31, 41, 51, 61, 71, 81, 91}));
  EXPECT_EQ(Text(20, 23, 10), std::string(10, '\xF0'));
  for (int x = 20; x <= 29; ++x) EXPECT_EQ(At(x, 23).attr, 0x0E);
  EXPECT_EQ(At(30, 23).ch, ' ');
}

TEST_F(WidgetTest, ProgressStepsAtFullWidth) {
  EXPECT_EQ(MarkedItems(display_, 3000), (std::vector<long>{1, 301, 601, 901, 1201, 1501, 1801, 2101, 2401, 2701}));
}

TEST_F(WidgetTest, ProgressWithFewOrNoItems) {
  for (long current = 1; current <= 5; ++current) {
    display_.Clear();
    Progress(0x0B, 20, 23, current, 5);
    EXPECT_EQ(Text(20, 23, 5), "(few)");
    EXPECT_EQ(At(20, 23).attr, 0x0B);
  }
  display_.Clear();
  const platform::ScreenCells blank = display_.Save();
  Progress(0x0B, 20, 23, 1, 0);
  for (long current = 1; current <= 15; ++current) Progress(0x0B, 20, 23, current, 15);
  EXPECT_EQ(display_.Save(), blank);  // step 1: every remainder is 0
}

}  // namespace

namespace {

// With the catalogue the program ships, Input's mode indicators fit on row
// 25 without reaching its last cell (console output there would scroll the
// whole screen up).
TEST_F(WidgetTest, ShippedModeIndicatorsDoNotScrollTheScreen) {
  const std::string shipped = kst_test::ReadFile(std::string(KST_BUILD_DIR) + "/KESTREL2.DAT");
  ASSERT_FALSE(shipped.empty());
  kst_test::WriteFile(Path("KESTREL2.DAT"), shipped);
  ASSERT_EQ(set_strings_fn(1, platform::processes().CurrentDir(), "KESTREL2.DAT", 0), 0);
  DisplayScreen(kMainScreen);
  keys_.Extended(kScanIns);
  keys_.Extended(kScanIns);
  keys_.Type("\r");
  RunInput(14, 3, "", 30);
  EXPECT_EQ(Text(1, 1, 15), "ACCOUNT NUMBER:");
  EXPECT_EQ(Text(1, 25, 8), "KESTREL:");
}

}  // namespace
