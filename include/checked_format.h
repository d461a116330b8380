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
#include <utility>
#include <vector>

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

// A format prepared once for many uses with arguments of the same types: a
// report's line, written hundreds of thousands of times.  It is split once
// into its literal texts and plain conversions (%s with a '-' flag, a width
// and a precision; %d and %i of an int with a '-' flag and a width), so
// that each use is put together by copies.  Each use gives exactly what
// CheckedFormat gives: a format with anything else, and a use whose padded
// or cut text is not ASCII (the formatter counts those in characters, not
// bytes), go through CheckedFormat.
namespace detail {

struct PlainArg {
  std::string_view text;
  int number = 0;
  bool usable = false;  // false: only CheckedFormat formats it
};

template <typename T>
PlainArg PlainOf(const T& arg) {
  using D = std::decay_t<T>;
  if constexpr (std::is_same_v<D, int>) {
    return {{}, arg, true};
  } else if constexpr (std::is_same_v<D, const char*> || std::is_same_v<D, char*>) {
    if (arg == nullptr) return {};
    return {std::string_view(arg), 0, true};
  } else if constexpr (std::is_same_v<D, std::string> || std::is_same_v<D, std::string_view>) {
    return {std::string_view(arg), 0, true};
  } else {
    return {};
  }
}

class FormatPieces {
 public:
  FormatPieces(std::string_view format, std::span<const ArgKind> kinds);
  // Appends the format applied to `args` to `out`; false (nothing
  // appended) when it must be formatted by CheckedFormat instead.
  bool Append(std::string* out, std::span<const PlainArg> args) const {
    return plain_ && AppendPieces(out, args, 0, pieces_.size());
  }
  // The same in two parts: the text of the conversions of the arguments
  // before the `k`-th (the head), and the rest after a head made before.
  bool AppendHead(std::string* out, std::span<const PlainArg> args, std::size_t k) const {
    return plain_ && AppendPieces(out, args, 0, Split(k));
  }
  bool AppendAfterHead(std::string* out, std::string_view head, std::span<const PlainArg> args,
                       std::size_t k) const;

 private:
  struct Piece {
    std::size_t begin = 0;  // the literal text before the conversion,
    std::size_t end = 0;    // in literals_
    int arg = -1;           // the conversion after the literal text; -1: none
    bool text = false;      // %s, else %d or %i
    bool left = false;
    int width = 0;
    int precision = -1;
  };
  // The first piece whose conversion takes the `k`-th argument or a later
  // one (the arguments are taken in order), or the last piece.
  std::size_t Split(std::size_t k) const;
  // At most the bytes pieces [from, to) give with `args`; 0 when one of
  // them must go through CheckedFormat.
  std::size_t Most(std::span<const PlainArg> args, std::size_t from, std::size_t to) const;
  char* Put(char* to, std::span<const PlainArg> args, std::size_t from, std::size_t end) const;
  bool AppendPieces(std::string* out, std::span<const PlainArg> args, std::size_t from, std::size_t to) const;

  std::string literals_;
  std::vector<Piece> pieces_;
  bool plain_ = false;
};

}  // namespace detail

template <typename... Args>
class PreparedFormat {
  static_assert(sizeof...(Args) > 0, "a prepared format takes arguments");

 public:
  explicit PreparedFormat(std::string format)
      : format_(std::move(format)), pieces_(format_, std::span<const ArgKind>(kKinds)) {}

  void AppendTo(std::string* out, const Args&... args) const {
    const detail::PlainArg plain[] = {detail::PlainOf(args)...};
    if (!pieces_.Append(out, plain)) *out += CheckedFormat(format_, args...);
  }

  // For many uses that share their arguments before the `k`-th: MakeHead
  // gives the text those arguments make, once (false when it must be made
  // for each use by AppendTo instead); AppendWithHead appends `head`, made
  // with the same first `k` arguments, and the rest of the format.  The
  // result is AppendTo's.
  bool MakeHead(std::string* head, std::size_t k, const Args&... args) const {
    const detail::PlainArg plain[] = {detail::PlainOf(args)...};
    head->clear();
    return pieces_.AppendHead(head, plain, k);
  }
  void AppendWithHead(std::string* out, std::string_view head, std::size_t k, const Args&... args) const {
    const detail::PlainArg plain[] = {detail::PlainOf(args)...};
    if (!pieces_.AppendAfterHead(out, head, plain, k)) AppendTo(out, args...);
  }

 private:
  static constexpr ArgKind kKinds[] = {KindOf<Args>()...};
  std::string format_;
  detail::FormatPieces pieces_;
};

}  // namespace kst
