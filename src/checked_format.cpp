// SPDX-License-Identifier: Apache-2.0
// Checks printf formats against the kinds of the arguments given.
#include "checked_format.h"

namespace kst {
namespace {

UnfitFormatHook g_unfit_hook = nullptr;

bool IsFlag(char c) { return c == '-' || c == '+' || c == ' ' || c == '#' || c == '0'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The widest field and the longest precision a format may ask for: a
// catalogue text with more would have the formatter build a text of that
// many bytes for one line.
constexpr int kFieldMax = 255;

// Skips the digits at format[*i]; false when their number exceeds kFieldMax.
bool SkipFieldNumber(std::string_view format, std::size_t* i) {
  int value = 0;
  for (; *i < format.size() && IsDigit(format[*i]); ++*i) {
    value = value * 10 + (format[*i] - '0');
    if (value > kFieldMax) return false;
  }
  return true;
}

}  // namespace

bool FormatFits(std::string_view format, std::span<const ArgKind> kinds) {
  std::size_t next_arg = 0;
  std::size_t i = 0;
  const std::size_t n = format.size();
  while (i < n) {
    if (format[i] != '%') {
      ++i;
      continue;
    }
    ++i;
    if (i >= n) return false;  // a lone '%' at the end
    if (format[i] == '%') {
      ++i;
      continue;
    }
    while (i < n && IsFlag(format[i])) ++i;
    if (!SkipFieldNumber(format, &i)) return false;
    if (i < n && format[i] == '.') {
      ++i;
      if (!SkipFieldNumber(format, &i)) return false;
    }
    // Length modifiers: h, hh, l, ll, L, z, j, t.
    while (i < n && (format[i] == 'h' || format[i] == 'l' || format[i] == 'L' ||
                     format[i] == 'z' || format[i] == 'j' || format[i] == 't'))
      ++i;
    if (i >= n) return false;
    const char conv = format[i++];
    ArgKind wanted;
    switch (conv) {
      case 'd': case 'i': case 'u': case 'x': case 'X': case 'o': case 'c':
        wanted = ArgKind::kInteger;
        break;
      case 'f': case 'F': case 'e': case 'E': case 'g': case 'G':
        wanted = ArgKind::kFloating;
        break;
      case 's':
        wanted = ArgKind::kString;
        break;
      default:  // %n, %p, '*' widths and anything unknown never fit
        return false;
    }
    if (next_arg >= kinds.size() || kinds[next_arg] != wanted) return false;
    ++next_arg;
  }
  return true;
}

void SetUnfitFormatHook(UnfitFormatHook hook) { g_unfit_hook = hook; }

void ReportUnfitFormat(std::string_view format) {
  if (g_unfit_hook != nullptr) g_unfit_hook(format);
}

}  // namespace kst
