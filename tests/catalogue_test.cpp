// SPDX-License-Identifier: Apache-2.0
// The compiled message catalogue and the data files shipped beside it.
//
// The catalogue is read straight from build/KESTREL2.DAT (595 headerless
// records of 161 bytes, text n at byte (n - 1) * 161) together with the
// argument types its source declares (build/kestrel2_types.txt, written by
// kstcat), so these checks stand on their own, apart from the catalogue
// reader.  Every text is formatted through the program's own formatter with
// values of its declared types, and every text drawn at a known place is
// checked against the room it has there.
#include <gtest/gtest.h>

#include "build_paths.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <ctime>
#include <fstream>
#include <map>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "catalogue_stamp.h"
#include "checked_format.h"

namespace {

constexpr int kRecords = 595;
constexpr std::size_t kRecordLength = 161;
constexpr char kCataloguePath[] = KST_BUILD_DIR "/KESTREL2.DAT";
constexpr char kTypesPath[] = KST_BUILD_DIR "/kestrel2_types.txt";
constexpr char kDataDir[] = KST_SOURCE_DIR "/data/";

// The numbers the program fetches.  Inside these runs nothing is skipped;
// every number outside them is an empty record.
constexpr std::pair<int, int> kFetched[] = {
    {1, 6},     {9, 24},    {26, 36},   {41, 218},  {221, 378},
    {380, 389}, {391, 515}, {517, 531}, {533, 540}, {580, 595}};

bool IsFetched(int number) {
  for (const auto& [first, last] : kFetched)
    if (number >= first && number <= last) return true;
  return false;
}

struct Catalogue {
  std::string error;                               // why it could not be read
  std::uintmax_t size = 0;                         // the file's length
  std::vector<std::string> texts;                  // [number], [0] unused
  std::map<int, std::vector<std::string>> types;   // declared, per number
};

std::vector<std::string> SplitTypes(const std::string& written) {
  std::vector<std::string> types;
  if (written == "-") return types;
  std::stringstream list(written);
  std::string one;
  while (std::getline(list, one, ',')) types.push_back(one);
  return types;
}

Catalogue Load() {
  Catalogue catalogue;
  std::ifstream file(kCataloguePath, std::ios::binary);
  if (!file) {
    catalogue.error = std::string(kCataloguePath) + " cannot be opened";
    return catalogue;
  }
  const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  catalogue.size = bytes.size();
  // The texts, and the stamp after them.
  catalogue.texts.resize(kRecords + 2);
  for (int n = 1; n <= kRecords + 1 && n * kRecordLength <= bytes.size(); ++n) {
    const std::string_view record(bytes.data() + (n - 1) * kRecordLength, kRecordLength);
    catalogue.texts[n] = std::string(record.substr(0, record.find('\0')));
  }
  std::ifstream types(kTypesPath);
  if (!types) {
    catalogue.error = std::string(kTypesPath) + " cannot be opened";
    return catalogue;
  }
  int number = 0;
  std::string written;
  while (types >> number >> written) catalogue.types[number] = SplitTypes(written);
  return catalogue;
}

const Catalogue& TheCatalogue() {
  static const Catalogue catalogue = Load();
  return catalogue;
}

const std::string& Text(int number) { return TheCatalogue().texts.at(number); }

const std::vector<std::string>& Types(int number) {
  static const std::vector<std::string> kNone;
  const auto found = TheCatalogue().types.find(number);
  return found == TheCatalogue().types.end() ? kNone : found->second;
}

bool IsDateTimeFormat(int number) {
  const auto& types = Types(number);
  return types.size() == 1 && types[0] == "strftime";
}

// One argument value, of one of the three kinds printf conversions tell apart.
struct Value {
  kst::ArgKind kind;
  long long integer = 0;
  double real = 0;
  std::string text;
};

// The widest value of a declared type: 16-bit numbers as 65535, 32-bit ones
// as 4294967295, strings of the given width.
Value WidestOf(const std::string& type, int string_width) {
  if (type == "s") return {kst::ArgKind::kString, 0, 0, std::string(string_width, 'W')};
  if (type == "f") return {kst::ArgKind::kFloating, 0, 99999.99, {}};
  if (type == "c") return {kst::ArgKind::kInteger, 'M', 0, {}};
  if (type == "ld" || type == "lu") return {kst::ArgKind::kInteger, 4294967295LL, 0, {}};
  return {kst::ArgKind::kInteger, 65535, 0, {}};
}

// Values for a text's declared types; string arguments take the widths given
// in order (the last width standing for the rest).
std::vector<Value> ValuesFor(int number, const std::vector<int>& string_widths = {}) {
  std::vector<Value> values;
  std::size_t next_width = 0;
  for (const std::string& type : Types(number)) {
    int width = 12;  // where no width is given, any string will do
    if (type == "s" && !string_widths.empty()) {
      width = string_widths[std::min(next_width, string_widths.size() - 1)];
      ++next_width;
    }
    values.push_back(WidestOf(type, width));
  }
  return values;
}

// Texts of up to four arguments are formatted through a generic dispatch;
// the few longer argument lists are listed in LongFormat, so the number of
// formatter instantiations stays small.  A text with a new long list fails
// EveryTextFormatsWithItsDeclaredTypes until its list is added there.
constexpr std::size_t kGenericArguments = 4;

// Calls the program's formatter with the values, one C++ argument each.
template <typename... Args>
std::string CallFormatter(std::string_view format, std::span<const Value> rest,
                          const Args&... args) {
  if constexpr (sizeof...(Args) == kGenericArguments) {
    return kst::CheckedFormat(format, args...);
  } else {
    if (rest.empty()) return kst::CheckedFormat(format, args...);
    const Value& value = rest.front();
    switch (value.kind) {
      case kst::ArgKind::kInteger:
        return CallFormatter(format, rest.subspan(1), args..., value.integer);
      case kst::ArgKind::kFloating:
        return CallFormatter(format, rest.subspan(1), args..., value.real);
      default:
        return CallFormatter(format, rest.subspan(1), args..., value.text);
    }
  }
}

template <kst::ArgKind kKind>
const auto& ValueAs(const Value& value) {
  if constexpr (kKind == kst::ArgKind::kInteger) {
    return value.integer;
  } else if constexpr (kKind == kst::ArgKind::kFloating) {
    return value.real;
  } else {
    return value.text;
  }
}

template <kst::ArgKind... kKinds, std::size_t... kIndex>
std::string CallWithKinds(std::string_view format, std::span<const Value> values,
                          std::index_sequence<kIndex...>) {
  return kst::CheckedFormat(format, ValueAs<kKinds>(values[kIndex])...);
}

// Formats with the listed kinds when the values are of exactly those kinds.
template <kst::ArgKind... kKinds>
bool FormatAs(std::string_view format, std::span<const Value> values, std::string* text) {
  constexpr kst::ArgKind kWanted[] = {kKinds...};
  if (values.size() != sizeof...(kKinds)) return false;
  for (std::size_t i = 0; i < values.size(); ++i)
    if (values[i].kind != kWanted[i]) return false;
  *text = CallWithKinds<kKinds...>(format, values, std::make_index_sequence<sizeof...(kKinds)>());
  return true;
}

// The argument lists longer than kGenericArguments that the catalogue uses.
bool LongFormat(std::string_view format, std::span<const Value> values, std::string* text) {
  using enum kst::ArgKind;
  return FormatAs<kInteger, kInteger, kInteger, kInteger, kInteger>(format, values, text) ||
         FormatAs<kString, kString, kInteger, kString, kString, kInteger, kString>(format, values,
                                                                                 text);
}

int g_unfit_formats = 0;
void CountUnfit(std::string_view) { ++g_unfit_formats; }

struct Formatted {
  std::string text;
  bool fits;
};

Formatted Format(std::string_view format, std::span<const Value> values) {
  g_unfit_formats = 0;
  kst::SetUnfitFormatHook(CountUnfit);
  std::string text;
  if (values.size() <= kGenericArguments) {
    text = CallFormatter(format, values);
  } else if (!LongFormat(format, values, &text)) {
    ADD_FAILURE() << "no formatter call for this list of " << values.size()
                  << " arguments: add it to LongFormat";
    ++g_unfit_formats;
  }
  kst::SetUnfitFormatHook(nullptr);
  return {std::move(text), g_unfit_formats == 0};
}

Formatted FormatWidest(int number, const std::vector<int>& string_widths = {}) {
  const std::vector<Value> values = ValuesFor(number, string_widths);
  return Format(Text(number), values);
}

// What the screen shows of a text: colour codes (0x03 or 0x05 and the
// character after it) take no cell.
std::string Visible(std::string_view text) {
  std::string shown;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\x03' || text[i] == '\x05') {
      ++i;
      continue;
    }
    shown += text[i];
  }
  return shown;
}

bool HasColourCodes(std::string_view text) {
  return text.find('\x03') != std::string_view::npos ||
         text.find('\x05') != std::string_view::npos;
}

bool HasControlCharacters(std::string_view shown) {
  for (unsigned char c : shown)
    if (c < 0x20 || c == 0x7F) return true;
  return false;
}

class CatalogueTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(TheCatalogue().error, ""); }
};

// ---- the records ---------------------------------------------------------

// 595 texts and the stamp after them, records of 161 bytes without header.
TEST_F(CatalogueTest, Holds595RecordsOf161BytesWithoutHeaderAndTheStamp) {
  EXPECT_EQ(TheCatalogue().size, (kRecords + 1) * kRecordLength);
  // A header would begin 0xFF 0xFF; text 1 begins at byte 0 instead.
  EXPECT_NE(Text(1).substr(0, 2), "\xFF\xFF");
  EXPECT_EQ(Text(kRecords + 1), "KESTREL2.DAT 595 texts, version " + std::to_string(kCatalogueVersion));
  const std::optional<CatalogueStamp> stamp = ParseCatalogueStamp(Text(kRecords + 1));
  ASSERT_TRUE(stamp.has_value());
  EXPECT_EQ(*stamp, (CatalogueStamp{kCatalogueTexts, kCatalogueVersion}));
  EXPECT_EQ(kRecords, kCatalogueTexts);
}

TEST_F(CatalogueTest, EveryFetchedNumberHasATextAndDeclaredTypes) {
  for (int n = 1; n <= kRecords; ++n) {
    if (!IsFetched(n)) continue;
    EXPECT_FALSE(Text(n).empty()) << "text " << n << " is empty";
    EXPECT_TRUE(TheCatalogue().types.count(n)) << "text " << n << " declares no argument types";
  }
}

TEST_F(CatalogueTest, NumbersNoCallerFetchesAreEmpty) {
  for (int n = 1; n <= kRecords; ++n) {
    if (IsFetched(n)) continue;
    EXPECT_EQ(Text(n), "") << "text " << n << " is not fetched by anything; is it misnumbered?";
  }
}

TEST_F(CatalogueTest, EveryTextFormatsWithItsDeclaredTypes) {
  for (int n = 1; n <= kRecords; ++n) {
    if (Text(n).empty() || IsDateTimeFormat(n)) continue;
    const Formatted formatted = FormatWidest(n);
    EXPECT_TRUE(formatted.fits) << "text " << n << " does not fit its declared types: \""
                                << Text(n) << "\"";
  }
}

TEST_F(CatalogueTest, EveryTextUsesEveryArgumentItIsGiven) {
  // 581 is formatted with its own text, which it must not repeat.
  constexpr int kIgnoresItsArgument = 581;
  for (int n = 1; n <= kRecords; ++n) {
    if (Text(n).empty() || IsDateTimeFormat(n) || n == kIgnoresItsArgument) continue;
    std::vector<kst::ArgKind> kinds;
    for (const Value& value : ValuesFor(n)) kinds.push_back(value.kind);
    if (kinds.empty()) continue;
    kinds.pop_back();
    // Without its last argument a text that uses it no longer fits.
    EXPECT_FALSE(kst::FormatFits(Text(n), kinds))
        << "text " << n << " leaves its last argument unused: \"" << Text(n) << "\"";
  }
}

TEST_F(CatalogueTest, DateTimeFormatsShowTheTime) {
  std::tm one{};
  one.tm_year = 93;
  one.tm_mon = 6;
  one.tm_mday = 4;
  one.tm_hour = 9;
  std::tm other = one;
  other.tm_mday = 5;
  other.tm_hour = 17;
  for (int n : {2, 351, 401}) {
    ASSERT_TRUE(IsDateTimeFormat(n)) << "text " << n << " is a date-time format";
    char first[81] = {};
    char second[81] = {};
    const std::size_t length = std::strftime(first, sizeof first, Text(n).c_str(), &one);
    std::strftime(second, sizeof second, Text(n).c_str(), &other);
    EXPECT_GT(length, 0u) << "text " << n << " gives nothing within 80 characters";
    EXPECT_STRNE(first, second) << "text " << n << " does not show the date and time";
  }
}

TEST_F(CatalogueTest, SettingsFileFormatsGiveACommentLineAndAValueLine) {
  const std::pair<int, Value> kItems[] = {
      {533, {kst::ArgKind::kInteger, 24, 0, {}}},  {534, {kst::ArgKind::kInteger, 80, 0, {}}},
      {535, {kst::ArgKind::kInteger, 10, 0, {}}},  {536, {kst::ArgKind::kInteger, 0, 0, {}}},
      {537, {kst::ArgKind::kInteger, 45, 0, {}}},  {538, {kst::ArgKind::kString, 0, 0, "YES"}},
      {539, {kst::ArgKind::kString, 0, 0, "Q.EXE"}}};
  for (const auto& [n, value] : kItems) {
    const Formatted formatted = Format(Text(n), std::span<const Value>(&value, 1));
    ASSERT_TRUE(formatted.fits) << "text " << n;
    const std::string expected_value =
        value.kind == kst::ArgKind::kString ? value.text : std::to_string(value.integer);
    const std::size_t end_of_comment = formatted.text.find('\n');
    ASSERT_NE(end_of_comment, std::string::npos) << "text " << n << " has no comment line";
    EXPECT_EQ(formatted.text[0], ';') << "text " << n;
    EXPECT_EQ(formatted.text.substr(end_of_comment + 1), expected_value + "\n") << "text " << n;
  }
}

TEST_F(CatalogueTest, StoredTextsFitTheFieldsThatHoldThem) {
  struct Stored {
    int number;
    std::size_t most_bytes;
    std::vector<int> string_widths;
  };
  const Stored kStored[] = {
      // computer types: 16-byte table entries
      {292, 15, {}}, {293, 15, {}}, {294, 15, {}}, {295, 15, {}}, {296, 15, {}},
      {297, 15, {}}, {298, 15, {}}, {299, 15, {}}, {300, 15, {}}, {301, 15, {}},
      {584, 15, {}},
      {430, 19, {}},       // a language name
      {254, 62, {}},       // stands in for a chat reason of up to 62 characters
      {268, 80, {14}},     // a macro of 80 bytes, with the version text
      {385, 80, {50}},     // an 81-byte short message, with the SysOp's name
      {439, 14, {}}, {440, 14, {}}, {441, 14, {}}, {442, 14, {}}, {449, 14, {}},  // words
  };
  for (const Stored& stored : kStored) {
    const Formatted formatted = FormatWidest(stored.number, stored.string_widths);
    EXPECT_LE(formatted.text.size(), stored.most_bytes) << "text " << stored.number;
  }
}

// ---- texts drawn at a stated place ----------------------------------------

enum class Draw {
  kPrint,   // through print: colour codes are interpreted
  kDirect,  // a direct cell write: colour codes would show as characters
};

constexpr int kRow = 81;      // a text on rows 1 to 24 may end in column 80
constexpr int kLastRow = 80;  // on row 25 writing column 80 scrolls the screen

struct Place {
  int number;
  int column;
  int row;
  int stop;  // the first column the text must not reach: its entry, echo or the next field
  Draw draw = Draw::kPrint;
  std::vector<int> string_widths = {};  // widths of the string arguments, in order
  bool exact = false;                   // it must cover every cell up to `stop`
};

const std::vector<Place>& Places() {
  using enum Draw;
  static const std::vector<Place> kPlaces = {
      // start-up, command-line help and exit
      {4, 1, 1, kRow}, {5, 1, 3, kRow}, {15, 1, 1, kRow, kPrint, {14}}, {16, 1, 3, kRow},
      {17, 1, 5, kRow}, {18, 1, 8, kRow}, {35, 1, 12, kRow, kDirect}, {36, 1, 13, kRow, kDirect},
      {41, 1, 17, kRow, kDirect}, {355, 1, 17, kRow, kPrint, {14}}, {357, 1, 21, kRow},
      {358, 1, 10, kRow, kPrint, {14}}, {359, 1, 12, kRow, kDirect},
      // phone and password checks, partial name match, names rebuild
      {343, 1, 23, kRow}, {345, 1, 23, kRow, kDirect}, {346, 1, 24, kRow, kDirect, {30}},
      {361, 1, 23, kRow, kDirect},
      // configuration editor: inside the frame, prompts before their entries
      {511, 72, 25, kLastRow, kPrint, {}, true}, {512, 2, 2, 80, kDirect, {14}},
      {513, 44, 10, 80, kDirect}, {514, 44, 12, 80, kDirect}, {515, 3, 24, 79},
      {517, 3, 24, 79}, {518, 3, 24, 79}, {519, 3, 24, 79}, {520, 3, 24, 79},
      {521, 3, 24, 45}, {522, 3, 24, 50}, {523, 3, 24, 59}, {524, 3, 24, 43}, {525, 3, 24, 36},
      {526, 3, 24, 79}, {527, 3, 24, 79}, {528, 3, 24, 52}, {529, 3, 24, 79}, {530, 3, 24, 79},
      // computer types in their 15-character field
      {292, 30, 9, 45, kDirect}, {293, 30, 9, 45, kDirect}, {294, 30, 9, 45, kDirect},
      {295, 30, 9, 45, kDirect}, {296, 30, 9, 45, kDirect}, {297, 30, 9, 45, kDirect},
      {298, 30, 9, 45, kDirect}, {299, 30, 9, 45, kDirect}, {300, 30, 9, 45, kDirect},
      {301, 30, 9, 45, kDirect}, {584, 30, 9, 45, kDirect},
      // the ten cells of a progress bar; the input mode indicators; line editing
      {380, 41, 23, 51, kDirect}, {420, 72, 25, kLastRow, kPrint, {}, true},
      {421, 72, 25, kLastRow, kPrint, {}, true}, {424, 52, 25, kLastRow},
      // the account screen's fields and labels
      {580, 24, 1, 59, kDirect}, {581, 24, 1, 64, kDirect}, {582, 1, 2, 12, kDirect},
      {583, 1, 2, 12, kDirect}, {43, 29, 5, 37, kDirect, {}, true}, {585, 72, 13, 80, kDirect},
      {586, 15, 14, 80}, {587, 15, 14, 80, kDirect}, {588, 70, 20, 79, kDirect},
      {589, 70, 20, 79, kDirect}, {590, 70, 20, 79, kDirect},
      // protocol names in the 30-character box of the toggles screen
      {591, 47, 18, 77, kDirect}, {592, 47, 18, 77, kDirect}, {593, 47, 18, 77, kDirect},
      {594, 47, 18, 77, kDirect}, {595, 47, 18, 77, kDirect},
      // main loop
      {164, 1, 23, 51}, {71, 1, 23, kRow}, {72, 1, 24, 36}, {73, 36, 24, kRow},
      {208, 1, 23, kRow, kDirect}, {209, 1, 23, kRow}, {279, 1, 23, kRow}, {280, 1, 23, kRow},
      {287, 1, 23, kRow}, {153, 1, 23, kRow},
      // field commands: prompts on row 23, entries and echoes on row 23 after them
      {45, 1, 23, kRow}, {83, 1, 23, kRow}, {84, 1, 23, kRow}, {86, 1, 23, kRow},
      {88, 1, 23, kRow}, {90, 1, 23, kRow}, {92, 1, 23, kRow}, {94, 1, 23, kRow},
      {96, 1, 23, kRow}, {98, 1, 23, kRow}, {100, 1, 23, kRow}, {102, 1, 23, kRow},
      {104, 1, 23, kRow}, {107, 1, 23, kRow}, {109, 1, 23, kRow}, {111, 1, 23, kRow},
      {114, 1, 23, 20}, {115, 1, 24, kRow}, {117, 1, 23, kRow}, {120, 1, 23, kRow},
      {122, 1, 23, kRow}, {124, 1, 23, kRow}, {127, 1, 23, kRow}, {129, 1, 23, kRow},
      {131, 1, 23, kRow}, {133, 1, 23, kRow}, {135, 1, 23, kRow}, {138, 1, 23, kRow},
      {141, 1, 23, 22}, {144, 1, 23, kRow}, {171, 1, 23, kRow}, {178, 1, 23, 44},
      {179, 1, 23, kRow}, {181, 1, 23, 43}, {182, 1, 23, kRow}, {188, 1, 23, kRow},
      {190, 1, 23, kRow}, {235, 1, 23, kRow}, {238, 1, 23, kRow}, {240, 1, 23, kRow},
      {274, 1, 23, kRow}, {275, 1, 23, 45}, {49, 3, 23, 79},
      // whole-file commands
      {167, 1, 23, kRow}, {168, 1, 23, kRow, kDirect}, {173, 1, 23, 53},
      {175, 1, 23, kRow, kDirect}, {242, 1, 23, kRow}, {243, 1, 23, kRow}, {245, 1, 23, 62},
      {248, 1, 23, kRow}, {259, 1, 23, kRow},
      // toggles and QWK submenu (inside its frame)
      {52, 2, 2, 80, kDirect, {14, 30}}, {53, 7, 9, 37, kDirect}, {54, 7, 9, 37, kDirect},
      {55, 72, 25, kLastRow, kPrint, {}, true}, {56, 3, 23, 79}, {57, 3, 23, 79},
      {58, 3, 23, 79}, {59, 3, 24, 7, kPrint, {}, true}, {60, 3, 23, 44}, {61, 3, 24, 79},
      {62, 3, 23, 42}, {63, 3, 24, 79},
      // documentation viewer
      {68, 1, 25, kLastRow}, {69, 1, 25, kLastRow},
      // account resets, macros and flags
      {66, 1, 23, kRow}, {155, 1, 23, 50}, {193, 1, 23, kRow}, {194, 1, 23, kRow},
      {263, 1, 1, kRow, kPrint, {30}}, {264, 1, 2, kRow}, {265, 1, 5, kRow}, {266, 1, 8, kRow},
      {267, 1, 11, kRow}, {270, 1, 13, kRow}, {147, 1, 23, 41}, {148, 1, 23, 48},
      {149, 1, 23, 46}, {227, 1, 23, kRow}, {228, 1, 23, 20}, {229, 1, 24, kRow},
      {230, 1, 23, 29}, {231, 1, 24, kRow}, {253, 1, 23, 18},
      // undelete
      {212, 1, 23, kRow}, {214, 1, 23, kRow}, {215, 1, 23, kRow},
      // swap
      {326, 1, 23, 41, kDirect}, {327, 1, 23, kRow}, {328, 1, 23, 22, kDirect},
      {329, 1, 23, kRow}, {333, 1, 23, kRow}, {335, 1, 23, kRow}, {336, 1, 23, kRow},
      {338, 1, 23, kRow},
      // search: the menu before its echo column, row 24 before the progress frame
      {433, 1, 23, 77}, {434, 1, 24, 33}, {436, 1, 24, 36}, {443, 1, 24, 31},
      {445, 1, 24, 31}, {456, 1, 24, 46}, {460, 1, 24, 32}, {465, 1, 24, 45}, {467, 1, 24, 29},
      {438, 1, 24, 62}, {452, 1, 24, 62}, {457, 1, 24, 62, kPrint, {2}}, {458, 1, 24, 62},
      {461, 1, 24, 62, kPrint, {3}}, {466, 1, 24, 62}, {469, 1, 24, 62, kPrint, {30}},
      {245, 1, 24, 62},
      // top users
      {482, 1, 23, kRow}, {484, 1, 23, 46}, {485, 1, 24, kRow}, {486, 1, 24, 46},
      {488, 1, 24, 40}, {490, 1, 24, 44}, {492, 1, 24, 47}, {493, 1, 23, kRow},
      {508, 1, 23, kRow}, {509, 1, 1, kRow, kPrint, {50}}, {510, 1, 24, kRow, kPrint, {14}},
      // duplicate comparison
      {394, 1, 23, 35}, {395, 1, 24, kRow}, {396, 1, 24, 35}, {397, 1, 24, kRow},
      {398, 1, 23, kRow, kPrint, {30}}, {399, 1, 23, kRow, kPrint, {30}},
      {404, 18, 24, 63, kDirect}, {405, 1, 23, kRow}, {418, 1, 23, kRow},
      {419, 1, 25, kLastRow},
      // account printing
      {302, 1, 23, kRow}, {303, 1, 23, kRow}, {304, 1, 23, kRow}, {305, 1, 23, kRow},
      {306, 1, 23, kRow, kPrint, {30}}, {308, 1, 23, kRow, kPrint, {30}},
      // short messages and e-mail
      {381, 1, 23, kRow}, {383, 1, 23, kRow}, {386, 1, 23, kRow}, {387, 1, 24, kRow},
      {388, 1, 24, kRow}, {391, 1, 25, kLastRow},
  };
  return kPlaces;
}

std::string Describe(const Place& place) {
  return "text " + std::to_string(place.number) + " at column " + std::to_string(place.column) +
         ", row " + std::to_string(place.row);
}

TEST_F(CatalogueTest, TextsFitWhereTheyAreDrawn) {
  for (const Place& place : Places()) {
    const Formatted formatted = FormatWidest(place.number, place.string_widths);
    ASSERT_TRUE(formatted.fits) << Describe(place);
    const std::string shown = Visible(formatted.text);
    const int room = place.stop - place.column;
    EXPECT_LE(static_cast<int>(shown.size()), room)
        << Describe(place) << " runs into column " << place.stop << ": \"" << shown << "\"";
    if (place.exact) {
      EXPECT_EQ(static_cast<int>(shown.size()), room)
          << Describe(place) << " must cover all " << room << " cells: \"" << shown << "\"";
    }
    EXPECT_FALSE(HasControlCharacters(shown)) << Describe(place) << " holds a control character";
    if (place.draw == Draw::kDirect) {
      EXPECT_FALSE(HasColourCodes(formatted.text))
          << Describe(place) << " is written straight into the cells; its colour codes would show";
    }
  }
}

TEST_F(CatalogueTest, ProgressFramesLineUpWithTheirBars) {
  struct Frame {
    int number;
    int column;  // where the text starts
    int bar;     // the first of the ten cells the progress marks go to
  };
  const Frame kFrames[] = {{168, 1, 41}, {175, 1, 39}, {493, 1, 33}, {404, 18, 21}, {404, 18, 47}};
  for (const Frame& frame : kFrames) {
    const std::string shown = Visible(FormatWidest(frame.number).text);
    const std::size_t open = frame.bar - 1 - frame.column;
    ASSERT_GE(shown.size(), open + 12) << "text " << frame.number;
    EXPECT_EQ(shown.substr(open, 12), "[          ]")
        << "text " << frame.number << ": the bar at column " << frame.bar << " sits in \""
        << shown << "\"";
  }
}

TEST_F(CatalogueTest, CellsOtherFieldsAreDrawnIntoStayBlank) {
  struct Gap {
    int number;
    int column;  // where the text starts
    int first;   // the cells another field is drawn into
    int last;
  };
  const Gap kGaps[] = {
      {580, 24, 38, 46},  // the registration date (up to nine characters)
      {493, 1, 24, 29},   // the account number being scanned
  };
  for (const Gap& gap : kGaps) {
    const std::string shown = Visible(FormatWidest(gap.number).text);
    for (int column = gap.first; column <= gap.last; ++column) {
      const std::size_t at = column - gap.column;
      if (at < shown.size()) {
        EXPECT_EQ(shown[at], ' ') << "text " << gap.number << " writes into column " << column;
      }
    }
  }
}

TEST_F(CatalogueTest, TopUsersRowsFitWithTheirTieTexts) {
  // Each row is "%s %s": the leader (or default) text and the tie text.
  const std::string tie = Visible(FormatWidest(494).text);
  for (int n = 495; n <= 506; ++n) {
    const std::string leader = Visible(FormatWidest(n, {30}).text);
    EXPECT_LE(leader.size() + 1 + tie.size(), 80u) << "leader text " << n << ": " << leader;
  }
  for (int n = 470; n <= 481; ++n)
    EXPECT_LE(Visible(Text(n)).size() + 1, 80u) << "default text " << n;
}

TEST_F(CatalogueTest, AgePromptsEndBeforeTheirEntryWithEveryComparisonWord) {
  // 451's entry starts at column 34 plus the word's length, 454's at column 48.
  for (int word : {439, 440, 441, 449}) {
    const std::vector<Value> values = {{kst::ArgKind::kString, 0, 0, Text(word)}};
    const std::size_t value_prompt = Visible(Format(Text(451), values).text).size();
    EXPECT_LT(value_prompt, 34 + Text(word).size()) << "451 with word " << word;
    const std::size_t upper_prompt = Visible(Format(Text(454), values).text).size();
    EXPECT_LT(upper_prompt, 48u) << "454 with word " << word;
  }
}

// ---- the manual, the pick lists and the computer types --------------------

std::vector<std::string> ReadLines(const std::string& path, bool* ends_with_line_end) {
  std::ifstream file(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  *ends_with_line_end = !bytes.empty() && bytes.back() == '\n';
  std::vector<std::string> lines;
  std::stringstream stream(bytes);
  std::string line;
  while (std::getline(stream, line)) lines.push_back(line);
  return lines;
}

TEST(DataFiles, ManualLinesFitTheDocumentationViewer) {
  bool ends = false;
  const std::vector<std::string> lines = ReadLines(std::string(kDataDir) + "KSTDOC.CLR", &ends);
  ASSERT_GT(lines.size(), 24u) << "KSTDOC.CLR is missing or has less than a page";
  EXPECT_TRUE(ends) << "the last line loses nothing only when it ends with a line end";
  for (std::size_t k = 0; k < lines.size(); ++k) {
    const std::string& line = lines[k];
    std::size_t shown = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
      const unsigned char c = line[i];
      if (c == 0x03) {
        // A colour letter A to O follows (the viewer takes letter - 64); a
        // second code right after it would be drawn as a blank.
        ASSERT_LT(i + 1, line.size()) << "line " << k + 1;
        const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(line[i + 1])));
        EXPECT_TRUE(letter >= 'A' && letter <= 'O') << "line " << k + 1 << ": colour " << letter;
        EXPECT_FALSE(i + 2 < line.size() && line[i + 2] == '\x03') << "line " << k + 1;
        ++i;
        continue;
      }
      EXPECT_GE(c, 0x20) << "line " << k + 1 << " holds control character " << int(c);
      ++shown;
    }
    EXPECT_LE(shown, 79u) << "line " << k + 1 << " is wider than the screen allows";
  }
}

TEST(DataFiles, PickListsFitTheirPopUpWindow) {
  for (const char* name : {"SL.LST", "DSL.LST", "EXEMPT.LST", "AR.LST", "DAR.LST", "RESTRICT.LST"}) {
    bool ends = false;
    const std::vector<std::string> lines = ReadLines(std::string(kDataDir) + name, &ends);
    EXPECT_FALSE(lines.empty()) << name;
    EXPECT_TRUE(ends) << name << ": the window drops each line's last character";
    EXPECT_LE(lines.size(), 23u) << name;
    for (const std::string& line : lines) {
      EXPECT_LE(line.size(), 77u) << name << ": " << line;
      EXPECT_FALSE(HasControlCharacters(line)) << name << ": " << line;
    }
  }
}

TEST(DataFiles, ComputerTypesFitTheirTable) {
  bool ends = false;
  const std::vector<std::string> lines = ReadLines(std::string(kDataDir) + "KST.CT", &ends);
  EXPECT_TRUE(ends) << "a last line without a line end loses its last character";
  EXPECT_FALSE(lines.empty());
  EXPECT_LE(lines.size(), 50u);
  for (const std::string& line : lines) {
    EXPECT_FALSE(line.empty());
    EXPECT_LE(line.size(), 15u) << line;
  }
}

}  // namespace
