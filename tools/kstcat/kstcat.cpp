// SPDX-License-Identifier: Apache-2.0
// kstcat -- compiles the catalogue source (data/kestrel2.msg) into the
// message catalogue KESTREL2.DAT and a side file of the declared argument
// types that the catalogue test reads.
//
//   kstcat SOURCE CATALOGUE TYPES
//
// The catalogue is headerless: 595 records of 161 bytes, record n (from 1)
// at byte (n - 1) * 161, each a NUL-terminated text padded with NULs, and a
// 596th that holds the stamp (catalogue_stamp.h): the number of texts and
// the version the source's line "VERSION n" gives, which must be the one
// the program needs.  Numbers the source does not list are empty records.  The types file has
// one line "NUMBER TYPES" per listed record, TYPES as the source writes them.
//
// Any fault in the source stops the build with "SOURCE:LINE: what"; the
// outputs are written to temporary files and renamed into place only when
// the whole source compiled, so a failed run leaves the old ones.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue_stamp.h"

namespace {

constexpr int kRecords = kCatalogueTexts;
constexpr std::size_t kRecordLength = 161;
constexpr std::size_t kTextMax = kRecordLength - 1;

struct Record {
  std::string types;
  std::string text;  // decoded bytes
};

struct SourceError {
  int line;
  std::string what;
};

bool IsHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// "-", "strftime", or a comma-separated list of printf argument types.
bool ValidTypes(std::string_view types) {
  if (types == "-" || types == "strftime") return true;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = types.find(',', start);
    const std::string_view one = types.substr(start, comma == std::string_view::npos
                                                         ? std::string_view::npos
                                                         : comma - start);
    if (one != "s" && one != "d" && one != "u" && one != "ld" && one != "lu" &&
        one != "f" && one != "c")
      return false;
    if (comma == std::string_view::npos) return true;
    start = comma + 1;
  }
}

// Decodes the notation: ^C, ^E and \xNN; every other byte stands for itself.
std::string Decode(std::string_view written, int line) {
  std::string text;
  for (std::size_t i = 0; i < written.size(); ++i) {
    const char c = written[i];
    if (c == '^') {
      if (i + 1 >= written.size() || (written[i + 1] != 'C' && written[i + 1] != 'E'))
        throw SourceError{line, "a caret must begin ^C or ^E (write a caret as \\x5E)"};
      if (i + 2 >= written.size())
        throw SourceError{line, "a colour code needs its colour character"};
      text += written[i + 1] == 'C' ? '\x03' : '\x05';
      ++i;
    } else if (c == '\\') {
      if (i + 3 >= written.size() || written[i + 1] != 'x' || !IsHex(written[i + 2]) ||
          !IsHex(written[i + 3]))
        throw SourceError{line, "a backslash must begin \\xNN (write a backslash as \\x5C)"};
      const int byte = HexValue(written[i + 2]) * 16 + HexValue(written[i + 3]);
      if (byte == 0) throw SourceError{line, "\\x00 would end the text early"};
      text += static_cast<char>(byte);
      i += 3;
    } else {
      text += c;
    }
  }
  if (text.size() > kTextMax)
    throw SourceError{line, "the text has " + std::to_string(text.size()) +
                                " bytes; a record holds at most " + std::to_string(kTextMax)};
  return text;
}

// One record line: NUMBER TYPES "TEXT".
std::pair<int, Record> ParseRecord(const std::string& line, int line_number) {
  std::istringstream fields(line);
  std::string number_text;
  std::string types;
  fields >> number_text >> types;
  int number = 0;
  for (char c : number_text) {
    if (c < '0' || c > '9' || number > kRecords)
      throw SourceError{line_number, "a record line begins with its number"};
    number = number * 10 + (c - '0');
  }
  if (number < 1 || number > kRecords)
    throw SourceError{line_number, "numbers run from 1 to " + std::to_string(kRecords)};
  if (!ValidTypes(types))
    throw SourceError{line_number, "unknown argument types \"" + types +
                                       "\" (use -, strftime, or s d u ld lu f c joined by commas)"};
  const std::size_t open = line.find('"');
  const std::size_t close = line.rfind('"');
  if (open == std::string::npos || close == open)
    throw SourceError{line_number, "the text must stand between double quotes"};
  if (line.find_first_not_of(" \t\r", close + 1) != std::string::npos)
    throw SourceError{line_number, "nothing may follow the closing double quote"};
  std::istringstream before(line.substr(0, open));
  std::string word;
  int words = 0;
  while (before >> word) ++words;
  if (words != 2) throw SourceError{line_number, "expected: NUMBER TYPES \"TEXT\""};
  return {number, Record{types, Decode(std::string_view(line).substr(open + 1, close - open - 1),
                                       line_number)}};
}

struct Source {
  std::map<int, Record> records;
  int version = -1;
};

Source ParseSource(std::istream& in) {
  Source source;
  std::map<int, Record>& records = source.records;
  std::string line;
  int line_number = 0;
  while (std::getline(in, line)) {
    ++line_number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] == '#') continue;
    if (line.compare(first, 8, "VERSION ") == 0) {
      const std::string number = line.substr(first + 8);
      if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos || number.size() > 6)
        throw SourceError{line_number, "VERSION takes a number"};
      if (source.version >= 0) throw SourceError{line_number, "VERSION is given twice"};
      source.version = std::stoi(number);
      if (source.version != kCatalogueVersion)
        throw SourceError{line_number, "VERSION " + number + " is not the version the program needs (" +
                                           std::to_string(kCatalogueVersion) +
                                           " in include/catalogue_stamp.h): raise both together"};
      continue;
    }
    auto [number, record] = ParseRecord(line, line_number);
    if (!records.emplace(number, std::move(record)).second)
      throw SourceError{line_number, "number " + std::to_string(number) + " is listed twice"};
  }
  if (source.version < 0) throw SourceError{line_number, "the source gives no VERSION line"};
  return source;
}

// Writes `bytes` to `path` through a temporary file renamed into place.
bool WriteWhole(const std::string& path, const std::string& bytes) {
  const std::string temporary = path + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.flush();
    if (!out) {
      std::remove(temporary.c_str());
      return false;
    }
  }
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    std::remove(temporary.c_str());
    return false;
  }
  return true;
}

std::string CatalogueBytes(const Source& source) {
  std::string bytes((kRecords + 1) * kRecordLength, '\0');
  for (const auto& [number, record] : source.records)
    bytes.replace((number - 1) * kRecordLength, record.text.size(), record.text);
  const std::string stamp = CatalogueStampText({kRecords, source.version});
  bytes.replace(kRecords * kRecordLength, stamp.size(), stamp);
  return bytes;
}

std::string TypesBytes(const std::map<int, Record>& records) {
  std::string bytes;
  for (const auto& [number, record] : records)
    bytes += std::to_string(number) + " " + record.types + "\n";
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: kstcat SOURCE CATALOGUE TYPES\n";
    return 2;
  }
  const std::string source = argv[1];
  std::ifstream in(source, std::ios::binary);
  if (!in) {
    std::cerr << source << ": cannot be opened\n";
    return 1;
  }
  Source parsed;
  try {
    parsed = ParseSource(in);
  } catch (const SourceError& error) {
    std::cerr << source << ":" << error.line << ": " << error.what << "\n";
    return 1;
  }
  if (!WriteWhole(argv[2], CatalogueBytes(parsed)) || !WriteWhole(argv[3], TypesBytes(parsed.records))) {
    std::cerr << "kstcat: cannot write " << argv[2] << " or " << argv[3] << "\n";
    return 1;
  }
  return 0;
}
