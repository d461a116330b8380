// SPDX-License-Identifier: Apache-2.0
// catalogue_stamp.h -- the stamp that closes the message catalogue.
//
// KESTREL2.DAT carries, in the record after its last text, the number of
// its texts and the version of their set: "KESTREL2.DAT 595 texts, version
// 1".  The catalogue compiler writes it; start-up refuses a catalogue whose
// stamp is missing (a truncated file) or differs from what the program
// needs (a stale one).  Header-only, so the compiler shares it.
#pragma once

#include <charconv>
#include <optional>
#include <string>
#include <string_view>

// The texts the program fetches (1 to 595), and the version of their set:
// raised whenever a text changes its number, its arguments or its sense,
// here and in data/kestrel2.msg together (the compiler checks they agree).
inline constexpr int kCatalogueTexts = 595;
inline constexpr int kCatalogueVersion = 1;

struct CatalogueStamp {
  int texts = 0;
  int version = 0;
  bool operator==(const CatalogueStamp&) const = default;
};

inline constexpr std::string_view kCatalogueStampStart = "KESTREL2.DAT ";

inline std::string CatalogueStampText(CatalogueStamp stamp) {
  return std::string(kCatalogueStampStart) + std::to_string(stamp.texts) + " texts, version " +
         std::to_string(stamp.version);
}

// The stamp a record's text holds, or nothing when it is not a stamp.
inline std::optional<CatalogueStamp> ParseCatalogueStamp(std::string_view text) {
  if (text.substr(0, kCatalogueStampStart.size()) != kCatalogueStampStart) return std::nullopt;
  text.remove_prefix(kCatalogueStampStart.size());
  CatalogueStamp stamp;
  auto [after_texts, e1] = std::from_chars(text.data(), text.data() + text.size(), stamp.texts);
  if (e1 != std::errc()) return std::nullopt;
  constexpr std::string_view kMiddle = " texts, version ";
  std::string_view rest(after_texts, static_cast<std::size_t>(text.data() + text.size() - after_texts));
  if (rest.substr(0, kMiddle.size()) != kMiddle) return std::nullopt;
  rest.remove_prefix(kMiddle.size());
  auto [end, e2] = std::from_chars(rest.data(), rest.data() + rest.size(), stamp.version);
  if (e2 != std::errc() || end != rest.data() + rest.size()) return std::nullopt;
  return stamp;
}
