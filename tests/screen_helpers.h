// SPDX-License-Identifier: Apache-2.0
// screen_helpers.h -- looking at the headless screen in tests.
//
// ScreenTest installs a headless screen, the fixed clock and scripted keys
// (no BBS folder) for tests of drawing alone.  The accessors read the screen
// with the program's 1-based coordinates: column 1-80, row 1-25.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "platform/cp437.h"
#include "platform/doubles.h"
#include "platform/platform.h"
#include "platform/screen.h"

namespace kst_test {

inline platform::Cell CellAt(const platform::Display& d, int column, int row) {
  return d.At(column - 1, row - 1);
}

// `length` characters (CP437 bytes) from (column, row), along the row.
inline std::string TextAt(const platform::Display& d, int column, int row, int length) {
  std::string text;
  for (int i = 0; i < length; ++i) text.push_back(static_cast<char>(CellAt(d, column + i, row).ch));
  return text;
}

// The CP437 bytes of a text written in UTF-8.
inline std::string Cp437(std::string_view utf8) {
  std::string out;
  std::size_t bad = 0;
  EXPECT_TRUE(platform::Utf8ToCp437(utf8, &out, &bad)) << "no CP437 for byte " << bad << " of " << utf8;
  return out;
}

// A screen row as readable UTF-8 (for failure messages).
inline std::string RowUtf8(const platform::Display& d, int row) {
  std::string out;
  for (int x = 0; x < platform::kScreenColumns; ++x) {
    out += platform::Utf8Encode(platform::Cp437ToUnicode(d.At(x, row - 1).ch));
  }
  return out;
}

class ScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_ = platform::Current();
    platform::Platform& p = platform::Current();
    p.display = &display_;
    p.clock = &clock_;
    p.keyboard = &keys_;
  }
  void TearDown() override { platform::Current() = old_; }

  platform::Cell At(int column, int row) const { return CellAt(display_, column, row); }
  std::string Text(int column, int row, int length) const { return TextAt(display_, column, row, length); }

  platform::Display display_;
  platform::TestClock clock_;
  platform::ScriptedKeyboard keys_;

 private:
  platform::Platform old_;
};

}  // namespace kst_test
