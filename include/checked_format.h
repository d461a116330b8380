// SPDX-License-Identifier: Apache-2.0
// checked_format.h -- printf-style formatting that cannot be misled by its format.
//
// The program's printf-style functions (print, crlt, Log, bye, ...) take a
// format that is often a text of the message catalogue, which is outside
// input.  They all format through CheckedFormat: the format is checked
// against the types of the arguments actually passed, and formatted by
// fmt::sprintf only when every conversion fits.  A format that does not fit
// (a wrong conversion, more conversions than arguments, %n, %p, a '*' width,
// a width or precision above 255)
// is returned as it stands, unformatted.  Nothing here ever reads an
// argument that was not passed.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include <fmt/printf.h>

namespace kst {

// What kind of value an argument is, as far as printf conversions care.
enum class ArgKind { kInteger, kFloating, kString, kOther };

template <typename T>
constexpr ArgKind KindOf() {
  using D = std::decay_t<T>;
  if constexpr (std::is_same_v<D, bool>) {
    return ArgKind::kInteger;
  } else if constexpr (std::is_integral_v<D> || std::is_enum_v<D>) {
    return ArgKind::kInteger;
  } else if constexpr (std::is_floating_point_v<D>) {
    return ArgKind::kFloating;
  } else if constexpr (std::is_same_v<D, const char*> || std::is_same_v<D, char*> ||
                       std::is_same_v<D, std::string> || std::is_same_v<D, std::string_view>) {
    return ArgKind::kString;
  } else {
    return ArgKind::kOther;
  }
}

// True when every conversion of `format` has an argument of a fitting kind.
// Fewer conversions than arguments is fine (printf ignores the rest).
bool FormatFits(std::string_view format, std::span<const ArgKind> kinds);

// Called once for each format that did not fit, so debug mode can log it.
using UnfitFormatHook = void (*)(std::string_view format);
void SetUnfitFormatHook(UnfitFormatHook hook);
void ReportUnfitFormat(std::string_view format);

namespace detail {
template <typename T>
decltype(auto) PassArg(const T& arg) {
  if constexpr (std::is_enum_v<T>) {
    return static_cast<std::underlying_type_t<T>>(arg);
  } else if constexpr (std::is_same_v<T, std::string_view>) {
    return std::string(arg);
  } else {
    return (arg);
  }
}
}  // namespace detail

template <typename... Args>
std::string CheckedFormat(std::string_view format, const Args&... args) {
  if constexpr (sizeof...(Args) == 0) {
    static constexpr ArgKind kNone[1] = {ArgKind::kOther};
    if (!FormatFits(format, std::span<const ArgKind>(kNone, 0))) {
      ReportUnfitFormat(format);
      return std::string(format);
    }
  } else {
    static constexpr ArgKind kKinds[] = {KindOf<Args>()...};
    if (!FormatFits(format, kKinds)) {
      ReportUnfitFormat(format);
      return std::string(format);
    }
  }
  try {
    return fmt::sprintf(fmt::basic_string_view<char>(format.data(), format.size()),
                        detail::PassArg(args)...);
  } catch (const fmt::format_error&) {
    ReportUnfitFormat(format);
    return std::string(format);
  }
}

}  // namespace kst
