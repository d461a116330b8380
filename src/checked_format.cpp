// SPDX-License-Identifier: Apache-2.0
// Checks printf formats against the kinds of the arguments given.
#include "checked_format.h"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace kst {
namespace {

// Judges printf formats and splits simple ones for fast writing. FormatFits steps through a format
// beside the kinds of its arguments and refuses a conversion that has no matching argument.
// FormatPieces starts with that judgement, then cuts the format into runs of literal text, each
// ended by one text or integer conversion; its append methods bound the size with Most and write
// in place with Put. The hook here is shared by the whole program: it receives what is passed to
// ReportUnfitFormat, and while it is null the report is dropped.
UnfitFormatHook g_unfit_hook = nullptr;

bool IsFlag(char c) { return c == '-' || c == '+' || c == ' ' || c == '#' || c == '0'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The widest field and the longest precision a format may ask for: a
// catalogue text with more would have the formatter build a text of that
// many bytes for one line.
constexpr int kFieldMax = 255;

// Skips the digits at format[*i]; false when their number exceeds kFieldMax.
bool SkipFieldNumber(std::string_view format, std::size_t* i) {
  // The limit is tested after each digit, so value never goes past 2559 and cannot overflow: "255"
  // passes, "256" is refused at its last digit. No digit at all is accepted and leaves *i where it
  // was.
  int value = 0;
  for (; *i < format.size() && IsDigit(format[*i]); ++*i) {
    value = value * 10 + (format[*i] - '0');
    if (value > kFieldMax) return false;
  }
  return true;
}

}  // namespace

// Arguments are taken in order, one per conversion; "%%" takes none. Arguments left over do not
// make a format unfit: "%d" fits {kInteger, kString}, but "%d %s" does not fit {kInteger}.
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

namespace detail {

// Each early return leaves the format to the general formatter, with plain_ not set. "Hi %-5s,
// %d!" becomes literals_ "Hi , !" and three pieces: 0 to 3 with argument 0, 3 to 5 with argument
// 1, and 5 to 6 with none.
FormatPieces::FormatPieces(std::string_view format, std::span<const ArgKind> kinds) {
  if (!FormatFits(format, kinds)) return;
  std::size_t next_arg = 0;
  std::size_t i = 0;
  const std::size_t n = format.size();
  Piece piece;
  while (i < n) {
    if (format[i] != '%') {
      literals_ += format[i++];
      continue;
    }
    ++i;  // FormatFits saw a conversion or "%%" after every '%'
    if (format[i] == '%') {
      literals_ += format[i++];
      continue;
    }
    piece.end = literals_.size();
    for (; format[i] == '-'; ++i) piece.left = true;
    if (IsFlag(format[i])) return;  // '+', ' ', '#', '0': formatted the general way
    for (; IsDigit(format[i]); ++i) piece.width = piece.width * 10 + (format[i] - '0');
    if (format[i] == '.') {
      piece.precision = 0;
      for (++i; IsDigit(format[i]); ++i) piece.precision = piece.precision * 10 + (format[i] - '0');
    }
    const char conv = format[i++];
    piece.text = conv == 's';
    if (!piece.text && conv != 'd' && conv != 'i') return;  // and any length modifier
    if (!piece.text && piece.precision >= 0) return;
    piece.arg = static_cast<int>(next_arg++);
    pieces_.push_back(piece);
    piece = Piece{};
    piece.begin = literals_.size();
  }
  // The text after the last conversion, even when empty, closes the list. Its arg keeps Piece's
  // default, which has to be negative: Split stops there and Put writes no value for it.
  piece.end = literals_.size();
  pieces_.push_back(piece);
  plain_ = true;
}

// Gives the first piece whose argument is number k or later, or else the closing piece. The
// literal text in front of argument k belongs to that piece.
std::size_t FormatPieces::Split(std::size_t k) const {
  std::size_t p = 0;
  while (pieces_[p].arg >= 0 && static_cast<std::size_t>(pieces_[p].arg) < k) ++p;
  return p;
}

// Gives an upper bound in bytes for what Put writes for the same pieces, or 0 to refuse them. The
// count starts at 1 so that an empty result is not taken for a refusal.
std::size_t FormatPieces::Most(std::span<const PlainArg> args, std::size_t from, std::size_t to) const {
  std::size_t most = 1;  // never 0
  for (std::size_t i = from; i < to; ++i) {
    const Piece& p = pieces_[i];
    most += p.end - p.begin;
    if (p.arg < 0) continue;
    const PlainArg& a = args[static_cast<std::size_t>(p.arg)];
    if (!a.usable) return 0;
    // Put counts width and precision in bytes, so a text with either is refused when it has a byte
    // of 0x80 or above. Without them it is copied whole.
    if (p.text && (p.width > 0 || p.precision >= 0)) {
      unsigned char high = 0;
      for (const char c : a.text) high |= static_cast<unsigned char>(c);
      if (high >= 0x80) return 0;
    }
    // A number takes at most 11 characters.
    most += std::max<std::size_t>(static_cast<std::size_t>(p.width), p.text ? a.text.size() : 11);
  }
  return most;
}

// The caller must have made room for Most bytes. Precision cuts before width pads: "abc" under
// "%-5.2s" gives "ab" and three blanks. Returns the position after the last byte written.
char* FormatPieces::Put(char* to, std::span<const PlainArg> args, std::size_t from, std::size_t end) const {
  for (std::size_t i = from; i < end; ++i) {
    const Piece& p = pieces_[i];
    std::memcpy(to, literals_.data() + p.begin, p.end - p.begin);
    to += p.end - p.begin;
    if (p.arg < 0) continue;
    const PlainArg& a = args[static_cast<std::size_t>(p.arg)];
    char digits[16];
    std::string_view value = a.text;
    if (!p.text) {
      const auto written = std::to_chars(digits, digits + sizeof digits, a.number);
      value = std::string_view(digits, static_cast<std::size_t>(written.ptr - digits));
    } else if (p.precision >= 0 && static_cast<std::size_t>(p.precision) < value.size()) {
      value = value.substr(0, static_cast<std::size_t>(p.precision));
    }
    const std::size_t width = static_cast<std::size_t>(p.width);
    const std::size_t pad = width > value.size() ? width - value.size() : 0;
    if (!p.left) to = std::fill_n(to, pad, ' ');
    std::memcpy(to, value.data(), value.size());
    to += value.size();
    if (p.left) to = std::fill_n(to, pad, ' ');
  }
  return to;
}

// Written in place: one resize rather than an append per piece.
bool FormatPieces::AppendPieces(std::string* out, std::span<const PlainArg> args, std::size_t from,
                                std::size_t to) const {
  // Asked before *out is touched, so a refusal leaves it unchanged. The texts in args must not lie
  // in *out, whose bytes the resize may move.
  const std::size_t most = Most(args, from, to);
  if (most == 0) return false;
  const std::size_t old = out->size();
  out->resize(old + most);
  char* const first = out->data() + old;
  out->resize(old + static_cast<std::size_t>(Put(first, args, from, to) - first));
  return true;
}

// The head stands for the output up to and including argument k - 1; the pieces from Split(k) on
// follow it.
bool FormatPieces::AppendAfterHead(std::string* out, std::string_view head, std::span<const PlainArg> args,
                                   std::size_t k) const {
  if (!plain_) return false;
  const std::size_t from = Split(k);
  const std::size_t most = Most(args, from, pieces_.size());
  if (most == 0) return false;
  const std::size_t old = out->size();
  out->resize(old + head.size() + most);
  char* const first = out->data() + old;
  std::memcpy(first, head.data(), head.size());
  out->resize(old + static_cast<std::size_t>(Put(first + head.size(), args, from, pieces_.size()) - first));
  return true;
}

}  // namespace detail

}  // namespace kst
