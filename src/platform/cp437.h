// SPDX-License-Identifier: Apache-2.0
// cp437.h -- the PC's code page 437 as Unicode.
//
// The screen model holds CP437 bytes; the terminal shows them as Unicode and
// the build-time image tool reads image sources written in UTF-8.  Both use
// this one table.  Every byte has a glyph, 0x01-0x1F and 0x7F included;
// 0x00 shows as a blank.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// The Unicode character that shows CP437 byte `ch`.
char32_t Cp437ToUnicode(uint8_t ch);

// The CP437 byte that shows `c`, or -1 when CP437 has none.  ASCII maps to
// itself (control characters included).
int UnicodeToCp437(char32_t c);

// Decodes UTF-8 `text` into CP437 bytes.  False (with the offending offset
// in `*bad_at`) for malformed UTF-8 or a character CP437 lacks.
bool Utf8ToCp437(std::string_view text, std::string* out, std::size_t* bad_at);

// Encodes one Unicode character as UTF-8.
std::string Utf8Encode(char32_t c);

}  // namespace platform
