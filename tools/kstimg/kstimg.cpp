// SPDX-License-Identifier: Apache-2.0
// kstimg OUTPUT.cpp SOURCE.scr... -- compiles screen sources into images.
//
// A screen source describes one 80 x 25 image in readable form:
//
//   # a comment
//   image MAINSCREEN        the name of the constant to define
//   default 07              the attribute of every cell no map sets
//   legend g 02             map character g stands for attribute 0x02
//   T text of a row         one "T" line per screen row, 25 in all, UTF-8,
//                           at most 80 characters, each with a CP437 glyph;
//                           shorter rows end in blanks
//   A gggggggggG            optional, right below its "T" line: one map
//                           character per cell; a blank, or a cell past
//                           the end of the map, takes the default
//
// The output defines each image as a ScreenImage (kstr_txt.h): character
// and attribute cell after cell, the PC's video buffer layout.  Any fault
// in a source stops the build with the file and line.
#include <array>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/cp437.h"

namespace {

constexpr int kColumns = 80;
constexpr int kRows = 25;

struct Image {
  std::string name;
  std::array<uint8_t, 2 * kColumns * kRows> bytes{};
};

struct Failure {
  std::string message;
};

[[noreturn]] void Fail(const std::string& file, int line, const std::string& what) {
  throw Failure{file + ":" + std::to_string(line) + ": " + what};
}

int ParseHexByte(const std::string& text, const std::string& file, int line) {
  if (text.size() != 2 || text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
    Fail(file, line, "expected two hexadecimal digits, got \"" + text + "\"");
  }
  return std::stoi(text, nullptr, 16);
}

Image Compile(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw Failure{file + ": cannot be read"};
  Image image;
  int default_attr = -1;
  std::map<char, int> legend;
  std::vector<std::string> rows;       // CP437 text of each row
  std::vector<std::string> maps;       // map of each row ("" when none)
  std::string raw;
  int line = 0;
  while (std::getline(in, raw)) {
    ++line;
    if (!raw.empty() && raw.back() == '\r') raw.pop_back();
    if (raw.empty() || raw[0] == '#') continue;
    const std::string key = raw.substr(0, raw.find(' '));
    const std::string rest = raw.size() > key.size() ? raw.substr(key.size() + 1) : std::string();
    if (key == "image") {
      if (rest.empty() || rest.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ_") != std::string::npos) {
        Fail(file, line, "the image needs a name in capitals");
      }
      image.name = rest;
    } else if (key == "default") {
      default_attr = ParseHexByte(rest, file, line);
    } else if (key == "legend") {
      if (rest.size() < 3 || rest[1] != ' ' || rest[0] == ' ') {
        Fail(file, line, "expected \"legend C HH\"");
      }
      if (!legend.emplace(rest[0], ParseHexByte(rest.substr(2), file, line)).second) {
        Fail(file, line, std::string("map character '") + rest[0] + "' is given twice");
      }
    } else if (key == "T") {
      std::string cells;
      std::size_t bad = 0;
      if (!platform::Utf8ToCp437(rest, &cells, &bad)) {
        Fail(file, line, "character at byte " + std::to_string(bad + 3) + " has no CP437 glyph");
      }
      if (cells.size() > kColumns) Fail(file, line, "row is longer than 80 characters");
      if (rows.size() == kRows) Fail(file, line, "more than 25 rows");
      rows.push_back(cells);
      maps.emplace_back();
    } else if (key == "A") {
      if (rows.empty() || !maps.back().empty()) Fail(file, line, "a map must follow its row");
      if (rest.size() > kColumns) Fail(file, line, "map is longer than 80 characters");
      for (char c : rest) {
        if (c != ' ' && legend.count(c) == 0) {
          Fail(file, line, std::string("map character '") + c + "' is not in the legend");
        }
      }
      maps.back() = rest.empty() ? std::string(" ") : rest;
    } else {
      Fail(file, line, "unknown line \"" + key + "\"");
    }
  }
  if (image.name.empty()) Fail(file, line, "no image name");
  if (default_attr < 0) Fail(file, line, "no default attribute");
  if (rows.size() != kRows) Fail(file, line, "expected 25 rows, found " + std::to_string(rows.size()));
  for (int y = 0; y < kRows; ++y) {
    for (int x = 0; x < kColumns; ++x) {
      const std::string& text = rows[static_cast<std::size_t>(y)];
      const std::string& map = maps[static_cast<std::size_t>(y)];
      const std::size_t i = static_cast<std::size_t>(x);
      const char ch = i < text.size() ? text[i] : ' ';
      const int attr = i < map.size() && map[i] != ' ' ? legend[map[i]] : default_attr;
      const std::size_t at = static_cast<std::size_t>(2 * (y * kColumns + x));
      image.bytes[at] = static_cast<uint8_t>(ch);
      image.bytes[at + 1] = static_cast<uint8_t>(attr);
    }
  }
  return image;
}

std::string Emit(const std::vector<Image>& images) {
  std::ostringstream out;
  out << "// Generated by tools/kstimg from data/screens/; edit the sources there.\n"
      << "#include \"kstr_txt.h\"\n";
  for (const Image& image : images) {
    out << "\nconst ScreenImage " << image.name << " = {{\n";
    for (std::size_t i = 0; i < image.bytes.size(); ++i) {
      if (i % 16 == 0) out << "   ";
      char hex[8];
      std::snprintf(hex, sizeof hex, " 0x%02X,", image.bytes[i]);
      out << hex;
      if (i % 16 == 15) out << "\n";
    }
    out << "}};\n";
  }
  return out.str();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: kstimg OUTPUT.cpp SOURCE.scr...\n";
    return 2;
  }
  std::vector<Image> images;
  try {
    for (int i = 2; i < argc; ++i) images.push_back(Compile(argv[i]));
  } catch (const Failure& failure) {
    std::cerr << "kstimg: " << failure.message << "\n";
    return 1;
  }
  const std::string output = argv[1];
  const std::string temporary = output + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << Emit(images);
    if (!out.good()) {
      std::cerr << "kstimg: cannot write " << temporary << "\n";
      return 1;
    }
  }
  if (std::rename(temporary.c_str(), output.c_str()) != 0) {
    std::cerr << "kstimg: cannot write " << output << "\n";
    return 1;
  }
  return 0;
}
