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
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <string>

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

namespace {

constexpr int kPresentIntervalMs = 50;
constexpr int kEscapeDelayMs = 25;
constexpr int kEscapeChar = 27;
constexpr int kBackspaceByte = 8;
constexpr int kDeleteByte = 127;
constexpr int kEnterByte = 13;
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
    if (TooSmall()) {
      DrawNotice();
      return;
    }
    if (!shown_) {
      werase(stdscr);
      shown_.emplace();
      DrawAll(display.cells(), true);
    } else {
      DrawAll(display.cells(), false);
    }
    curs_set(display.CursorVisible() ? 1 : 0);
    wmove(stdscr, display.CursorY(), display.CursorX());
    wrefresh(stdscr);
  }

  void Changed(const Display& display) override {
    if (clock_->MonotonicMs() - last_present_ms_ >= kPresentIntervalMs) Present(display);
  }

  void Bell() override { beep(); }

  // The next present redraws every cell on a cleared terminal.
  void ForceRedraw() {
    shown_.reset();
    clearok(curscr, TRUE);
  }

  bool TooSmall() const { return LINES < kScreenRows || COLS < kScreenColumns; }

 private:
  enum class ColourMode { kNone, kEight, kSixteen };

  void SetUpColours() {
    mode_ = ColourMode::kNone;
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

  void DrawAll(const ScreenCells& cells, bool all) {
    for (int i = 0; i < kScreenCells; ++i) {
      const Cell& cell = cells[static_cast<std::size_t>(i)];
      Cell& shown = (*shown_)[static_cast<std::size_t>(i)];
      if (!all && shown == cell) continue;
      shown = cell;
      attr_t attrs = A_NORMAL;
      short pair = 0;
      bool hidden = false;
      Style(cell.attr, &attrs, &pair, &hidden);
      wchar_t text[2] = {static_cast<wchar_t>(hidden ? U' ' : Cp437ToUnicode(cell.ch)), L'\0'};
      cchar_t c;
      setcchar(&c, text, attrs, pair, nullptr);
      // The bottom-right cell is written, but curses reports an error for
      // it because the cursor cannot move past it; that is expected.
      mvwadd_wch(stdscr, i / kScreenColumns, i % kScreenColumns, &c);
    }
  }

  void DrawNotice() {
    shown_.reset();
    werase(stdscr);
    const std::string notice = "Kestrel2 needs a terminal of at least " +
                               std::to_string(kScreenColumns) + " x " + std::to_string(kScreenRows) +
                               "; this one is " + std::to_string(COLS) + " x " +
                               std::to_string(LINES) + ".";
    mvwaddnstr(stdscr, 0, 0, notice.c_str(), COLS);
    curs_set(0);
    wrefresh(stdscr);
  }

  Clock* clock_ = nullptr;
  ColourMode mode_ = ColourMode::kNone;
  int pairs_ = 0;  // colour pairs of an 8-colour terminal
  std::optional<ScreenCells> shown_;  // what the terminal shows; none: unknown
  int64_t last_present_ms_ = 0;
};

// ---------------------------------------------------------------------------
// Keys.

class CursesKeyboard final : public Keyboard {
 public:
  CursesKeyboard(CursesTerminal& terminal) : terminal_(terminal) {}
  void Start(Display* display) {
    display_ = display;
    pending_.clear();
  }

  int ReadByte() override {
    while (pending_.empty()) {
      terminal_.Present(*display_);
      Fetch(/*wait=*/true);
    }
    const int b = pending_.front();
    pending_.pop_front();
    return b;
  }

  bool KeyWaiting() override {
    if (!pending_.empty()) return true;
    terminal_.Changed(*display_);
    Fetch(/*wait=*/false);
    return !pending_.empty();
  }

 private:
  static constexpr int kFailedWaitsMeanGone = 100;
  int failed_waits_ = 0;

  void Fetch(bool wait) {
    wtimeout(stdscr, wait ? -1 : 0);
    wint_t key = 0;
    const int kind = wget_wch(stdscr, &key);
    if (kind == ERR) {
      // A read that waits fails only when the input has gone (a hang-up, an
      // end of file); a signal may interrupt one now and then.
      if (wait && ++failed_waits_ >= kFailedWaitsMeanGone) throw TerminalGone();
      return;
    }
    failed_waits_ = 0;
    if (kind == KEY_CODE_YES && key == KEY_RESIZE) {
      terminal_.ForceRedraw();
      terminal_.Present(*display_);
      return;
    }
    // Keys typed while the screen cannot be shown are dropped: the SysOp
    // cannot see what they would do.
    if (terminal_.TooSmall()) return;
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

  // Escape followed at once by a key is Alt and that key.
  void EscapeOrAlt() {
    wtimeout(stdscr, 0);
    wint_t next = 0;
    const int kind = wget_wch(stdscr, &next);
    if (kind == OK) {
      const int scan = AltScanCode(static_cast<int>(next));
      if (scan >= 0) {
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
  }

  void Character(wint_t ch) {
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
  std::string CurrentDir() override { return base_->CurrentDir(); }
  int ChangeDir(const std::string& path) override { return base_->ChangeDir(path); }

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
  set_escdelay(kEscapeDelayMs);
  SCREEN* screen = newterm(nullptr, stdout, stdin);
  if (screen == nullptr) {
    const char* term = std::getenv("TERM");
    *error = std::string("Kestrel2 cannot use this terminal (TERM=") + (term ? term : "") + ").";
    return false;
  }
  set_term(screen);
  raw();
  noecho();
  nonl();
  keypad(stdscr, TRUE);
  intrflush(stdscr, FALSE);
  scrollok(stdscr, FALSE);

  auto backend = std::make_unique<Backend>();
  backend->screen = screen;
  Platform& p = Current();
  backend->saved = p;
  backend->display = p.display != nullptr ? p.display : &backend->own_display;
  Clock* base_clock = p.clock != nullptr ? p.clock : &RealClock();
  Processes* base_processes = p.processes != nullptr ? p.processes : &RealProcesses();
  backend->terminal.Start(base_clock);
  backend->keyboard.Start(backend->display);
  backend->clock.Start(base_clock, backend->display);
  backend->processes.Start(base_processes, backend->display);

  p.display = backend->display;
  p.keyboard = &backend->keyboard;
  p.clock = &backend->clock;
  p.processes = &backend->processes;
  backend->display->SetTerminal(&backend->terminal);
  backend->display->Present();
  g_backend = std::move(backend);
  return true;
}

void StopTerminal() {
  if (!g_backend) return;
  g_backend->display->SetTerminal(nullptr);
  endwin();
  delscreen(g_backend->screen);
  Current() = g_backend->saved;
  g_backend.reset();
}

bool TerminalRunning() { return g_backend != nullptr; }

}  // namespace platform
