// SPDX-License-Identifier: Apache-2.0
// The real terminal backend, run inside a private tmux server (its own
// socket, so no one's tmux is touched) on an 80 x 25 window with
// TERM=tmux-256color and LANG=C.UTF-8.  The program under test is
// build/progs/tui_probe; the pane is read back with capture-pane.
#include <gtest/gtest.h>

#include "build_paths.h"
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"
#include "tmux_session.h"
#include "platform/platform.h"

namespace {

using std::chrono::milliseconds;
using kst_test::kWaitMs;

// The length of the UTF-8 sequence that starts with `lead`.
std::size_t Utf8Length(char lead) {
  const auto b = static_cast<unsigned char>(lead);
  return b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
}

// The characters (UTF-8 sequences) of one line of captured text.
std::vector<std::string> Characters(const std::string& line) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < line.size(); i += Utf8Length(line[i])) {
    out.push_back(line.substr(i, Utf8Length(line[i])));
  }
  return out;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// One cell of a pane captured with its escape sequences.
struct StyledCell {
  std::string ch;
  int fg = -1;  // -1: the terminal's default
  int bg = -1;
  bool blink = false;
};

// Reads the SGR sequences of `capture-pane -e` into cells, row by row.
std::vector<std::vector<StyledCell>> ParseStyled(const std::string& text) {
  std::vector<std::vector<StyledCell>> rows(1);
  StyledCell pen;
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == '\n') {
      rows.emplace_back();
      ++i;
      continue;
    }
    if (text.compare(i, 2, "\x1b[") == 0) {
      const std::size_t end = text.find('m', i);
      std::vector<int> params;
      std::string number;
      for (std::size_t j = i + 2; j <= end; ++j) {
        if (j == end || text[j] == ';') {
          params.push_back(number.empty() ? 0 : std::atoi(number.c_str()));
          number.clear();
        } else {
          number += text[j];
        }
      }
      for (std::size_t k = 0; k < params.size(); ++k) {
        const int p = params[k];
        if (p == 0) {
          pen = StyledCell{};
        } else if (p == 5) {
          pen.blink = true;
        } else if (p == 25) {
          pen.blink = false;
        } else if (p >= 30 && p <= 37) {
          pen.fg = p - 30;
        } else if (p >= 90 && p <= 97) {
          pen.fg = p - 90 + 8;
        } else if (p == 39) {
          pen.fg = -1;
        } else if (p >= 40 && p <= 47) {
          pen.bg = p - 40;
        } else if (p >= 100 && p <= 107) {
          pen.bg = p - 100 + 8;
        } else if (p == 49) {
          pen.bg = -1;
        } else if ((p == 38 || p == 48) && k + 2 < params.size() && params[k + 1] == 5) {
          (p == 38 ? pen.fg : pen.bg) = params[k + 2];
          k += 2;
        }
      }
      i = end + 1;
      continue;
    }
    const std::size_t n = Utf8Length(text[i]);
    StyledCell cell = pen;
    cell.ch = text.substr(i, n);
    rows.back().push_back(cell);
    i += n;
  }
  return rows;
}

class TmuxTest : public kst_test::TmuxSession {
 protected:
  // Starts tui_probe with `args`.
  void Start(const std::string& args, const std::string& lang = "C.UTF-8") {
    StartProgram(std::string(KST_BUILD_DIR) + "/progs/tui_probe", args, lang);
  }
};

TEST_F(TmuxTest, ImageFramesShowAsBoxDrawingGlyphs) {
  Start("image 3");
  WaitForText("Configuration Editor");
  const std::string screen = Settled();
  const std::vector<std::string> rows = Lines(screen);
  ASSERT_GE(rows.size(), 25u);
  EXPECT_EQ(rows[0], "╔" + Repeat("═", 78) + "╗");
  EXPECT_EQ(rows[3], "╠" + Repeat("═", 37) + "╦" + Repeat("═", 40) + "╣");
  EXPECT_EQ(rows[20], "╠" + Repeat("═", 37) + "╬" + Repeat("═", 40) + "╣");
  EXPECT_EQ(rows[22], "╠" + Repeat("═", 37) + "╩" + Repeat("═", 40) + "╣");
  EXPECT_EQ(rows[24], "╚" + Repeat("═", 78) + "╝");
  EXPECT_EQ(rows[1], "║" + std::string(21, ' ') + "Kestrel2 10ß06 Configuration Editor" + std::string(22, ' ') + "║");
}

TEST_F(TmuxTest, UnderAPlainCLocaleTheGlyphsStillShow) {
  Start("image 3", "C");
  WaitForText("Configuration Editor");
  const std::vector<std::string> rows = Lines(Settled());
  ASSERT_GE(rows.size(), 1u);
  EXPECT_EQ(rows[0], "╔" + Repeat("═", 78) + "╗");
}

TEST_F(TmuxTest, ControlCodesAndHighBytesShowTheirCp437Glyphs) {
  Start("glyphs");
  const std::string screen = WaitForText("READY");
  const std::vector<std::string> rows = Lines(screen);
  ASSERT_GE(rows.size(), 4u);
  // 64 bytes to a row: byte b at row b / 64, column b % 64.
  const std::pair<int, const char*> expected[] = {
      {0x01, "☺"}, {0x02, "☻"}, {0x03, "♥"}, {0x07, "•"}, {0x0D, "♪"}, {0x10, "►"}, {0x1A, "→"},
      {0x1F, "▼"}, {0x41, "A"}, {0x7F, "⌂"}, {0x80, "Ç"}, {0xB1, "▒"}, {0xC9, "╔"}, {0xDB, "█"},
      {0xE1, "ß"}, {0xF0, "≡"}, {0xFB, "√"},
  };
  for (const auto& [byte, glyph] : expected) {
    const std::vector<std::string> row = Characters(rows[static_cast<std::size_t>(byte / 64)]);
    ASSERT_GT(row.size(), static_cast<std::size_t>(byte % 64)) << "byte " << byte;
    EXPECT_EQ(row[static_cast<std::size_t>(byte % 64)], glyph) << "byte " << byte;
  }
}

// The colours of tui_probe's colour rows as one kind of terminal shows them.
struct ColourRun {
  std::size_t row;
  const char* text;
  int fg;  // curses numbers
  int bg;
  bool blink;
};
struct TerminalColours {
  const char* term;
  std::vector<ColourRun> runs;
  // Light grey on light grey (row 4) has no pair of its own: a light grey
  // cell, the text unseen.
  bool grey_on_grey_blank;
};
// Cases print as their names, so that test output is the same from build to build.
void PrintTo(const TerminalColours& c, std::ostream* os) { *os << c.term; }

class TerminalColoursTest : public TmuxTest, public ::testing::WithParamInterface<TerminalColours> {};

TEST_P(TerminalColoursTest, ColoursAndBlinkingReachTheTerminal) {
  const TerminalColours& kind = GetParam();
  StartProgram(std::string(KST_BUILD_DIR) + "/progs/tui_probe", "colours", "C.UTF-8", "", kind.term);
  const std::string screen = WaitFor([](const std::string& s) { return s.find("READY") != std::string::npos; }, true);
  const auto rows = ParseStyled(screen);
  ASSERT_GE(rows.size(), 5u);
  for (const ColourRun& e : kind.runs) {
    const std::string text = e.text;
    ASSERT_GE(rows[e.row].size(), text.size()) << e.text;
    for (std::size_t i = 0; i < text.size(); ++i) {
      const StyledCell& c = rows[e.row][i];
      EXPECT_EQ(c.ch, text.substr(i, 1)) << e.text;
      EXPECT_EQ(c.fg, e.fg) << e.text << " at " << i;
      EXPECT_EQ(c.bg, e.bg) << e.text << " at " << i;
      EXPECT_EQ(c.blink, e.blink) << e.text << " at " << i;
    }
  }
  if (!kind.grey_on_grey_blank) return;
  ASSERT_GE(rows[4].size(), 6u);
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(rows[4][i].ch, " ") << i;
    EXPECT_EQ(rows[4][i].bg, 7) << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, TerminalColoursTest,
    ::testing::Values(
        // 256 colours: light red is bright red (9), light grey 7, yellow
        // bright brown (11), blue 4, dark grey bright black (8).
        TerminalColours{"tmux-256color",
                        {{0, "LIGHT RED TEXT", 9, 0, false},
                         {1, "BLINKING TEXT", 7, 0, true},
                         {2, "YELLOW ON BLUE", 11, 4, false},
                         {3, "DARK GREY", 8, 0, false}},
                        false},
        // 8 colours with 64 colour pairs (xterm, linux, screen): light red
        // is red, yellow brown, dark grey black, each drawn bold.
        TerminalColours{"xterm",
                        {{0, "LIGHT RED TEXT", 1, 0, false},
                         {2, "YELLOW ON BLUE", 3, 4, false},
                         {3, "DARK GREY", 0, 0, false}},
                        true}),
    [](const ::testing::TestParamInfo<TerminalColours>& info) {
      std::string name = info.param.term;
      std::erase(name, '-');
      return name;
    });

// Without colours, a cell drawn in its own background's colour is unseen,
// as on the PC: light grey on light grey, and the black blocks that blank
// a field.
TEST_F(TmuxTest, HiddenCellsStayBlankOnATerminalWithoutColours) {
  StartProgram(std::string(KST_BUILD_DIR) + "/progs/tui_probe", "colours", "C.UTF-8", "", "vt100");
  const std::vector<std::string> rows = Lines(WaitForText("READY"));
  ASSERT_GE(rows.size(), 6u);
  EXPECT_EQ(rows[0].substr(0, 14), "LIGHT RED TEXT");
  EXPECT_EQ(rows[4].substr(0, 7), "      |");
  EXPECT_EQ(rows[5].substr(0, 5), "    |");
}

TEST_F(TmuxTest, KeysComeBackThroughGetKeyInTheDosForm) {
  Start("keys 10");
  WaitForText("READY");
  for (const char* key : {"F1", "F11", "F12", "Home", "DC", "BSpace", "Tab", "M-x", "C-z", "a"}) {
    Tmux(std::string("send-keys -t probe ") + key);
  }
  // Alt-X is an extended key without a code of its own (its scan code is
  // the minus key's character).
  WaitForText("KEYS: 187 133 134 199 211 136 137 0 26 65");
  Tmux("send-keys -t probe q");
  EXPECT_EQ(WaitForExit(), 0);
}

TEST_F(TmuxTest, RawModeHandsOverControlKeysAndEnterAsCodes) {
  Start("keys 7");
  WaitForText("READY");
  // The euro sign has no CP437 byte and is dropped; a-umlaut is 0x84.
  for (const char* key : {"C-c", "C-s", "C-q", "C-y", "Enter", "€", "ä", "Escape"}) {
    Tmux(std::string("send-keys -t probe ") + key);
  }
  WaitForText("KEYS: 3 19 17 25 13 132 27");
}

// Ctrl-Space types a zero byte: it comes back as an extended key (scan
// code 3, no code of its own) and leaves the key after it alone.
TEST_F(TmuxTest, CtrlSpaceIsAnExtendedKeyOfItsOwn) {
  Start("keys 2");
  WaitForText("READY");
  Tmux("send-keys -t probe C-Space");
  Tmux("send-keys -t probe a");
  WaitForText("KEYS: 0 65");
}

// The sequences PuTTY, rxvt and the Linux console send for the editing keys
// arrive under TERM=xterm, whose terminfo knows other ones: each is decoded,
// and one no table names is read to its end and dropped, so none of its
// bytes runs as a key.
TEST_F(TmuxTest, EscapeSequencesAreDecodedOrDroppedWhole) {
  StartProgram(std::string(KST_BUILD_DIR) + "/progs/tui_probe", "keys 15", "C.UTF-8", "", "xterm");
  WaitForText("READY");
  const char* sequences[] = {
      "1b 5b 34 7e",        // ESC [ 4 ~   End
      "1b 5b 31 7e",        // ESC [ 1 ~   Home
      "1b 5b 32 7e",        // ESC [ 2 ~   Ins
      "1b 5b 33 7e",        // ESC [ 3 ~   Del
      "1b 5b 35 7e",        // ESC [ 5 ~   PgUp
      "1b 5b 36 7e",        // ESC [ 6 ~   PgDn
      "1b 5b 37 7e",        // ESC [ 7 ~   Home (rxvt)
      "1b 5b 38 7e",        // ESC [ 8 ~   End (rxvt)
      "1b 5b 48",           // ESC [ H     Home
      "1b 5b 46",           // ESC [ F     End
      "1b 4f 48",           // ESC O H     Home
      "1b 4f 46",           // ESC O F     End
      "1b 5b 39 39 7e",     // ESC [ 9 9 ~ nothing: dropped
      "1b 5b 31 3b 37 51",  // ESC [ 1 ; 7 Q  Ctrl-Alt-F2: dropped
      "1b 5b 5b 41",        // ESC [ [ A   F1 (Linux console)
      "1b 5b 44",           // ESC [ D     Left
      "61",                 // a
  };
  for (const char* bytes : sequences) Tmux(std::string("send-keys -t probe -H ") + bytes);
  WaitForText("KEYS: 207 199 210 211 201 209 199 207 199 207 199 207 187 203 65");
  EXPECT_EQ(Settled().find('~'), std::string::npos);
}

// ESC alone is ESC once the escape delay has passed; an ESC whose sequence
// comes 40 ms behind it (a slow link) is still the key it begins.
TEST_F(TmuxTest, ALoneEscapeWaitsLongerThanASlowLinkSplitsASequence) {
  Start("keys 4");
  WaitForText("READY");
  // One tmux command list, so the gap is the pause and nothing more.
  Tmux("send-keys -t probe -H 1b \\; run-shell 'sleep 0.04' \\; send-keys -t probe -H 4f 43");  // O C: Right
  Tmux("send-keys -t probe Escape");
  std::this_thread::sleep_for(milliseconds(400));
  Tmux("send-keys -t probe a");
  Tmux("send-keys -t probe b");
  WaitForText("KEYS: 205 27 65 66");
}

// ESCDELAY from the environment sets the wait, as ncurses reads it.
TEST_F(TmuxTest, EscapeDelayComesFromTheEnvironment) {
  StartProgram("/usr/bin/env", "ESCDELAY=1500 " + platform::ShellQuote(std::string(KST_BUILD_DIR) + "/progs/tui_probe") +
                                   " keys 2");
  WaitForText("READY");
  Tmux("send-keys -t probe -H 1b \\; run-shell 'sleep 0.5' \\; send-keys -t probe -H 5b 34 7e");  // [ 4 ~: End
  Tmux("send-keys -t probe a");
  WaitForText("KEYS: 207 65");
}

TEST_F(TmuxTest, TheSpeakerIsTheTerminalsBell) {
  Start("bell");
  WaitForText("READY");
  EXPECT_EQ(Tmux("display-message -p -t probe '#{window_bell_flag}'"), "1\n");
}

TEST_F(TmuxTest, ATooSmallWindowShowsTheNoticeAndResizingBackRedraws) {
  Start("image 1");
  const std::string before = MainScreenShown();
  Tmux("resize-window -t probe -x 79 -y 24");
  const std::string notice = WaitForText("needs a terminal of at least 80 x 24");
  EXPECT_EQ(notice.find("ACCOUNT NUMBER"), std::string::npos);
  Tmux("resize-window -t probe -x 80 -y 25");
  WaitFor([&](const std::string& s) { return s == before; });
  EXPECT_EQ(Capture(), before);
}

TEST_F(TmuxTest, AChildProgramGetsTheTerminalAndTheScreenComesBackIdentical) {
  const std::string marker = dir_.path() + "/child.out";
  Start("child " + platform::ShellQuote(marker));
  const std::string before = MainScreenShown(true);
  Tmux("send-keys -t probe c");
  for (int waited = 0; waited < kWaitMs && kst_test::ReadFile(marker).empty(); waited += 50) {
    std::this_thread::sleep_for(milliseconds(50));
  }
  EXPECT_EQ(kst_test::ReadFile(marker), "status 0\n");  // sh -c true ran and returned
  WaitFor([&](const std::string& s) { return s == before; }, true);
  EXPECT_EQ(Capture(true), before);
}

TEST_F(TmuxTest, AChildSeesTheTerminalsOwnScreenWhileItRuns) {
  const std::string marker = dir_.path() + "/child.out";
  Start("child " + platform::ShellQuote(marker) + " " +
        platform::ShellQuote("printf 'CHILD WAS HERE'; sleep 2"));
  const std::string before = MainScreenShown();
  Tmux("send-keys -t probe c");
  const std::string during = WaitForText("CHILD WAS HERE");
  EXPECT_EQ(during.find("ACCOUNT NUMBER"), std::string::npos);
  WaitFor([&](const std::string& s) { return s == before; });
  // The screen comes back before the probe writes its marker.
  for (int waited = 0; waited < kWaitMs && kst_test::ReadFile(marker).empty(); waited += 50) {
    std::this_thread::sleep_for(milliseconds(50));
  }
  EXPECT_EQ(kst_test::ReadFile(marker), "status 0\n");
}

TEST_F(TmuxTest, ACountDrawnInABusyLoopIsSeenChanging) {
  Start("busy 4000");
  const auto count_in = [](const std::string& s) -> long {
    const std::size_t at = s.find("COUNT ");
    return at == std::string::npos ? -1 : std::atol(s.c_str() + at + 6);
  };
  const std::string first = WaitFor([&](const std::string& s) { return count_in(s) > 0; });
  std::this_thread::sleep_for(milliseconds(300));
  const std::string second = Capture();
  EXPECT_EQ(first.find("DONE"), std::string::npos);
  EXPECT_EQ(second.find("DONE"), std::string::npos) << "the loop ended too soon to tell";
  EXPECT_GT(count_in(second), count_in(first));
  WaitForText("DONE");
}

}  // namespace
