// SPDX-License-Identifier: Apache-2.0
// kestrel2_entry.h -- what the field and account commands share: the prompt
// rows, an entry in a field's place, and the reading of typed numbers, reals
// and two-digit years.
#pragma once

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>

#include "kstr_mne.h"
#include "kstr_prt.h"
#include "kstr_wwv.h"
#include "platform/platform.h"
#include "platform/screen.h"

namespace kestrel2_entry {

// A catalogue text as the prompt, at column 1 of row 23.  The row is blanked
// first: a refusal or a second question replaces the prompt before it, and
// nothing of a longer text or of an entry may stay beside it.
inline void Prompt(int message) {
  Cover_Up(1, kPromptRow, 80, 0);
  print(1, kPromptRow, CatalogueText(message));
  platform::display().KeepRow(kPromptRow - 1);
}


// An entry of `length` cells at (column, row) pre-filled with `prefill`;
// `low` 1 keeps the case typed.  The text as it was left.
inline std::string Entry(int column, int row, std::string_view prefill, uint8_t length, int low,
                         std::string_view pick_list = "") {
  platform::display().GotoXY(column - 1, row - 1);
  std::string entry;
  Input(entry, prefill, length, low, kInputColor, pick_list);
  return entry;
}

// An entry of `kind` (a number, a date) of `length` cells at (column, row)
// pre-filled with `prefill`.  The text as it was left.
inline std::string TypedEntry(EntryKind kind, int column, int row, std::string_view prefill, uint8_t length,
                              std::string_view pick_list = "") {
  platform::display().GotoXY(column - 1, row - 1);
  std::string entry;
  InputOf(kind, entry, prefill, length, 0, kInputColor, pick_list);
  return entry;
}

// A number entry: digits, after a leading minus where `is_signed`.
inline std::string NumberEntry(int column, int row, std::string_view prefill, uint8_t length,
                               bool is_signed = false, std::string_view pick_list = "") {
  return TypedEntry(is_signed ? EntryKind::kSigned : EntryKind::kUnsigned, column, row, prefill, length,
                    pick_list);
}

// Whether a typed text holds a digit: one without (empty, or a minus alone)
// gives no number and keeps the stored value.
inline bool HasDigit(std::string_view text) {
  for (char c : text) {
    if (c >= '0' && c <= '9') return true;
  }
  return false;
}

// Where a typed number starts: after blanks, at its sign or first digit.
inline std::size_t NumberStart(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  return i;
}

// The decimal number at the start of a text (after blanks, with an optional
// sign); 0 when none.  Kept modulo 2^64, so its low-order bits are those of
// the number typed however long it is.
inline int64_t LeadingNumber(std::string_view text) {
  std::size_t i = NumberStart(text);
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  uint64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + static_cast<uint64_t>(text[i] - '0');
  }
  if (negative) value = ~value + 1;
  return static_cast<int64_t>(value);
}

// The real number at the start of a text (after blanks, with an optional
// sign), read the same whatever the locale; 0 when none.
inline double LeadingReal(std::string_view text) {
  std::size_t i = NumberStart(text);
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  double value = 0.0;
  const char* first = text.data() + i;
  const auto result = std::from_chars(first, text.data() + text.size(), value);
  if (result.ec != std::errc()) return 0.0;
  return negative ? -value : value;
}

// A two-digit birth year as the record stores it (the year minus 1900): this
// century's year unless that is still to come, else the last one's.  -1 for
// a number that is not two digits.
inline int BirthYearFromTwoDigits(int64_t two_digits) {
  if (two_digits < 0 || two_digits > 99) return -1;
  const int this_year = platform::clock().LocalTime(platform::clock().Now()).tm_year + 1900;
  const int year = 2000 + static_cast<int>(two_digits);
  return (year > this_year ? year - 100 : year) - 1900;
}

// A two-digit year of a time value (which cannot lie before 1970): 70 to 99
// are 1970 to 1999, 0 to 69 are 2000 to 2069.  -1 for another number.
inline int TimeYearFromTwoDigits(int64_t two_digits) {
  if (two_digits < 0 || two_digits > 99) return -1;
  return static_cast<int>(two_digits) + (two_digits >= 70 ? 1900 : 2000);
}

}  // namespace kestrel2_entry
