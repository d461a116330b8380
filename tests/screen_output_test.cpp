// SPDX-License-Identifier: Apache-2.0
// The screen output primitives: print and its colour codes, the direct
// writes, centring, the text filters, dates, yes/no and the banner.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "kstr_mne.h"
#include "screen_helpers.h"

namespace {

using kst_test::ScreenTest;

// Coordinates in these tests count from 1, column before row, unlike the zero-based ones of the
// display model itself.
class Print : public ScreenTest {};

TEST_F(Print, ColourCodeSetsTheForegroundThatLastsAfterTheText) {
  // The byte 0x03 takes the next character as its colour: 'l' is 0x6C, whose low four bits give
  // 0x0C. Neither byte takes up a column, so the text starts at column 1.
  print(1, 13, "\x03lCould not locate KESTREL2.DAT in current directory!");
  EXPECT_EQ(Text(1, 13, 51), "Could not locate KESTREL2.DAT in current directory!");
  for (int x = 1; x <= 51; ++x) EXPECT_EQ(At(x, 13).attr, 0x0C) << x;
  EXPECT_EQ(At(52, 13), platform::Cell{});
  EXPECT_EQ(display_.Attribute(), 0x0C);
  print(1, 14, "next");
  EXPECT_EQ(At(1, 14).attr, 0x0C);
}

TEST_F(Print, CharactersBeforeTheFirstCodeKeepTheEarlierForeground) {
  print(1, 1, "\x03j");
  // The literal is split because a hex escape takes in every hex digit that follows, and "\x03cd"
  // would be read as one escape. Here 'c' is the code (0x63 gives 3) and 'd' is the character
  // drawn.
  print(5, 2, "ab\x03" "cd");
  EXPECT_EQ(At(5, 2), (platform::Cell{'a', 0x0A}));
  EXPECT_EQ(At(6, 2), (platform::Cell{'b', 0x0A}));
  EXPECT_EQ(At(7, 2), (platform::Cell{'d', 0x03}));
}

// The attribute is the code's low four bits, plus 0x80 for blink if the character sorts below '@'.
// '7' is 0x37 and gives 0x87; 'Z' is 0x5A and gives 0x0A.
TEST_F(Print, ForegroundCodesTakeTheLowFourBitsAndBlinkBelowTheAtSign) {
  struct Case {
    char code;
    uint8_t attr;
  };
  const Case cases[] = {
      {'@', 0x00}, {'a', 0x01}, {'A', 0x01}, {'b', 0x02}, {'G', 0x07}, {'h', 0x08},
      {'L', 0x0C}, {'l', 0x0C}, {'o', 0x0F}, {'P', 0x00}, {'Z', 0x0A}, {'z', 0x0A},
      {'7', 0x87}, {'.', 0x8E}, {'0', 0x80},
  };
  for (const Case& c : cases) {
    // Starting each case from the same attribute keeps one case's blink or colour from reaching
    // the next.
    display_.SetAttribute(0x07);
    // The byte 0x05 sets the background from the digit after it, here 3, so the case '7' must show
    // 0x30 | 0x87 = 0xB7.
    print(1, 1, std::string("\x05") + "3\x03" + c.code + "X");
    EXPECT_EQ(At(1, 1).attr, 0x30 | c.attr) << c.code;  // the background stays
  }
}

TEST_F(Print, BackgroundCodesTakeThreeBitsAndEndBlack) {
  // Blink with foreground 0x0E. A background code replaces just the three bits between them: '1'
  // makes 0x9E and '7' makes 0xFE.
  display_.SetAttribute(0x8E);
  print(1, 1, "\x05" "1a\x05" "7b\x05" "9c");
  EXPECT_EQ(At(1, 1).attr, 0x9E);
  EXPECT_EQ(At(2, 1).attr, 0xFE);
  EXPECT_EQ(At(3, 1).attr, 0x9E);  // '9' - '0' keeps three bits: 1
  // After the text the background is black; foreground and blink stay.
  EXPECT_EQ(display_.Attribute(), 0x8E);
}

TEST_F(Print, ACodeAtTheEndOfTheTextIsDropped) {
  display_.SetAttribute(0x0B);
  // The code has no character to take its colour from, so it neither draws nor changes the
  // attribute.
  print(1, 1, "ab\x03");
  EXPECT_EQ(Text(1, 1, 3), "ab ");
  EXPECT_EQ(display_.Attribute(), 0x0B);
}

TEST_F(Print, TextRunsThroughTheConsoleIntoTheNextRow) {
  print(79, 1, "ABC");
  EXPECT_EQ(Text(79, 1, 2), "AB");
  // Column 81 is off the screen; the cursor stands where the console's wrap
  // left it, at the start of row 2.
  EXPECT_EQ(At(1, 2).ch, 'C');
}

TEST_F(Print, WritingTheLastCellScrollsTheScreen) {
  print(1, 1, "top");
  print(1, 2, "second");
  print(80, 25, "X");
  EXPECT_EQ(Text(1, 1, 6), "second");
  EXPECT_EQ(At(80, 24).ch, 'X');
  EXPECT_EQ(At(80, 25).ch, ' ');
}

TEST_F(Print, ControlCharactersDrawNothingButTheColumnAdvances) {
  // Nine bytes with a control code between each pair of letters: the letters must land in columns
  // 1, 3, 5, 7 and 9 of row 3, although the carriage return, line feed and backspace move the
  // console's cursor.
  print(1, 3, "a\x07" "b\x0d" "c\x0a" "d\x08" "e");
  EXPECT_EQ(display_.bells(), 1);
  EXPECT_EQ(Text(1, 3, 9), "a b c d e");
}

TEST_F(Print, FormatsItsArgumentsAndCutsAt160Characters) {
  print(1, 1, "%d-%s:%5.2f", 42, "x", 3.14159);
  EXPECT_EQ(Text(1, 1, 11), "42-x: 3.14 ");
  // Of the 200 characters 160 remain, exactly rows 5 and 6; a blank at the start of row 7 proves
  // the cut.
  print(1, 5, std::string(200, 'w'));
  EXPECT_EQ(Text(1, 5, 80), std::string(80, 'w'));
  EXPECT_EQ(Text(1, 6, 80), std::string(80, 'w'));
  EXPECT_EQ(At(1, 7).ch, ' ');
}

TEST_F(Print, AFormatThatDoesNotFitIsShownAsItStands) {
  // The integer does not match %s and %n has no argument, so the format itself is printed instead
  // of being expanded.
  print(1, 1, "%s%n", 5);
  EXPECT_EQ(Text(1, 1, 5), "%s%n ");
  print(1, 2, "0%[          ]100%");
  EXPECT_EQ(Text(1, 2, 18), "0%[          ]100%");
}

class DirectWrite : public ScreenTest {};

TEST_F(DirectWrite, CrltStoresCellsInOneAttributeAndRunsIntoTheNextRow) {
  display_.GotoXY(5, 5);
  display_.SetAttribute(0x0C);
  // Column 78 leaves room for three cells, so the fourth byte goes to column 1 of row 2. The
  // cursor and attribute set above must survive, as this write bypasses the console.
  crlt(0x1F, 78, 1, "AB\x03" "D");
  EXPECT_EQ(At(78, 1), (platform::Cell{'A', 0x1F}));
  EXPECT_EQ(At(79, 1), (platform::Cell{'B', 0x1F}));
  EXPECT_EQ(At(80, 1), (platform::Cell{0x03, 0x1F}));  // codes are not interpreted
  EXPECT_EQ(At(1, 2), (platform::Cell{'D', 0x1F}));
  EXPECT_EQ(display_.CursorX(), 5);
  EXPECT_EQ(display_.CursorY(), 5);
  EXPECT_EQ(display_.Attribute(), 0x0C);
}

TEST_F(DirectWrite, NothingIsStoredBeyondTheLastCell) {
  print(1, 1, "top");
  // Two cells are left on the screen; 'C' is dropped where print would have scrolled.
  crlt(0x07, 79, 25, "ABC");
  EXPECT_EQ(Text(79, 25, 2), "AB");
  EXPECT_EQ(Text(1, 1, 3), "top");  // no scroll
}

TEST_F(DirectWrite, DirectWriteTakesZeroBasedCoordinatesAndCutsAt80) {
  direct_write(0x0E, 0, 0, "%u", 7u);
  EXPECT_EQ(At(1, 1), (platform::Cell{'7', 0x0E}));
  // The text starts at column 1, so the cut at 80 fills row 3 exactly and nothing may run into row
  // 4.
  crlt(0x02, 1, 3, "%s", std::string(100, 'q'));
  EXPECT_EQ(Text(1, 3, 80), std::string(80, 'q'));
  EXPECT_EQ(At(1, 4).ch, ' ');
}

// The width and the length are halved separately: five characters on 80 give 40 - 2 = 38, where
// halving the difference of 75 would give 37. A colour code adds its two bytes to the length.
TEST(Center, HalvesRoundDownAndColourCodesCount) {
  EXPECT_EQ(center("abcd", 80), 38);
  EXPECT_EQ(center("abcde", 80), 38);
  EXPECT_EQ(center("abcde", 79), 37);
  EXPECT_EQ(center("\x03lab", 80), 38);
  EXPECT_EQ(center("", 80), 40);
}

// A text that fills its field or is wider starts at its first column, never
// past the screen's edge.
TEST(Center, TextsAsWideAsTheFieldOrWiderStartAtColumnOne) {
  // Lengths 78 and 79 reach column 1 by the plain sum, 40 - 39. From 80 on the sum is zero or
  // negative and has to be raised to 1.
  const std::pair<std::size_t, int> cases[] = {{78, 1}, {79, 1}, {80, 1}, {81, 1}, {82, 1}, {100, 1}, {511, 1}};
  for (const auto& [length, column] : cases) {
    EXPECT_EQ(center(std::string(length, 'x'), 80), column) << length;
  }
  EXPECT_EQ(center(std::string(76, 'x'), 80), 2);
  EXPECT_EQ(center(std::string(600, 'x'), 79), 1);
}

TEST(CenterText, PutsBlanksForTheVisibleCharacters) {
  const std::string text = "\x03" "d(\x03lCopying new SMW.DAT file.\x03" "d)";
  EXPECT_EQ(StripColor(text), "(Copying new SMW.DAT file.)");
  EXPECT_EQ(StripColor(text).size(), 27u);
  // The 27 visible characters give 40 - 13 = 27 blanks. Counting all 33 bytes, with three two-byte
  // codes, would give 24 and shift the text left.
  EXPECT_EQ(CenterText(text), std::string(27, ' ') + text);
  EXPECT_EQ(CenterText(std::string(80, 'x')), std::string(80, 'x'));
}

TEST(StripColor, DropsForegroundCodesOnlyAndCopesWithAnEndingCode) {
  EXPECT_EQ(StripColor(""), "");
  EXPECT_EQ(StripColor("a\x05" "1b"), "a\x05" "1b");
  EXPECT_EQ(StripColor("ab\x03"), "ab");
  EXPECT_EQ(StripColor("\x03\x03xy"), "xy");  // the second code is the first one's character
}

// Pass only text known to end in a newline, since any other last character is lost just the same.
TEST(StripNewline, DropsTheLastCharacterWhateverItIs) {
  EXPECT_EQ(StripNewline("line\n"), "line");
  EXPECT_EQ(StripNewline("line"), "lin");
  EXPECT_EQ(StripNewline(""), "");
}

class Dates : public ScreenTest {};

// Time values are unsigned 32-bit seconds: from 2038 on they are dates of
// this century up to 2106, never 1901 to 1969.
TEST_F(Dates, DatenToDateShowsTwoDigitYearsInEveryCentury) {
  // The values on both sides of 2147483647, the largest signed 32-bit number, must fall on the
  // same day, and the largest unsigned value must land in 2106. Two digits hide the century:
  // "12/31/69" here is 2069.
  const std::pair<uint32_t, const char*> cases[] = {
      {0, "01/01/70"},          {946684799, "12/31/99"}, {946684800, "01/01/00"},
      {979516800, "01/15/01"},  {1781524800, "06/15/26"}, {2147483647, "01/19/38"},
      {2147483648u, "01/19/38"}, {2147558400u, "01/20/38"}, {2208988800u, "01/01/40"},
      {3155673600u, "12/31/69"}, {4294967295u, "02/07/06"},
  };
  for (const auto& [dt, text] : cases) EXPECT_EQ(daten_to_date(dt), text) << dt;
}

TEST_F(Dates, DateToDatenGivesTheLastDayOfTheYearAtTheTimeOfDay) {
  // The test clock stands at 12:00 universal time.
  EXPECT_EQ(DateToDaten("1995"), 820411200u);
  EXPECT_EQ(DateToDaten("2030"), 1924948800u);
  EXPECT_EQ(daten_to_date(DateToDaten("1999")), "12/31/99");
  // The end of 2050 lies beyond the signed 32-bit range, so this round trip needs the unsigned
  // value kept whole.
  EXPECT_EQ(daten_to_date(DateToDaten("2050")), "12/31/50");
}

// A local time two hours ahead in summer and one hour ahead from November.
class SummerTimeClock final : public platform::Clock {
 public:
  static constexpr std::time_t kWinterFrom = 1793491200;  // 2026-11-01 00:00 UTC
  std::time_t Now() override { return 1781562600; }      // 2026-06-16 00:30 local
  std::tm LocalTime(std::time_t when) override {
    // The offset depends on the moment asked about, not on the current time. Shifting the seconds
    // first lets gmtime_r fill in local fields without using the machine's time zone.
    const std::time_t local = when + (when < kWinterFrom ? 7200 : 3600);
    std::tm t{};
    gmtime_r(&local, &t);
    return t;
  }
  void Pause(int) override {}
  int64_t MonotonicMs() override { return 0; }
};

// The clock reads June, two hours ahead, but the answer lies in December, one hour ahead. Using
// June's offset would give 22:30 universal time, which is 23:30 local on 30 December, the wrong
// day.
TEST_F(Dates, DateToDatenKeepsTheTimeOfDayAcrossSummerTimeNearMidnight) {
  SummerTimeClock summer;
  platform::Current().clock = &summer;
  // 31 December 2026, 00:30 local: 23:30 universal time the day before.
  EXPECT_EQ(DateToDaten("2026"), 1798673400u);
}

class YesNoPrompt : public ScreenTest {};

TEST_F(YesNoPrompt, IgnoresEveryKeyButYAndN) {
  keys_.Type("\r\x1b" "xq");
  keys_.Extended(0x59);  // Shift-F6: its scan code is the letter Y
  keys_.Type("y");
  EXPECT_EQ(YesNo(), 1);
  keys_.Type("N");
  EXPECT_EQ(YesNo(), 0);
  keys_.Type("Y");
  EXPECT_EQ(YesNo(), 1);
  // Refused keys must be consumed, not left waiting for the next prompt.
  EXPECT_EQ(keys_.pending(), 0u);
  EXPECT_EQ(Text(1, 1, 80), std::string(80, ' '));  // nothing is echoed
}

class BannerTest : public ScreenTest {};

TEST_F(BannerTest, ShowsTheTextInSixteenColoursTwentyFiveMillisecondsEach) {
  std::vector<uint8_t> colours;
  // The hook samples the first letter's attribute at each pause, which records the colours in the
  // order they were shown.
  clock_.SetPauseHook([&](int) { colours.push_back(At(37, 10).attr); });
  Banner("Hello", 10);
  EXPECT_EQ(Text(37, 10, 5), "Hello");  // odd length: centred on 79 columns
  // ASSERT guards the loop below, which indexes sixteen entries.
  ASSERT_EQ(colours.size(), 16u);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(colours[static_cast<std::size_t>(i)], i);
  // Parentheses matter here: they make sixteen elements of 25, while braces would make the two
  // elements 16 and 25.
  EXPECT_EQ(clock_.pauses(), std::vector<int>(16, 25));
  EXPECT_EQ(At(41, 10).attr, 0x0F);
}

TEST_F(BannerTest, AnEvenTextIsCentredOnEightyColumns) {
  Banner("Four", 3);
  EXPECT_EQ(Text(38, 3, 4), "Four");
  // Centring on 79 columns would start at 39 - 2 = 37, so a blank there shows that 80 was used.
  EXPECT_EQ(At(37, 3).ch, ' ');
}

}  // namespace
