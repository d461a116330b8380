// SPDX-License-Identifier: Apache-2.0
// The input widgets: keys, field editing, the pop-up window, macros.
// They read keys through the keyboard seam and draw on the screen model;
// PopWindow reads one text file and logs when it cannot.
#include "kstr_prt.h"

#include <algorithm>
#include <vector>

#include "kstr_ldb.h"
#include "kstr_mne.h"
#include "kstr_rw.h"
#include "kstr_wwv.h"
#include "platform/platform.h"
#include "platform/screen.h"

namespace {

constexpr int kColumns = platform::kScreenColumns;
constexpr int kExtended = platform::kExtendedKey;

constexpr int kCtrlP = 16;
constexpr int kCtrlZ = 26;
constexpr int kBackspace = 8;
constexpr int kTab = 9;

constexpr int kScanHome = 0x47;
constexpr int kScanLeft = 0x4B;
constexpr int kScanRight = 0x4D;
constexpr int kScanEnd = 0x4F;
constexpr int kScanIns = 0x52;
constexpr int kScanDel = 0x53;
constexpr int kScanF11 = 0x85;
constexpr int kScanF12 = 0x86;

constexpr uint8_t kShade = 0xB1;      // Input's empty cells
constexpr uint8_t kFullBlock = 0xDB;  // Cover_Up
constexpr uint8_t kBullet = 0xF9;     // a Tab in a recorded macro
constexpr uint8_t kLightGrey = 0x07;
constexpr uint8_t kForegroundBits = 0x8F;
constexpr uint8_t kBackgroundBits = 0x70;

// Stores one cell at the 0-based video buffer offset of (x, y); a field that
// passes column 80 runs on into the next row, as the video buffer does.
void StoreAt(int x, int y, uint8_t ch, uint8_t attr) { platform::display().Store(y * kColumns + x, ch, attr); }

// Sets the console's foreground (and blink), keeping its background.
void SetForeground(uint8_t colour) {
  platform::Display& d = platform::display();
  d.SetAttribute(static_cast<uint8_t>((d.Attribute() & kBackgroundBits) | (colour & kForegroundBits)));
}

// The attribute of the account's colour `digit` ('0'-'9'), or `current`
// for any other character.
uint8_t AccountColour(int digit, uint8_t current) {
  if (digit < '0' || digit > '9') return current;
  return User.colors[digit - '0'];
}

bool PcScanCodeMovesUp(int scan) {
  return (scan >= 0x3B && scan <= 0x44) || (scan >= 0x47 && scan <= 0x49) || scan == 0x4B ||
         scan == 0x4D || (scan >= 0x4F && scan <= 0x53);
}

}  // namespace

uint8_t FoldKey(int key) {
  if (key >= kExtended) {
    const int scan = key - kExtended;
    if (PcScanCodeMovesUp(scan)) return static_cast<uint8_t>(scan + 128);
    if (scan == kScanF11 || scan == kScanF12) return static_cast<uint8_t>(scan);
    // Any other extended key (Shift-, Ctrl- and Alt- function keys, Alt
    // letters) would share its scan code with a command's character.
    return kKeyNone;
  }
  const int code = UpperAscii(key);
  if (code == kBackspace || code == kTab) return static_cast<uint8_t>(code + 128);
  return static_cast<uint8_t>(code);
}

uint8_t GetKey(uint8_t Echo, uint8_t Color, int X, int Y) {
  const uint8_t key = FoldKey(platform::ReadKey());
  if (Echo != 0 && key != kKeyNone && key < 128) StoreAt(X - 1, Y - 1, key, Color);
  return key;
}

uint8_t WaitForKey() { return GetKey(0, 0, 1, 1); }

std::optional<int> ChooseValue(int start, const ValueChoice& choice, const std::function<void(int)>& show) {
  int n = start;
  for (;;) {
    show(n);
    const int key = WaitForKey();
    if (key == kKeyEnter) return n;
    if (key == kKeyEscape || key == 'Q') return choice.quit_stores ? std::optional<int>(n) : std::nullopt;
    if (key == ']' || key == kKeyRight) {
      n = n >= choice.last ? choice.first : n + 1;
    } else if (key == '[' || key == kKeyLeft) {
      n = n <= choice.first ? choice.last : n - 1;
    } else if (choice.up_down_to_the_ends && key == kKeyUp) {
      n = choice.last;
    } else if (choice.up_down_to_the_ends && key == kKeyDown) {
      n = choice.first;
    }
  }
}

void Cover_Up(int X, int Y, int Length, int Color) {
  if (Color > 128) Color -= 128;
  if (Color > 15) Color /= 16;
  platform::Display& d = platform::display();
  d.GotoXY(X - 1, Y - 1);
  SetForeground(static_cast<uint8_t>(Color));
  for (int i = 0; i < Length; ++i) d.ConsoleWrite(kFullBlock);
  d.GotoXY(X - 1, Y - 1);
  SetForeground(kLightGrey);
}

std::string ArDarRestrict(int Mode, const UserRec& User) {
  uint16_t bits = 0;
  std::string letters;
  switch (Mode) {
    case 1:
      bits = User.ar;
      letters = "ABCDEFGHIJKLMNOP";
      break;
    case 2:
      bits = User.dar;
      letters = "ABCDEFGHIJKLMNOP";
      break;
    case 3:
      bits = User.restrict;
      letters = std::string(kRestrictLetters);
      letters.resize(16, ' ');
      break;
    default:
      return std::string();
  }
  std::string out(16, ' ');
  for (int bit = 0; bit < 16; ++bit) {
    if (bits & (1u << bit)) out[static_cast<std::size_t>(bit)] = letters[static_cast<std::size_t>(bit)];
  }
  return out;
}

// ---------------------------------------------------------------------------
// Input

namespace {

// One Input call: the field at (x, y), its buffer, position and mode.
struct Field {
  int x;
  int y;
  int max;
  uint8_t color;
  std::string text;
  int pos = 0;
  bool insert = true;

  int length() const { return static_cast<int>(text.size()); }
  void Cell(int i, uint8_t ch) const { StoreAt(x + i, y, ch, color); }
  void Shade(int i) const { Cell(i, kShade); }
  // Draws the text from `from` to its end.
  void DrawFrom(int from) const {
    for (int i = from; i < length(); ++i) Cell(i, static_cast<uint8_t>(text[static_cast<std::size_t>(i)]));
  }
  void ShowMode() const { print(72, kCommandRow, get_stringx(1, insert ? kInsertModeText : kOverwriteModeText)); }

  void Escape() {
    if (text.empty()) return;
    for (int i = 0; i < length(); ++i) Shade(i);
    text.clear();
    pos = 0;
  }
  void Delete() {
    if (pos >= length()) return;
    text.erase(static_cast<std::size_t>(pos), 1);
    DrawFrom(pos);
    Shade(length());
  }
  void Backspace() {
    if (pos == 0) return;
    if (pos == length()) {
      Shade(length() - 1);
      text.pop_back();
      pos = length();
      return;
    }
    text.erase(static_cast<std::size_t>(pos - 1), 1);
    --pos;
    DrawFrom(pos);
    Shade(length());
  }
  void Type(int key, bool keep_case, EntryKind kind) {
    if (insert ? length() >= max : pos >= max) return;
    if (!EntryTakes(kind, key, text, pos, insert)) return;
    auto ch = static_cast<char>(keep_case ? key : UpperAscii(key));
    if (!insert || pos == length()) {
      if (pos == length()) {
        text.push_back(ch);
      } else {
        text[static_cast<std::size_t>(pos)] = ch;
      }
      Cell(pos, static_cast<uint8_t>(ch));
      ++pos;
      return;
    }
    text.insert(static_cast<std::size_t>(pos), 1, ch);
    DrawFrom(pos);
    ++pos;
  }
};

}  // namespace

bool EntryTakes(EntryKind kind, int ch, std::string_view text, int pos, bool insert) {
  if (ch >= kExtended) return false;
  const bool digit = ch >= '0' && ch <= '9';
  // A minus or a point that another one would follow or precede twice.
  const bool replaces = !insert && pos < static_cast<int>(text.size());
  const auto holds = [&](char c) {
    const std::size_t at = text.find(c);
    return at != std::string_view::npos && !(replaces && at == static_cast<std::size_t>(pos));
  };
  switch (kind) {
    case EntryKind::kText:
      return (ch >= 0x20 && ch <= 0x7E) || (ch >= 0x80 && ch <= 0xFE);
    case EntryKind::kUnsigned:
      return digit;
    case EntryKind::kDate:
      return digit || ch == '/';
    case EntryKind::kSigned:
    case EntryKind::kReal: {
      if (ch == '-') {
        // Leading only: typed first, before no other minus.
        return pos == 0 && !holds('-');
      }
      // Nothing goes in front of a leading minus.
      if (pos == 0 && !replaces && !text.empty() && text[0] == '-') return false;
      if (digit) return true;
      return kind == EntryKind::kReal && ch == '.' && !holds('.');
    }
  }
  return false;
}

uint8_t Input(std::string& s, std::string_view s1, uint8_t maxlen, int low, uint8_t Color,
              std::string_view File) {
  return InputOf(EntryKind::kText, s, s1, maxlen, low, Color, File);
}

uint8_t InputOf(EntryKind kind, std::string& s, std::string_view s1, uint8_t maxlen, int low, uint8_t Color,
                std::string_view File) {
  // ESC typed just before a key is ESC and that key here, never Alt.
  const platform::KeyModeScope entry_keys(platform::KeyMode::kEntry);
  platform::Display& d = platform::display();
  Field f{d.CursorX(), d.CursorY(), std::min<int>(maxlen, kInputFieldMax), Color, std::string(s1)};
  const std::string help_file(File);
  // The field shows and edits at most its width; an entry no key changes
  // gives back its initial text whole, however long.
  const std::string initial(s1);
  bool changed = false;
  if (f.length() > f.max) f.text.resize(static_cast<std::size_t>(f.max));
  d.KeepRow(f.y);
  for (int i = 0; i < f.max; ++i) f.Shade(i);
  f.DrawFrom(0);
  f.ShowMode();
  d.SetCursorVisible(true);
  for (;;) {
    d.GotoXY(f.x + f.pos, f.y);
    const int key = platform::ReadKey();
    if (!help_file.empty() && key == '?') {
      PopWindow(help_file, kPopWindowColor);
      continue;
    }
    if (key == kKeyEnter) break;
    const std::string before_key = f.text;
    switch (key) {
      case kKeyEscape:
        f.Escape();
        break;
      case kExtended + kScanHome:
        f.pos = 0;
        break;
      case kExtended + kScanEnd:
        f.pos = f.length();
        break;
      case kExtended + kScanLeft:
        if (f.pos > 0) --f.pos;
        break;
      case kExtended + kScanRight:
        if (f.pos != f.length() && f.pos != f.max) ++f.pos;
        break;
      case kExtended + kScanIns:
        f.insert = !f.insert;
        f.ShowMode();
        break;
      case kExtended + kScanDel:
        f.Delete();
        break;
      case kBackspace:
        f.Backspace();
        break;
      default:
        if (key < kExtended) f.Type(key, low != 0, kind);
        break;
    }
    if (f.text != before_key) changed = true;
  }
  s = changed ? f.text : initial;
  d.SetCursorVisible(false);
  return static_cast<uint8_t>(std::min<std::size_t>(s.size(), 255));
}

// ---------------------------------------------------------------------------
// PopWindow

namespace {

// Reads the first lines of a text stream that a window can show, each
// without its last character (the line feed) and cut to the window's width.
std::vector<std::string> ReadWindowLines(int stream) {
  constexpr std::size_t kChunk = 4096;
  std::vector<std::string> lines;
  std::string line;
  std::string chunk;
  bool more = true;
  while (more) {
    line.clear();
    // A line longer than one read arrives in pieces; join them, up to a
    // bound far past what the window shows.
    constexpr std::size_t kLineBound = 64 * kChunk;
    for (;;) {
      more = platform::files().ReadLine(stream, &chunk, kChunk);
      if (!more) break;
      if (line.size() < kLineBound) line += chunk;
      if (!chunk.empty() && chunk.back() == '\n') break;
    }
    if (line.empty()) break;
    std::string kept = StripNewline(line);
    if (kept.size() > kPopWindowLineMax) kept.resize(kPopWindowLineMax);
    lines.push_back(std::move(kept));
    if (lines.size() == kPopWindowLinesMax) break;
  }
  return lines;
}

}  // namespace

void PopWindow(std::string_view FileName, uint8_t Color) {
  const std::string name = ProgramFile(FileName);
  if (!FileExist(name)) {
    Log(get_stringx(1, kPopWindowMissingText), name);
    return;
  }
  const int stream = platform::files().OpenText(name, platform::TextMode::kRead);
  if (stream < 0) {
    Log(get_stringx(1, kPopWindowUnreadableText), name);
    return;
  }
  const std::vector<std::string> lines = ReadWindowLines(stream);
  platform::files().CloseText(stream);

  std::size_t width = 0;
  for (const std::string& line : lines) width = std::max(width, line.size());
  const int count = static_cast<int>(lines.size());
  const int w = static_cast<int>(width);

  platform::Display& d = platform::display();
  const platform::ScreenCells saved = d.Save();
  const std::string blank(width + 2, ' ');
  const int text_column = 39 - w / 2;
  const int blank_column = 39 - (w + 2) / 2;
  const int first_row = 12 - (count - 1) / 2;
  direct_write(Color, blank_column, first_row - 1, "%s", blank);
  for (int k = 0; k < count; ++k) {
    direct_write(Color, blank_column, first_row + k, "%s", blank);
    direct_write(Color, text_column, first_row + k, "%s", lines[static_cast<std::size_t>(k)]);
  }
  direct_write(Color, blank_column, first_row + count, "%s", blank);
  platform::ReadKey();
  d.Restore(saved);
}

// ---------------------------------------------------------------------------
// Macros

void ListMacro(int MacNumber, int X, int Y) {
  if (MacNumber < 0 || MacNumber >= kMacroCount) return;
  const char* macro = User.macros[MacNumber];
  uint8_t attr = kLightGrey;
  int column = X;
  // The field holds at most 80 characters before its terminator.
  for (std::size_t i = 0; i < kMacroTextMax && macro[i] != '\0'; ++i) {
    const auto c = static_cast<unsigned char>(macro[i]);
    if (c < 32) {
      if (i + 1 >= kMacroTextMax || macro[i + 1] == '\0') break;
      attr = AccountColour(static_cast<unsigned char>(macro[++i]), attr);
      continue;
    }
    StoreAt(column - 1, Y - 1, c, attr);
    ++column;
  }
  SetForeground(kLightGrey);
}

std::string LineEdit(int Line) {
  // A macro holds control keys: CTRL-L among them is recorded, not a redraw.
  const platform::KeyModeScope macro_keys(platform::KeyMode::kMacro);
  platform::display().KeepRow(Line - 1);
  std::string text;
  int column = 0;
  uint8_t attr = kLightGrey;
  bool colour_next = false;
  while (text.size() < kMacroTextMax) {
    print(column + 1, Line, "\x03" "7_ ");
    // Keys without a character cannot be part of a macro (their leading
    // zero would end the stored text), so they are passed over.
    const int key = platform::ReadKey();
    if (key >= kExtended) continue;
    if (key == kCtrlZ) break;
    if (key == kBackspace) {
      if (text.empty()) continue;
      text.pop_back();
      if (column > 0) {
        StoreAt(column - 1, Line - 1, ' ', 0x00);
        --column;
      }
      continue;
    }
    text.push_back(static_cast<char>(key));
    if (key == kCtrlP) {
      colour_next = true;
    } else if (key == kKeyEnter) {
      StoreAt(column++, Line - 1, '|', kLightGrey);
    } else if (key == kTab) {
      StoreAt(column++, Line - 1, kBullet, kLightGrey);
    } else if (colour_next) {
      colour_next = false;
      attr = AccountColour(key, attr);
    } else {
      StoreAt(column++, Line - 1, static_cast<uint8_t>(key), attr);
    }
  }
  SetForeground(kLightGrey);
  if (Line == 24) {
    print(52, kCommandRow, get_stringx(1, kMacroConfirmText));
  } else {
    print(1, 16, get_stringx(1, kMacroConfirmText));
  }
  const int answer = platform::ReadKey();
  if (answer == 'Y' || answer == 'y') return text;
  return std::string();
}

// ---------------------------------------------------------------------------
// InputSecret

uint8_t InputSecret(std::string& s, uint8_t maxlen, int low, uint8_t Color) {
  constexpr uint8_t kSecretMark = '*';
  platform::Display& d = platform::display();
  const int x = d.CursorX();
  const int y = d.CursorY();
  const int max = std::min<int>(maxlen, kInputFieldMax);
  const platform::KeyModeScope entry_keys(platform::KeyMode::kEntry);
  d.KeepRow(y);
  std::string text;
  for (int i = 0; i < max; ++i) StoreAt(x + i, y, kShade, Color);
  d.SetCursorVisible(true);
  for (;;) {
    d.GotoXY(x + static_cast<int>(text.size()), y);
    const int key = platform::ReadKey();
    if (key == kKeyEnter) break;
    if (key == kKeyEscape) {
      for (std::size_t i = 0; i < text.size(); ++i) StoreAt(x + static_cast<int>(i), y, kShade, Color);
      text.clear();
    } else if (key == kBackspace) {
      if (text.empty()) continue;
      text.pop_back();
      StoreAt(x + static_cast<int>(text.size()), y, kShade, Color);
    } else if (EntryTakes(EntryKind::kText, key, text, static_cast<int>(text.size()), true) &&
               static_cast<int>(text.size()) < max) {
      StoreAt(x + static_cast<int>(text.size()), y, kSecretMark, Color);
      text.push_back(static_cast<char>(low != 0 ? key : UpperAscii(key)));
    }
  }
  s = text;
  d.SetCursorVisible(false);
  return static_cast<uint8_t>(text.size());
}
