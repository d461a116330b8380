// SPDX-License-Identifier: Apache-2.0
// A prepared format gives exactly what CheckedFormat gives for the same
// format and arguments, whichever way it takes: the plain copies (whole, or
// after a head made once), or the general formatter for the flags,
// conversions and texts it leaves to it.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <string_view>

#include "checked_format.h"

namespace {

using Text = std::string_view;

TEST(PreparedFormat, GivesWhatCheckedFormatGives) {
  const struct {
    const char* format;
    Text a;
    int n;
    Text b;
  } cases[] = {
      // The report line's conversions: padding, a text longer than its
      // width, an empty text, a cut to nothing.
      {"%-11s: #%d and %.0s#", "Real name", 1, "x"},
      {"%-11s: #%d%s", "Real name", 1, "* "},
      {"%-11s: %d%s", "A label longer than eleven", 42, " "},
      {"%-30s|%-6d|%.0s", "", 0, "gone"},
      {"%11s|%6d|%.2s", "right", -42, "cut here"},
      {"%s %d %s", "", INT_MIN, ""},
      {"%i and %%d %s", "unused", INT_MAX, "b"},
      {"no conversions at all", "", 0, ""},
      {"%s", "", 0, ""},
      // Texts beyond ASCII: the formatter counts their width and their cut
      // in characters.
      {"%-30s|%d|%.0s", "J\x81rgen M\xFCller", 7, "\x80\x80x"},
      {"%-5s|%d|%.1s", "\xC3\xA9t\xC3\xA9", 7, "\xC3\xA9t\xC3\xA9"},
      {"%s|%d|%s", "J\x81rgen", 7, "\x80"},
      {"%-5s|%d|%.1s", "abc", 7, "\xC3\xA9t"},
      // Flags, precisions and modifiers left to the formatter.
      {"%s|%05d|%s", "a", 42, "b"},
      {"%s|%+d|% s", "a", 42, "b"},
      {"%s|% d|%s", "a", 42, "b"},
      {"%s|%-05d|%s", "a", 42, "b"},
      {"%s|%.3d|%s", "a", 7, "b"},
      {"%s|%ld|%s", "a", 7, "b"},
      {"%s|%x|%s", "a", 255, "b"},
      {"%s|%c|%s", "a", 65, "b"},
      // Formats that do not fit their arguments stand as they are.
      {"%d|%d|%s", "a", 1, "b"},
      {"%s|%d|%s|%s", "a", 1, "b"},
      {"%s|%n|%s", "a", 1, "b"},
      {"%s|%*d|%s", "a", 1, "b"},
      {"%s|%d|%s%", "a", 1, "b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    const kst::PreparedFormat<Text, int, Text> prepared{std::string(c.format)};
    std::string out = "before|";
    prepared.AppendTo(&out, c.a, c.n, c.b);
    EXPECT_EQ(out, "before|" + kst::CheckedFormat(c.format, c.a, c.n, c.b));
    // Used again, it gives the same once more.
    prepared.AppendTo(&out, c.a, c.n, c.b);
    const std::string once = kst::CheckedFormat(c.format, c.a, c.n, c.b);
    EXPECT_EQ(out, "before|" + once + once);
    // Made from a head shared by its first k arguments, for every k.
    for (std::size_t k = 0; k <= 3; ++k) {
      SCOPED_TRACE(k);
      std::string head;
      out = "before|";
      if (prepared.MakeHead(&head, k, c.a, c.n, c.b)) {
        prepared.AppendWithHead(&out, head, k, c.a, c.n, c.b);
      } else {
        prepared.AppendTo(&out, c.a, c.n, c.b);
      }
      EXPECT_EQ(out, "before|" + once);
    }
  }
}

TEST(PreparedFormat, ArgumentsOfOtherTypesGoToTheFormatter) {
  const kst::PreparedFormat<const char*, unsigned, long> prepared{std::string("%-4s|%-4u|%d")};
  std::string out;
  prepared.AppendTo(&out, "ab", 4000000000u, -5L);
  EXPECT_EQ(out, kst::CheckedFormat("%-4s|%-4u|%d", "ab", 4000000000u, -5L));
  out.clear();
  prepared.AppendTo(&out, nullptr, 1u, 1L);
  EXPECT_EQ(out, kst::CheckedFormat("%-4s|%-4u|%d", static_cast<const char*>(nullptr), 1u, 1L));
}

}  // namespace
