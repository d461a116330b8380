// SPDX-License-Identifier: Apache-2.0
// The ncursesw terminal backend: the only code that calls curses.
//
// It presents the screen model (screen.h) on the terminal, reads keys and
// hands them over in the DOS form (a byte, or 0 and a PC scan code), and
// gives the terminal to child programs.  It owns no screen contents of its
// own: every present copies the model out, so a resize or a return from a
// child redraws exactly what the program last drew.
#define NCURSES_WIDECHAR 1
#include <curses.h>
#include <langinfo.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/cp437.h"
#include "platform/platform.h"
#include "platform/screen.h"
#include "platform/terminal_curses.h"

namespace platform {

// ---------------------------------------------------------------------------
// Tables.

int CursesColourOf(int pc_colour) {
  static constexpr int kBase[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                   COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};
  return kBase[pc_colour & 7] + (pc_colour & 8);
}

int ScanCodeOfCursesKey(int key) {
  struct Entry {
    int key;
    int scan;
  };
  static constexpr Entry kKeys[] = {
      {KEY_HOME, 0x47},  {KEY_A1, 0x47}, {KEY_UP, 0x48},    {KEY_PPAGE, 0x49}, {KEY_A3, 0x49},
      {KEY_LEFT, 0x4B},  {KEY_B2, 0x4C}, {KEY_RIGHT, 0x4D}, {KEY_END, 0x4F},   {KEY_C1, 0x4F},
      {KEY_DOWN, 0x50},  {KEY_NPAGE, 0x51}, {KEY_C3, 0x51}, {KEY_IC, 0x52},    {KEY_DC, 0x53},
      {KEY_BTAB, 0x0F},
  };
  for (const Entry& e : kKeys) {
    if (e.key == key) return e.scan;
  }
  // Function keys: plain, then with Shift, Ctrl and Alt as terminals number
  // them (F13-F24 Shift, F25-F36 Ctrl, F49-F60 Alt).
  struct FunctionBlock {
    int first;      // curses F number of F1 in this block
    int f1_to_f10;  // scan code of F1 ... F10 follow on
    int f11;        // scan code of F11; F12 follows
  };
  static constexpr FunctionBlock kBlocks[] = {
      {1, 0x3B, 0x85}, {13, 0x54, 0x87}, {25, 0x5E, 0x89}, {49, 0x68, 0x8B}};
  for (const FunctionBlock& b : kBlocks) {
    for (int i = 0; i < 12; ++i) {
      if (key == KEY_F(b.first + i)) return i < 10 ? b.f1_to_f10 + i : b.f11 + (i - 10);
    }
  }
  return -1;
}

int AltScanCode(int ch) {
  static constexpr char kRows[][11] = {"QWERTYUIOP", "ASDFGHJKL", "ZXCVBNM"};
  static constexpr int kRowStart[] = {0x10, 0x1E, 0x2C};
  if (ch >= 'a' && ch <= 'z') ch -= 'a' - 'A';
  for (int r = 0; r < 3; ++r) {
    for (int i = 0; kRows[r][i] != '\0'; ++i) {
      if (kRows[r][i] == ch) return kRowStart[r] + i;
    }
  }
  if (ch >= '1' && ch <= '9') return 0x78 + (ch - '1');
  if (ch == '0') return 0x81;
  if (ch == '-') return 0x82;
  if (ch == '=') return 0x83;
  return -1;
}

int ScanCodeOfSequence(std::string_view seq) {
  struct Entry {
    const char* seq;
    int scan;
  };
  // Cursor and editing keys as xterm, rxvt, PuTTY, screen and the Linux
  // console send them, and the function keys of the older forms.
  static constexpr Entry kSequences[] = {
      {"[A", 0x48},   {"[B", 0x50},   {"[C", 0x4D},   {"[D", 0x4B},   {"[H", 0x47},   {"[F", 0x4F},
      {"OA", 0x48},   {"OB", 0x50},   {"OC", 0x4D},   {"OD", 0x4B},   {"OH", 0x47},   {"OF", 0x4F},
      {"[1~", 0x47},  {"[2~", 0x52},  {"[3~", 0x53},  {"[4~", 0x4F},  {"[5~", 0x49},  {"[6~", 0x51},
      {"[7~", 0x47},  {"[8~", 0x4F},  {"OP", 0x3B},   {"OQ", 0x3C},   {"OR", 0x3D},   {"OS", 0x3E},
      {"[[A", 0x3B},  {"[[B", 0x3C},  {"[[C", 0x3D},  {"[[D", 0x3E},  {"[[E", 0x3F},  {"[11~", 0x3B},
      {"[12~", 0x3C}, {"[13~", 0x3D}, {"[14~", 0x3E}, {"[15~", 0x3F}, {"[17~", 0x40}, {"[18~", 0x41},
      {"[19~", 0x42}, {"[20~", 0x43}, {"[21~", 0x44}, {"[23~", 0x85}, {"[24~", 0x86},
  };
  for (const Entry& e : kSequences) {
    if (seq == e.seq) return e.scan;
  }
  return -1;
}

bool SequenceComplete(std::string_view seq) {
  if (seq.size() < 2) return false;
  if (seq[0] == 'O') return true;  // SS3 and one byte
  // CSI: parameter bytes (0x30-0x3F) and intermediates (0x20-0x2F), then a
  // final byte; the Linux console's F1-F5 are "[[" and a letter; rxvt ends
  // some with '$'.
  if (seq.size() == 2 && seq[1] == '[') return false;
  const auto last = static_cast<unsigned char>(seq.back());
  return (last >= 0x40 && last <= 0x7E) || (last == '$' && seq.size() > 2);
}

int EscapeDelayMs(const char* env) {
  if (env == nullptr || *env == '\0') return kDefaultEscapeDelayMs;
  char* end = nullptr;
  errno = 0;
  const long ms = std::strtol(env, &end, 10);
  if (errno != 0 || *end != '\0' || ms < 0 || ms > kMaxEscapeDelayMs) return kDefaultEscapeDelayMs;
  return static_cast<int>(ms);
}

namespace {

// A cell that shows nothing: a blank glyph, or a glyph in its own
// background colour (the blocks that blank a field).
bool BlankCell(const Cell& cell) {
  if (cell.ch == ' ' || cell.ch == 0x00 || cell.ch == 0xFF) return true;
  return (cell.attr & 0x0F) == ((cell.attr >> 4) & 0x07);
}

// The CP437 single and double line-drawing glyphs (0xB3-0xDA).
bool LineDrawingCell(const Cell& cell) { return BlankCell(cell) || (cell.ch >= 0xB3 && cell.ch <= 0xDA); }

template <typename Test>
bool WholeRow(const Display& display, int y, Test test) {
  for (int x = 0; x < kScreenColumns; ++x) {
    if (!test(display.At(x, y))) return false;
  }
  return true;
}

}  // namespace

int RowToLeaveOut(const Display& display) {
  const auto may_go = [&](int y) {
    return !display.RowKept(y) && !(display.CursorVisible() && display.CursorY() == y);
  };
  for (int y = kScreenRows - 1; y >= 0; --y) {
    if (may_go(y) && WholeRow(display, y, BlankCell)) return y;
  }
  for (int y = kScreenRows - 1; y >= 0; --y) {
    if (may_go(y) && WholeRow(display, y, LineDrawingCell)) return y;
  }
  for (int y = 0; y < kScreenRows; ++y) {
    if (may_go(y)) return y;
  }
  return 0;
}

std::vector<std::string> SmallTerminalNotice(int columns, int rows, int width, int height) {
  const std::string text = "Kestrel2 needs a terminal of at least " + std::to_string(columns) + " x " +
                           std::to_string(rows) + "; this one is " + std::to_string(width) + " x " +
                           std::to_string(height) + ". Enlarge it, or press Q to leave.";
  std::vector<std::string> lines;
  const std::size_t w = width > 0 ? static_cast<std::size_t>(width) : 1;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = std::min(text.size(), start + w);
    if (end < text.size()) {
      // Break at the last blank that fits; a word wider than the terminal
      // is cut where the row ends.
      const std::size_t blank = text.rfind(' ', end);
      if (blank != std::string::npos && blank > start) end = blank;
    }
    lines.push_back(text.substr(start, end - start));
    start = end;
    while (start < text.size() && text[start] == ' ') ++start;
  }
  return lines;
}

bool NoColourWanted(const char* no_color) { return no_color != nullptr; }

namespace {

constexpr int kPresentIntervalMs = 50;
// The fewest rows the screen is shown on: the 24 of most terminal programs,
// with one row of the model left out.
constexpr int kFewestRows = kScreenRows - 1;
// The clock is read once per this many changes of the model, not for every
// cell: a whole-file pass writes far more cells than it needs clock reads.
constexpr int kChangesPerClockRead = 64;
constexpr int kEscapeChar = 27;
constexpr int kBackspaceByte = 8;
constexpr int kDeleteByte = 127;
constexpr int kEnterByte = 13;
constexpr int kCtrlC = 3;
constexpr int kCtrlL = 12;
// Ctrl-@ (Ctrl-Space) types the byte 0, which in the DOS form would begin
// an extended key and swallow the next key as its scan code; the PC gave
// it as an extended key of its own, scan code 3.
constexpr int kCtrlAtScan = 0x03;

// ---------------------------------------------------------------------------
// Presenting the model.

class CursesTerminal final : public Terminal {
 public:
  void Start(Clock* clock) {
    clock_ = clock;
    SetUpColours();
    shown_.reset();
  }

  void Present(const Display& display) override {
    last_present_ms_ = clock_->MonotonicMs();
    unseen_changes_ = 0;
    if (TooSmall()) {
      DrawNotice();
      return;
    }
    // A terminal of 24 rows shows the model without one row, chosen afresh
    // at every present; the rows below it move up by one.
    const int left_out = LINES < kScreenRows ? RowToLeaveOut(display) : -1;
    const bool all = !shown_;
    int cursor_row = display.CursorY();
    if (left_out >= 0 && cursor_row > left_out) --cursor_row;
    // Nothing to send when the terminal already shows the model (as after
    // a pause's wait): not even the model's cells need comparing.
    const Cursor cursor{cursor_row, display.CursorX(), display.CursorVisible(), left_out};
    if (!all && display.changes() == presented_changes_ && cursor == cursor_) return;
    presented_changes_ = display.changes();
    if (all) {
      werase(stdscr);
      shown_.emplace();
    }
    const bool drawn = DrawAll(display.cells(), left_out, all);
    if (!all && !drawn && cursor == cursor_) return;
    cursor_ = cursor;
    curs_set(cursor.visible ? 1 : 0);
    wmove(stdscr, cursor.row, cursor.column);
    wrefresh(stdscr);
  }

  void Changed(const Display& display) override {
    if (++unseen_changes_ % kChangesPerClockRead == 0) PresentIfDue(display);
  }

  // Presents changes not yet shown once the present interval has passed.
  void PresentIfDue(const Display& display) {
    if (unseen_changes_ == 0) return;
    if (clock_->MonotonicMs() - last_present_ms_ >= kPresentIntervalMs) Present(display);
  }

  void Bell() override { beep(); }

  // The next present redraws every cell on a cleared terminal.
  void ForceRedraw() {
    shown_.reset();
    clearok(curscr, TRUE);
  }

  bool TooSmall() const { return LINES < kFewestRows || COLS < kScreenColumns; }

  int Rows() const override { return LINES < kScreenRows ? kFewestRows : kScreenRows; }

  int64_t NowMs() const { return clock_->MonotonicMs(); }

 private:
  enum class ColourMode { kNone, kEight, kSixteen };

  void SetUpColours() {
    mode_ = ColourMode::kNone;
    if (NoColourWanted(std::getenv("NO_COLOR"))) return;
    if (!has_colors() || start_color() == ERR) return;
    if (COLORS >= 16 && COLOR_PAIRS > 8 * 16) {
      mode_ = ColourMode::kSixteen;
      for (int bg = 0; bg < 8; ++bg) {
        for (int fg = 0; fg < 16; ++fg) {
          init_pair(static_cast<short>(1 + bg * 16 + fg), static_cast<short>(CursesColourOf(fg)),
                    static_cast<short>(CursesColourOf(bg)));
        }
      }
    } else if (COLORS >= 8 && COLOR_PAIRS >= 8 * 8) {
      // The common 8-colour terminals (xterm, linux, screen) have 64 pairs,
      // pair 0 being fixed: every pair but light grey on light grey fits.
      mode_ = ColourMode::kEight;
      pairs_ = COLOR_PAIRS;
      for (int bg = 0; bg < 8; ++bg) {
        for (int fg = 0; fg < 8; ++fg) {
          const int pair = 1 + bg * 8 + fg;
          if (pair >= pairs_) continue;
          init_pair(static_cast<short>(pair), static_cast<short>(CursesColourOf(fg)),
                    static_cast<short>(CursesColourOf(bg)));
        }
      }
    }
  }

  // Curses attributes and colour pair of a PC attribute byte.  Below 16
  // colours the bright foregrounds are drawn bold.  `hidden` is set when
  // the glyph must be drawn as a blank: light grey on light grey without a
  // pair of its own, and without colours any cell whose foreground is its
  // background (the blocks that blank a field).
  void Style(uint8_t attribute, attr_t* attrs, short* pair, bool* hidden) const {
    const int fg = attribute & 0x0F;
    const int bg = (attribute >> 4) & 0x07;
    *attrs = (attribute & 0x80) ? A_BLINK : A_NORMAL;
    switch (mode_) {
      case ColourMode::kSixteen:
        *pair = static_cast<short>(1 + bg * 16 + fg);
        break;
      case ColourMode::kEight: {
        int index = 1 + bg * 8 + (fg & 7);
        if (index >= pairs_) {
          index = 1 + bg * 8;  // black (bold: dark grey) on the same background
          *hidden = fg == bg;
        }
        *pair = static_cast<short>(index);
        if (fg & 8) *attrs |= A_BOLD;
        break;
      }
      case ColourMode::kNone:
        *pair = 0;
        *hidden = fg == bg;
        if (fg & 8) *attrs |= A_BOLD;
        if (bg != 0) *attrs |= A_REVERSE;
        break;
    }
  }

  // Draws the model's rows but `left_out` (-1: none) on the terminal's rows
  // from the top; only cells that differ from what the terminal shows,
  // unless `all`.  True when a cell was drawn.
  bool DrawAll(const ScreenCells& cells, int left_out, bool all) {
    bool drawn = false;
    for (int y = 0; y < kScreenRows; ++y) {
      if (y == left_out) continue;
      const int row = left_out >= 0 && y > left_out ? y - 1 : y;
      for (int x = 0; x < kScreenColumns; ++x) {
        const Cell& cell = cells[static_cast<std::size_t>(y * kScreenColumns + x)];
        Cell& shown = (*shown_)[static_cast<std::size_t>(row * kScreenColumns + x)];
        if (!all && shown == cell) continue;
        shown = cell;
        drawn = true;
        attr_t attrs = A_NORMAL;
        short pair = 0;
        bool hidden = false;
        Style(cell.attr, &attrs, &pair, &hidden);
        wchar_t text[2] = {static_cast<wchar_t>(hidden ? U' ' : Cp437ToUnicode(cell.ch)), L'\0'};
        cchar_t c;
        setcchar(&c, text, attrs, pair, nullptr);
        // The bottom-right cell is written, but curses reports an error for
        // it because the cursor cannot move past it; that is expected.
        mvwadd_wch(stdscr, row, x, &c);
      }
    }
    return drawn;
  }

  void DrawNotice() {
    shown_.reset();
    werase(stdscr);
    const std::vector<std::string> lines = SmallTerminalNotice(kScreenColumns, kFewestRows, COLS, LINES);
    for (std::size_t i = 0; i < lines.size() && static_cast<int>(i) < LINES; ++i) {
      mvwaddnstr(stdscr, static_cast<int>(i), 0, lines[i].c_str(), COLS);
    }
    curs_set(0);
    wrefresh(stdscr);
  }

  Clock* clock_ = nullptr;
  ColourMode mode_ = ColourMode::kNone;
  int pairs_ = 0;  // colour pairs of an 8-colour terminal
  std::optional<ScreenCells> shown_;  // what the terminal shows; none: unknown
  // Where the terminal's cursor was left, and with which row left out.
  struct Cursor {
    int row = -1;
    int column = -1;
    bool visible = false;
    int left_out = -1;
    bool operator==(const Cursor&) const = default;
  };
  Cursor cursor_;
  uint64_t presented_changes_ = 0;  // the model's count of changes last presented
  int64_t last_present_ms_ = 0;
  int64_t unseen_changes_ = 0;  // changes of the model since the last present
};

// ---------------------------------------------------------------------------
// Keys.

class CursesKeyboard final : public Keyboard {
 public:
  CursesKeyboard(CursesTerminal& terminal) : terminal_(terminal) {}
  void Start(Display* display, Clock* clock, int escape_delay_ms) {
    display_ = display;
    clock_ = clock;
    escape_delay_ms_ = escape_delay_ms;
    pending_.clear();
  }

  // The screen is drawn only before a wait that blocks: a key already
  // waiting is taken at once, so keys typed ahead cost no draw each.
  int ReadByte() override {
    if (pending_.empty()) Fetch(/*wait=*/false);
    while (pending_.empty()) {
      terminal_.Present(*display_);
      Fetch(/*wait=*/true);
    }
    const int b = pending_.front();
    pending_.pop_front();
    return b;
  }

  // A pass over all accounts asks after every account; the terminal itself
  // is asked at most once a millisecond, which no person can tell apart.
  bool KeyWaiting() override {
    if (!pending_.empty()) return true;
    terminal_.PresentIfDue(*display_);
    const int64_t now = clock_->MonotonicMs();
    if (now == last_poll_ms_) return false;
    last_poll_ms_ = now;
    Fetch(/*wait=*/false);
    return !pending_.empty();
  }

 private:
  static constexpr int kFailedWaitsMeanGone = 100;
  int failed_waits_ = 0;
  Clock* clock_ = nullptr;
  int64_t last_poll_ms_ = -1;

  // A wait wakes up this often to see whether a signal asked for the end
  // (one that came just before the wait began would not interrupt it).
  static constexpr int kWaitSliceMs = 250;

  static void ThrowIfEndRequested() {
    const EndSignal end = PendingEnd();
    if (end == EndSignal::kHangUp) throw TerminalGone();
    if (end == EndSignal::kLeftSmallTerminal) throw TerminalTooSmallLeft();
    if (end != EndSignal::kNone) throw EndRequested(end);
  }

  void Fetch(bool wait) {
    wint_t key = 0;
    int kind = ERR;
    for (;;) {
      if (wait) ThrowIfEndRequested();
      const int64_t start = terminal_.NowMs();
      wtimeout(stdscr, wait ? kWaitSliceMs : 0);
      kind = wget_wch(stdscr, &key);
      if (kind != ERR || !wait) break;
      // A wait that fails before its time is up has no input any more (a
      // hang-up, an end of file); a signal may interrupt one now and then.
      if (terminal_.NowMs() - start < kWaitSliceMs / 2 && ++failed_waits_ >= kFailedWaitsMeanGone) {
        throw TerminalGone();
      }
    }
    if (kind == ERR) return;
    failed_waits_ = 0;
    if (kind == KEY_CODE_YES && key == KEY_RESIZE) {
      terminal_.ForceRedraw();
      terminal_.Present(*display_);
      return;
    }
    // Keys typed while the screen cannot be shown are dropped: the SysOp
    // cannot see what they would do.  Q, ESC and CTRL-C leave the program,
    // as the notice says: at once where a key is awaited, after the account
    // under way in a pass.
    if (terminal_.TooSmall()) {
      if (kind == OK && (key == 'q' || key == 'Q' || key == kEscapeChar || key == kCtrlC)) {
        SetPendingEnd(EndSignal::kLeftSmallTerminal);
        if (wait) ThrowIfEndRequested();
      }
      return;
    }
    if (kind == KEY_CODE_YES) {
      FunctionKey(static_cast<int>(key));
    } else if (key == kEscapeChar) {
      EscapeOrAlt();
    } else {
      Character(key);
    }
  }

  void FunctionKey(int key) {
    if (key == KEY_BACKSPACE) {
      pending_.push_back(kBackspaceByte);
    } else if (key == KEY_ENTER) {
      pending_.push_back(kEnterByte);
    } else if (const int scan = ScanCodeOfCursesKey(key); scan >= 0) {
      pending_.push_back(0);
      pending_.push_back(scan);
    }
  }

  // An ESC that curses handed over as it is: alone (curses waited the
  // escape delay for more), Alt and a key, or a sequence curses does not
  // know, which is read to its end so none of its bytes runs as a key.
  void EscapeOrAlt() {
    for (;;) {
      wint_t next = 0;
      const int kind = ReadWithin(0, &next);
      if (kind == OK && (next == '[' || next == 'O')) {
        Sequence(static_cast<char>(next));
        return;
      }
      if (kind == OK && next == kEscapeChar) {
        // ESC ESC: the first is alone; the second begins a sequence only
        // when one follows at once, and is never Alt with the next key.
        pending_.push_back(kEscapeChar);
        wint_t after = 0;
        const int after_kind = ReadWithin(0, &after);
        if (after_kind == OK && (after == '[' || after == 'O')) {
          Sequence(static_cast<char>(after));
          return;
        }
        pending_.push_back(kEscapeChar);
        if (after_kind == KEY_CODE_YES) {
          FunctionKey(static_cast<int>(after));
        } else if (after_kind == OK && after == kEscapeChar) {
          continue;
        } else if (after_kind == OK) {
          Character(after);
        }
        return;
      }
      if (kind == OK && CurrentKeyMode() != KeyMode::kSingleKey && next >= 0x20 && next != 0x7F) {
        // In an entry: ESC (which clears the field), then the key typed.
        pending_.push_back(kEscapeChar);
        Character(next);
        return;
      }
      if (kind == OK) {
        if (const int scan = AltScanCode(static_cast<int>(next)); scan >= 0) {
          pending_.push_back(0);
          pending_.push_back(scan);
          return;
        }
      }
      pending_.push_back(kEscapeChar);
      if (kind == KEY_CODE_YES) {
        FunctionKey(static_cast<int>(next));
      } else if (kind == OK) {
        Character(next);
      }
      return;
    }
  }

  // The rest of a sequence after ESC and `introducer`: its bytes may come
  // apart over a slow link, so each is given the escape delay.
  void Sequence(char introducer) {
    constexpr std::size_t kSequenceMax = 16;
    std::string seq(1, introducer);
    while (!SequenceComplete(seq) && seq.size() < kSequenceMax) {
      wint_t next = 0;
      const int kind = ReadWithin(escape_delay_ms_, &next);
      if (kind == ERR) break;
      if (kind != OK || next >= 0x80 || next < 0x20) {
        // Not part of a sequence: the sequence so far is dropped, the key kept.
        if (kind == KEY_CODE_YES) {
          FunctionKey(static_cast<int>(next));
        } else if (next == kEscapeChar) {
          EscapeOrAlt();
        } else {
          Character(next);
        }
        return;
      }
      seq += static_cast<char>(next);
    }
    if (seq == "O") {
      // ESC and a capital O alone is Alt-O; in an entry, ESC and O.
      if (CurrentKeyMode() != KeyMode::kSingleKey) {
        pending_.push_back(kEscapeChar);
        pending_.push_back('O');
        return;
      }
      pending_.push_back(0);
      pending_.push_back(AltScanCode('O'));
      return;
    }
    if (const int scan = ScanCodeOfSequence(seq); scan >= 0) {
      pending_.push_back(0);
      pending_.push_back(scan);
    }
  }

  int ReadWithin(int ms, wint_t* key) {
    wtimeout(stdscr, ms);
    return wget_wch(stdscr, key);
  }

  void Character(wint_t ch) {
    if (ch == kCtrlL && CurrentKeyMode() != KeyMode::kMacro) {
      // The convention of full-screen programs: the whole screen drawn
      // afresh (a garbled ssh screen has no other cure); no key.
      terminal_.ForceRedraw();
      terminal_.Present(*display_);
      return;
    }
    if (ch == kDeleteByte || ch == kBackspaceByte) {
      pending_.push_back(kBackspaceByte);
    } else if (ch == 0) {
      pending_.push_back(0);
      pending_.push_back(kCtrlAtScan);
    } else if (ch < 0x80) {
      pending_.push_back(static_cast<int>(ch));
    } else if (const int byte = UnicodeToCp437(static_cast<char32_t>(ch)); byte >= 0x80) {
      pending_.push_back(byte);
    }
    // Anything else has no CP437 byte and is dropped.
  }

  CursesTerminal& terminal_;
  Display* display_ = nullptr;
  int escape_delay_ms_ = kDefaultEscapeDelayMs;
  std::deque<int> pending_;
};

// ---------------------------------------------------------------------------
// Pauses present the screen; children get the terminal.

class PresentingClock final : public Clock {
 public:
  void Start(Clock* base, Display* display) {
    base_ = base;
    display_ = display;
  }
  std::time_t Now() override { return base_->Now(); }
  std::tm LocalTime(std::time_t when) override { return base_->LocalTime(when); }
  void Pause(int milliseconds) override {
    display_->Present();
    base_->Pause(milliseconds);
    display_->Present();
  }
  int64_t MonotonicMs() override { return base_->MonotonicMs(); }

 private:
  Clock* base_ = nullptr;
  Display* display_ = nullptr;
};

class HandOverProcesses final : public Processes {
 public:
  HandOverProcesses(CursesTerminal& terminal) : terminal_(terminal) {}
  void Start(Processes* base, Display* display) {
    base_ = base;
    display_ = display;
  }
  int Run(const std::string& command_line) override {
    return HandOver([&] { return base_->Run(command_line); });
  }
  int RunInteractive() override {
    return HandOver([&] { return base_->RunInteractive(); });
  }
  std::string Interpreter() override { return base_->Interpreter(); }
  std::optional<std::string> GetEnv(const std::string& name) override { return base_->GetEnv(name); }
  int SetEnv(const std::string& name, const std::string& value) override {
    return base_->SetEnv(name, value);
  }
  int UnsetEnv(const std::string& name) override { return base_->UnsetEnv(name); }
  std::string CurrentDir() override { return base_->CurrentDir(); }
  int ChangeDir(const std::string& path) override { return base_->ChangeDir(path); }
  std::string InstalledDataDir() override { return base_->InstalledDataDir(); }

 private:
  template <typename F>
  int HandOver(F run) {
    def_prog_mode();
    endwin();
    const int status = run();
    const int saved_errno = errno;
    reset_prog_mode();
    terminal_.ForceRedraw();
    display_->Present();
    errno = saved_errno;
    return status;
  }

  CursesTerminal& terminal_;
  Processes* base_ = nullptr;
  Display* display_ = nullptr;
};

// ---------------------------------------------------------------------------
// The running backend.

struct Backend {
  SCREEN* screen = nullptr;
  Platform saved;
  Display own_display;
  Display* display = nullptr;
  CursesTerminal terminal;
  CursesKeyboard keyboard{terminal};
  PresentingClock clock;
  HandOverProcesses processes{terminal};
};

std::unique_ptr<Backend> g_backend;

KeyMode g_key_mode = KeyMode::kSingleKey;

// ---------------------------------------------------------------------------
// Signals that ask for the end, and the terminal given back in a hurry.

volatile std::sig_atomic_t g_pending_end = 0;  // an EndSignal

constexpr int kEndSignals[] = {SIGHUP, SIGTERM, SIGINT, SIGQUIT};
struct sigaction g_old_actions[std::size(kEndSignals)];

void NoteEndSignal(int signo) {
  if (g_pending_end != 0) return;
  const EndSignal end = signo == SIGHUP    ? EndSignal::kHangUp
                        : signo == SIGTERM ? EndSignal::kTerminate
                        : signo == SIGINT  ? EndSignal::kInterrupt
                                           : EndSignal::kQuit;
  g_pending_end = static_cast<std::sig_atomic_t>(end);
}

void InstallEndHandlers() {
  struct sigaction action {};
  action.sa_handler = NoteEndSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a signal wakes a waiting read
  for (std::size_t i = 0; i < std::size(kEndSignals); ++i) {
    sigaction(kEndSignals[i], &action, &g_old_actions[i]);
  }
}

void RestoreEndHandlers() {
  for (std::size_t i = 0; i < std::size(kEndSignals); ++i) {
    sigaction(kEndSignals[i], &g_old_actions[i], nullptr);
  }
}

// What GiveBackTerminalNow needs, made ready while curses can be asked: the
// terminal's modes from before curses, and the bytes that leave the
// alternate screen, show the cursor and reset the colours.
struct termios g_saved_modes;
bool g_have_saved_modes = false;
char g_give_back[256];
std::size_t g_give_back_length = 0;
volatile std::sig_atomic_t g_given_back = 1;

void PrepareGiveBack() {
  g_give_back_length = 0;
  for (const char* cap : {"rmkx", "sgr0", "cnorm", "rmcup"}) {
    const char* text = tigetstr(const_cast<char*>(cap));
    if (text == nullptr || text == reinterpret_cast<char*>(-1)) continue;
    const std::size_t n = std::strlen(text);
    if (g_give_back_length + n >= sizeof g_give_back) break;
    std::memcpy(g_give_back + g_give_back_length, text, n);
    g_give_back_length += n;
  }
  g_given_back = 0;
}

bool HasCapability(const char* name) {
  const char* text = tigetstr(const_cast<char*>(name));
  return text != nullptr && text != reinterpret_cast<char*>(-1) && *text != '\0';
}

bool CharsetIsUtf8() {
  const char* codeset = nl_langinfo(CODESET);
  return codeset != nullptr && std::strcmp(codeset, "UTF-8") == 0;
}

// The character set comes from the environment; under one that is not
// UTF-8 the glyphs cannot be drawn, so C.UTF-8 is tried before giving up.
bool UseUtf8Locale() {
  std::setlocale(LC_CTYPE, "");
  if (CharsetIsUtf8()) return true;
  std::setlocale(LC_CTYPE, "C.UTF-8");
  return CharsetIsUtf8();
}

}  // namespace

bool StartTerminal(std::string* error) {
  if (g_backend) return true;
  if (!::isatty(STDIN_FILENO) || !::isatty(STDOUT_FILENO)) {
    *error = "Kestrel2 is a full-screen program: run it on a terminal.";
    return false;
  }
  if (!UseUtf8Locale()) {
    *error = "Kestrel2 needs a UTF-8 locale for its screen; set LANG (for example LANG=C.UTF-8).";
    return false;
  }
  const int escape_delay = EscapeDelayMs(std::getenv("ESCDELAY"));
  set_escdelay(escape_delay);
  g_have_saved_modes = tcgetattr(STDIN_FILENO, &g_saved_modes) == 0;
  SCREEN* screen = newterm(nullptr, stdout, stdin);
  if (screen == nullptr) {
    const char* term = std::getenv("TERM");
    *error = std::string("Kestrel2 cannot use this terminal (TERM=") + (term ? term : "") + ").";
    return false;
  }
  set_term(screen);
  // A full-screen program needs to place the cursor and clear the screen:
  // without either (TERM=dumb) it would draw blind.
  if (!HasCapability("cup") || !HasCapability("clear")) {
    const char* term = std::getenv("TERM");
    endwin();
    delscreen(screen);
    *error = std::string("Kestrel2 cannot use this terminal (TERM=") + (term ? term : "") +
             "): it cannot place the cursor or clear the screen.";
    return false;
  }
  set_escdelay(escape_delay);
  raw();
  noecho();
  nonl();
  keypad(stdscr, TRUE);
  intrflush(stdscr, FALSE);
  scrollok(stdscr, FALSE);
  // Every refresh is sent whole.  Curses would break one off when a key is
  // waiting, but the program reads waiting keys before it presents, and a
  // present that sends nothing new relies on the last one having gone out.
  typeahead(-1);

  auto backend = std::make_unique<Backend>();
  backend->screen = screen;
  Platform& p = Current();
  backend->saved = p;
  backend->display = p.display != nullptr ? p.display : &backend->own_display;
  Clock* base_clock = p.clock != nullptr ? p.clock : &RealClock();
  Processes* base_processes = p.processes != nullptr ? p.processes : &RealProcesses();
  backend->terminal.Start(base_clock);
  backend->keyboard.Start(backend->display, base_clock, escape_delay);
  backend->clock.Start(base_clock, backend->display);
  backend->processes.Start(base_processes, backend->display);

  p.display = backend->display;
  p.keyboard = &backend->keyboard;
  p.clock = &backend->clock;
  p.processes = &backend->processes;
  backend->display->SetTerminal(&backend->terminal);
  backend->display->Present();
  g_backend = std::move(backend);
  PrepareGiveBack();
  InstallEndHandlers();
  return true;
}

void StopTerminal() {
  if (!g_backend) return;
  RestoreEndHandlers();
  g_given_back = 1;
  g_backend->display->SetTerminal(nullptr);
  endwin();
  delscreen(g_backend->screen);
  Current() = g_backend->saved;
  g_backend.reset();
}

KeyMode CurrentKeyMode() { return g_key_mode; }

KeyModeScope::KeyModeScope(KeyMode mode) : previous_(g_key_mode) { g_key_mode = mode; }

KeyModeScope::~KeyModeScope() { g_key_mode = previous_; }

EndSignal PendingEnd() { return static_cast<EndSignal>(g_pending_end); }

void SetPendingEnd(EndSignal signal) {
  if (signal == EndSignal::kNone || g_pending_end == 0) g_pending_end = static_cast<std::sig_atomic_t>(signal);
}

void GiveBackTerminalNow() {
  if (g_given_back != 0) return;
  g_given_back = 1;
  if (g_give_back_length > 0) {
    [[maybe_unused]] const ssize_t n = ::write(STDOUT_FILENO, g_give_back, g_give_back_length);
  }
  if (g_have_saved_modes) tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_modes);
}

bool TerminalRunning() { return g_backend != nullptr; }

}  // namespace platform
