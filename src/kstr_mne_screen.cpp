// SPDX-License-Identifier: Apache-2.0
// Screen output primitives: console output with colour codes, direct cell
// writes, centring, text filters, dates, yes/no, banner and progress marks.
// Everything is drawn on the screen model; nothing here touches a terminal.
#include <algorithm>
#include <cstdlib>

#include "civil_date.h"
#include "kstr_mne.h"
#include "kstr_prt.h"
#include "kstr_wwv.h"
#include "platform/platform.h"
#include "platform/screen.h"

namespace {

constexpr int kScreenWidth = platform::kScreenColumns;
constexpr int kBannerColours = 16;
constexpr int kBannerStepMs = 25;
constexpr int kProgressCells = 10;

uint8_t UpperCase(char c) { return static_cast<uint8_t>(UpperAscii(static_cast<unsigned char>(c))); }

// ^C code: the foreground becomes the code character minus "@", of which the
// colour bits and the blink bit are kept; the background stays.
void ApplyForegroundCode(char code) {
  platform::Display& d = platform::display();
  const auto value = static_cast<uint8_t>(UpperCase(code) - '@');
  d.SetAttribute(static_cast<uint8_t>((d.Attribute() & 0x70) | (value & 0x8F)));
}

// ^E code: the background becomes the code character minus "0" (three bits);
// foreground and blink stay.
void ApplyBackgroundCode(char code) {
  platform::Display& d = platform::display();
  const auto value = static_cast<uint8_t>(UpperCase(code) - '0');
  d.SetAttribute(static_cast<uint8_t>((d.Attribute() & 0x8F) | ((value & 0x07) << 4)));
}

}  // namespace

void PrintText(int X, int Y, std::string_view text) {
  if (text.size() > kPrintTextMax) text = text.substr(0, kPrintTextMax);
  platform::Display& d = platform::display();
  int column = X;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == kForegroundCode || c == kBackgroundCode) {
      // A code at the very end has no code character and is dropped.
      if (i + 1 >= text.size()) break;
      if (c == kForegroundCode) {
        ApplyForegroundCode(text[++i]);
      } else {
        ApplyBackgroundCode(text[++i]);
      }
      continue;
    }
    d.GotoXY(column - 1, Y - 1);
    d.ConsoleWrite(static_cast<uint8_t>(c));
    ++column;
  }
  d.SetAttribute(static_cast<uint8_t>(d.Attribute() & 0x8F));
}

void DirectWriteText(uint8_t attr, int x, int y, std::string_view text) {
  if (text.size() > kDirectTextMax) text = text.substr(0, kDirectTextMax);
  platform::Display& d = platform::display();
  int offset = y * kScreenWidth + x;
  for (char c : text) d.Store(offset++, static_cast<uint8_t>(c), attr);
}

int center(std::string_view string, int width) {
  // Worked out at full width: in a byte, a text wider than its field got a
  // column far past the screen's edge.
  const long column = width / 2 - static_cast<long>(string.size() / 2);
  return column < 1 ? 1 : static_cast<int>(column);
}

std::string CenterText(std::string_view String) {
  const int visible = static_cast<int>(StripColor(String).size());
  const int blanks = kScreenWidth / 2 - visible / 2;
  std::string out(static_cast<std::size_t>(blanks > 0 ? blanks : 0), ' ');
  out.append(String);
  return out;
}

std::string StripColor(std::string_view String) {
  std::string out;
  out.reserve(String.size());
  for (std::size_t i = 0; i < String.size(); ++i) {
    if (String[i] == kForegroundCode) {
      ++i;  // the code character goes with it
      continue;
    }
    out.push_back(String[i]);
  }
  return out;
}

std::string StripNewline(std::string_view String) {
  if (String.empty()) return std::string();
  return std::string(String.substr(0, String.size() - 1));
}

std::string daten_to_date(uint32_t dt) {
  // Unsigned: the values from 2038 to 2106 are dates of this century, not
  // of 1901 to 1969.
  const std::tm t = platform::clock().LocalTime(static_cast<std::time_t>(dt));
  // Two digits of the year in every century, so the date keeps its eight
  // cells after 1999.
  const int yy = ((t.tm_year % 100) + 100) % 100;
  return kst::CheckedFormat("%02d/%02d/%02d", t.tm_mon + 1, t.tm_mday, yy);
}

namespace {

// Days from 1 January 1970 to the given civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, int m, int d) { return civil::DaysFromCivil(y, m, d); }

}  // namespace

int64_t LocalSeconds(const std::tm& t) {
  return DaysFromCivil(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday) * kSecondsPerDay + t.tm_hour * kSecondsPerHour +
         t.tm_min * kSecondsPerMinute + t.tm_sec;
}

uint32_t DateToDaten(std::string_view Date) {
  const int year = std::atoi(std::string(Date).c_str());
  platform::Clock& clock = platform::clock();
  const std::time_t now = clock.Now();
  const std::tm today = clock.LocalTime(now);
  const int64_t days =
      DaysFromCivil(year, 12, 31) - DaysFromCivil(today.tm_year + 1900, today.tm_mon + 1, today.tm_mday);
  std::time_t when = now + static_cast<std::time_t>(days * kSecondsPerDay);
  // A change of summer time between the two days moves the local hour,
  // perhaps across midnight; put the time of day back, by the shorter way.
  const std::tm then = clock.LocalTime(when);
  int shift = (today.tm_hour - then.tm_hour) * kSecondsPerHour +
              (today.tm_min - then.tm_min) * kSecondsPerMinute;
  if (shift > kSecondsPerDay / 2) shift -= kSecondsPerDay;
  if (shift < -kSecondsPerDay / 2) shift += kSecondsPerDay;
  when += static_cast<std::time_t>(shift);
  return static_cast<uint32_t>(when);
}

namespace {

// Waits for Y or N (either case), and with `quit` also for Q or ESC: 1, 0,
// or -1 for a quit.  Extended keys and every other key are passed over.
int YesNoKey(bool quit) {
  for (;;) {
    const int key = platform::ReadKey();
    if (key >= platform::kExtendedKey) continue;
    const int upper = UpperAscii(key);
    if (upper == 'Y') return 1;
    if (upper == 'N') return 0;
    if (quit && (upper == 'Q' || upper == kKeyEscape)) return -1;
  }
}

}  // namespace

int YesNo() { return YesNoKey(false); }

int YesNoOrQuit() { return YesNoKey(true); }

void Banner(std::string_view Text, int Line) {
  const int width = Text.size() % 2 != 0 ? kScreenWidth - 1 : kScreenWidth;
  const int column = center(Text, width);
  for (int colour = 0; colour < kBannerColours; ++colour) {
    crlt(static_cast<uint8_t>(colour), column, Line, "%s", Text);
    platform::clock().Pause(kBannerStepMs);
  }
}

void Progress(uint8_t color, int row, int line, long current, long total) {
  if (total == 0) return;
  if (total < kProgressCells) {
    crlt(color, row, line, get_stringx(1, kProgressFewItemsText));
    return;
  }
  const long step = total / kProgressCells;
  // A step of 1 leaves every remainder 0: no mark is ever due.
  if (step == 1 || current < 1) return;
  // Every mark due by this item, not only its own: a pass draws its progress
  // when the wall clock has moved, so the items that carry a mark are often
  // not drawn at all.  Drawn once per item, the bar is the same.
  const long due = std::min((current - 1) / step + 1, static_cast<long>(kProgressCells));
  for (long tenth = 0; tenth < due; ++tenth) {
    crlt(color, row + static_cast<int>(tenth), line, "%c", kProgressMark);
  }
}
