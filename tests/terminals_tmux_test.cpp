// SPDX-License-Identifier: Apache-2.0
// The editor in the terminals SysOps use, end to end: build/kestrel2 in a
// generated BBS inside a private tmux server.  A window of 80 x 24 shows
// every screen with one row left out, and a twin of 80 x 25 running the same
// keys on the same data says what that row was; smaller windows, TERM=dumb,
// NO_COLOR, CTRL-L, and an ESC typed fast just before a key.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "build_paths.h"
#include "harness.h"
#include "kstgen.h"
#include "records.h"
#include "tmux_session.h"

namespace {

using std::chrono::milliseconds;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The row shows nothing but blanks, line-drawing glyphs (U+2500 to U+257F)
// and the full blocks that blank a field in black.
bool BlankOrLines(const std::string& row) {
  for (std::size_t i = 0; i < row.size();) {
    const auto b = static_cast<unsigned char>(row[i]);
    if (b == ' ') {
      ++i;
      continue;
    }
    if (b == 0xE2 && i + 2 < row.size()) {
      const unsigned code = (b & 0x0Fu) << 12 | (static_cast<unsigned char>(row[i + 1]) & 0x3Fu) << 6 |
                            (static_cast<unsigned char>(row[i + 2]) & 0x3Fu);
      if ((code >= 0x2500 && code <= 0x257F) || code == 0x2588) {
        i += 3;
        continue;
      }
    }
    return false;
  }
  return true;
}

struct Cursor {
  bool visible = false;
  int x = 0;
  int y = 0;
};

class TerminalsTmuxTest : public kst_test::TmuxSession {
 protected:
  void SetUp() override {
    TmuxSession::SetUp();
    if (IsSkipped()) return;
    for (const char* name : {"tall", "short"}) {
      kstgen::Options options;
      options.users = 30;
      options.seed = 11;
      std::string error;
      ASSERT_TRUE(kstgen::GenerateBbs(Bbs(name), options, &error)) << error;
    }
    users_ = kstgen::ReadRecords<UserRec>(Bbs("tall") + "/DATA/USER.LST");
  }

  std::string Bbs(const std::string& name) const { return bbs_dir_.path() + "/" + name; }

  // Starts the editor in session `name` (which has its own BBS folder) in a
  // window of 80 x `rows`; the shell writes its exit status and standard
  // error beside the folder.
  void StartIn(const std::string& name, int rows, const std::string& env = "",
               const std::string& term = "tmux-256color") {
    const std::string command = "cd " + platform::ShellQuote(Bbs(name)) +
                                " && env -u LC_ALL -u LC_CTYPE TERM=" + term + " LANG=C.UTF-8 COMSPEC=/bin/sh " +
                                env + " " + platform::ShellQuote(std::string(KST_BUILD_DIR) + "/kestrel2") +
                                " 2>" + platform::ShellQuote(Bbs(name) + ".err") + "; echo $? >" +
                                platform::ShellQuote(Bbs(name) + ".status");
    Tmux("new-session -d -s " + name + " -x 80 -y " + std::to_string(rows) + " " + platform::ShellQuote(command));
    started_ = true;
  }
  // Both twins, on the main screen.
  void StartTwins() {
    StartIn("tall", 25);
    StartIn("short", 24);
    WaitIn("tall", "KESTREL:(0-9");
    WaitIn("short", "KESTREL:(0-9");
  }

  std::string CaptureOf(const std::string& name) { return Tmux("capture-pane -p -t " + name); }

  std::string WaitIn(const std::string& name, const std::string& text) {
    std::string screen;
    for (int waited = 0; waited < kst_test::kWaitMs; waited += 50) {
      screen = CaptureOf(name);
      if (screen.find(text) != std::string::npos) return screen;
      std::this_thread::sleep_for(milliseconds(50));
    }
    ADD_FAILURE() << name << " never showed " << text << "; it shows:\n" << screen;
    return screen;
  }

  std::string SettledIn(const std::string& name) {
    std::string last = CaptureOf(name);
    for (int waited = 0; waited < kst_test::kWaitMs; waited += 150) {
      std::this_thread::sleep_for(milliseconds(150));
      std::string now = CaptureOf(name);
      if (now == last) return now;
      last = std::move(now);
    }
    ADD_FAILURE() << name << " never settled";
    return last;
  }

  // Waits until session `name` shows `screen`; returns what it shows last.
  std::string ScreenBecomes(const std::string& name, const std::string& screen) {
    std::string now;
    for (int waited = 0; waited < kst_test::kWaitMs; waited += 50) {
      now = CaptureOf(name);
      if (now == screen) break;
      std::this_thread::sleep_for(milliseconds(50));
    }
    return now;
  }

  Cursor CursorOf(const std::string& name) {
    std::istringstream in(Tmux("display-message -p -t " + name + " '#{cursor_flag} #{cursor_x} #{cursor_y}'"));
    Cursor c;
    int flag = 0;
    in >> flag >> c.x >> c.y;
    c.visible = flag != 0;
    return c;
  }

  void KeysTo(const std::string& name, const std::string& keys) { Tmux("send-keys -t " + name + " " + keys); }
  void Keys(const std::string& keys) {
    KeysTo("tall", keys);
    KeysTo("short", keys);
  }

  // The short twin shows what the tall one shows but one row, which holds
  // nothing but blanks or lines and not the cursor -- or, on a screen where
  // every row holds text, the top row; the cursor stands where it stands on
  // the tall one.
  void ExpectOneEmptyRowLeftOut() {
    const std::string tall = SettledIn("tall");
    const std::string shorter = SettledIn("short");
    const std::vector<std::string> rows = Lines(tall);
    const std::vector<std::string> shown = Lines(shorter);
    ASSERT_EQ(rows.size(), 25u) << tall;
    ASSERT_EQ(shown.size(), 24u) << shorter;
    int left_out = -1;
    for (int k = 0; k < 25 && left_out < 0; ++k) {
      std::vector<std::string> without = rows;
      without.erase(without.begin() + k);
      if (without == shown) left_out = k;
    }
    ASSERT_GE(left_out, 0) << "25 rows:\n" << tall << "\n24 rows:\n" << shorter;
    const Cursor big = CursorOf("tall");
    bool any_empty = false;
    for (int y = 0; y < 25; ++y) {
      if (BlankOrLines(rows[static_cast<std::size_t>(y)]) && !(big.visible && big.y == y)) any_empty = true;
    }
    if (any_empty) {
      EXPECT_TRUE(BlankOrLines(rows[static_cast<std::size_t>(left_out)]))
          << "row " << left_out + 1 << " was left out: " << rows[static_cast<std::size_t>(left_out)];
    } else {
      EXPECT_EQ(left_out, 0) << "every row holds text: the top row goes";
    }
    const Cursor small = CursorOf("short");
    EXPECT_EQ(small.visible, big.visible);
    if (big.visible) {
      EXPECT_NE(big.y, left_out);
      EXPECT_EQ(small.x, big.x);
      EXPECT_EQ(small.y, big.y > left_out ? big.y - 1 : big.y);
    }
  }

  int StatusOf(const std::string& name) {
    for (int waited = 0; waited < kst_test::kWaitMs; waited += 50) {
      const std::string text = kst_test::ReadFile(Bbs(name) + ".status");
      if (!text.empty() && text.back() == '\n') return std::atoi(text.c_str());
      std::this_thread::sleep_for(milliseconds(50));
    }
    ADD_FAILURE() << "the editor in " << name << " did not end";
    return -1;
  }

  std::string Handle(int account) const { return GetText(users_[static_cast<std::size_t>(account)].name); }

  kst_test::TempDir bbs_dir_;
  std::vector<UserRec> users_;
};

// ---- 80 x 24 ----------------------------------------------------------------

TEST_F(TerminalsTmuxTest, MainScreenOn24Rows) {
  StartTwins();
  ExpectOneEmptyRowLeftOut();
  Keys("']'");
  WaitIn("tall", "ACCOUNT NUMBER:2 ");
  WaitIn("short", "ACCOUNT NUMBER:2 ");
  ExpectOneEmptyRowLeftOut();
}

TEST_F(TerminalsTmuxTest, FieldEntryWithItsPromptOn24Rows) {
  StartTwins();
  Keys("2");
  WaitIn("tall", "Edit the real name");
  WaitIn("short", "Edit the real name");
  ExpectOneEmptyRowLeftOut();
  EXPECT_TRUE(CursorOf("short").visible);
  // The next entry, with its prompt.
  Keys("Enter");
  Keys("A");
  WaitIn("tall", "Edit the voice phone");
  WaitIn("short", "Edit the voice phone");
  ExpectOneEmptyRowLeftOut();
}

// At a hit of the search every row holds text (the menu on row 23, the hit
// and the bar on row 24, the account above): the top row goes, and the bar
// and the hit stay in view.
TEST_F(TerminalsTmuxTest, SearchHitWithTheProgressBarOn24Rows) {
  StartTwins();
  const std::string part = Handle(5).substr(1, 4);
  Keys("/");
  WaitIn("tall", "uit");
  Keys("H");
  WaitIn("tall", "Handle contains");
  WaitIn("short", "Handle contains");
  Keys("-l " + platform::ShellQuote(part));
  Keys("Enter");
  WaitIn("tall", "(Y)es");
  WaitIn("short", "(Y)es");
  ExpectOneEmptyRowLeftOut();
  EXPECT_NE(SettledIn("short").find("]100%"), std::string::npos) << SettledIn("short");
}

TEST_F(TerminalsTmuxTest, HelpScreenOn24Rows) {
  StartTwins();
  Keys("'?'");
  WaitIn("tall", "Help Screen");
  WaitIn("short", "Help Screen");
  ExpectOneEmptyRowLeftOut();
}

TEST_F(TerminalsTmuxTest, ConfigurationEditorOn24Rows) {
  StartTwins();
  Keys("'&'");
  WaitIn("tall", "revision number");
  WaitIn("short", "revision number");
  ExpectOneEmptyRowLeftOut();
  // With its question on row 24.
  Keys("K");
  WaitIn("tall", "\u2592");
  WaitIn("short", "\u2592");
  ExpectOneEmptyRowLeftOut();
}

TEST_F(TerminalsTmuxTest, ErrorScreenOn24Rows) {
  StartTwins();
  for (const char* name : {"tall", "short"}) {
    const int pid = ProcessIn(name);
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::kill(pid, SIGINT), 0);
  }
  WaitIn("tall", "Press any key to end.");
  WaitIn("short", "Press any key to end.");
  ExpectOneEmptyRowLeftOut();
  Keys("x");
  EXPECT_EQ(StatusOf("short"), 25);
}

// The manual is paged by the rows shown: 23 lines and the pause on a window
// of 24 rows, so no line of it goes unseen.
TEST_F(TerminalsTmuxTest, ManualViewerShowsEveryLineOn24Rows) {
  StartIn("short", 24);
  WaitIn("short", "KESTREL:(0-9");
  std::vector<std::string> manual;
  {
    std::string text = kst_test::ReadFile(Bbs("short") + "/KSTDOC.CLR");
    std::string plain;
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\x03') {
        ++i;
        continue;
      }
      if (text[i] != '\r') plain += text[i];
    }
    manual = Lines(plain);
  }
  ASSERT_GT(manual.size(), 46u);
  const auto trimmed = [](std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
  };
  KeysTo("short", "BSpace");
  std::vector<std::string> rows = Lines(WaitIn("short", "More:"));
  ASSERT_EQ(rows.size(), 24u);
  const auto line = [&](int n) { return trimmed(manual[static_cast<std::size_t>(n)].substr(0, 80)); };
  for (int i = 0; i < 23; ++i) EXPECT_EQ(trimmed(rows[static_cast<std::size_t>(i)]), line(i));
  EXPECT_NE(rows[23].find("More:"), std::string::npos);
  KeysTo("short", "x");
  std::this_thread::sleep_for(milliseconds(300));
  rows = Lines(SettledIn("short"));
  ASSERT_EQ(rows.size(), 24u);
  for (int i = 0; i < 23; ++i) EXPECT_EQ(trimmed(rows[static_cast<std::size_t>(i)]), line(23 + i));
  KeysTo("short", "q");
  WaitIn("short", "KESTREL:(0-9");
  KeysTo("short", "q");
  EXPECT_EQ(StatusOf("short"), 0);
}

// ---- Smaller terminals ----------------------------------------------------

// Below 80 x 24 a notice that fits the window says what is needed and how to
// leave; Q, ESC and CTRL-C end the program as a lost terminal does.
TEST_F(TerminalsTmuxTest, SmallTerminalNoticeFitsAndQEscCtrlCLeave) {
  for (const char* key : {"q", "Escape", "C-c"}) {
    SCOPED_TRACE(key);
    RestartServer();
    std::remove((Bbs("short") + ".status").c_str());
    const std::string command = "cd " + platform::ShellQuote(Bbs("short")) +
                                " && env TERM=tmux-256color LANG=C.UTF-8 COMSPEC=/bin/sh " +
                                platform::ShellQuote(std::string(KST_BUILD_DIR) + "/kestrel2") + "; echo $? >" +
                                platform::ShellQuote(Bbs("short") + ".status");
    Tmux("new-session -d -s short -x 40 -y 12 " + platform::ShellQuote(command));
    started_ = true;
    const std::string notice = WaitIn("short", "to leave.");
    for (const std::string& line : Lines(notice)) EXPECT_LE(line.size(), 40u) << line;
    std::string joined;
    for (const std::string& line : Lines(notice)) {
      if (!line.empty()) joined += (joined.empty() ? "" : " ") + line;
    }
    EXPECT_EQ(joined,
              "Kestrel2 needs a terminal of at least 80 x 24; this one is 40 x 12. Enlarge it, or press Q to "
              "leave.");
    KeysTo("short", key);
    EXPECT_EQ(StatusOf("short"), 22);
    const std::string log = kst_test::ReadFile(Bbs("short") + "/KESTREL2.LOG");
    EXPECT_NE(log.rfind("Left at the notice of a terminal too small for the editor."), std::string::npos) << log;
  }
}

// ---- Terminals that cannot be used, colours, redraws ---------------------

TEST_F(TerminalsTmuxTest, ATerminalThatCannotPlaceTheCursorIsRefused) {
  StartIn("short", 24, "", "dumb");
  EXPECT_EQ(StatusOf("short"), 23);
  EXPECT_EQ(kst_test::ReadFile(Bbs("short") + ".err"),
            "kestrel2: Kestrel2 cannot use this terminal (TERM=dumb): it cannot place the cursor or clear the "
            "screen.\n");
  EXPECT_FALSE(std::filesystem::exists(Bbs("short") + "/KESTREL2.LOG"));
}

TEST_F(TerminalsTmuxTest, NoColorDrawsWithoutColours) {
  StartIn("short", 25, "NO_COLOR=");
  WaitIn("short", "KESTREL:(0-9");
  SettledIn("short");
  const std::string styled = Tmux("capture-pane -e -p -t short");
  // No foreground or background colour is ever set.
  for (std::size_t at = styled.find("\x1b["); at != std::string::npos; at = styled.find("\x1b[", at + 2)) {
    const std::string sgr = styled.substr(at, styled.find('m', at) - at);
    std::istringstream params(sgr.substr(2));
    for (std::string p; std::getline(params, p, ';');) {
      const int n = std::atoi(p.c_str());
      // 39 and 49 are the terminal's own colours.
      const bool colour = (n >= 30 && n <= 49 && n != 39 && n != 49) || (n >= 90 && n <= 107);
      EXPECT_FALSE(colour) << "colour " << n << " in " << sgr.substr(1);
    }
  }
  // The blocks that blank a field show as blanks, as on a monochrome screen.
  EXPECT_EQ(styled.find("\u2588\u2588\u2588"), std::string::npos);
}

// CTRL-L draws the whole screen afresh: what something else wrote over it
// goes, and no command runs.
TEST_F(TerminalsTmuxTest, CtrlLRedrawsAGarbledScreen) {
  StartIn("tall", 25);
  WaitIn("tall", "KESTREL:(0-9");
  const std::string tty = Lines(Tmux("display-message -p -t tall '#{pane_tty}'")).at(0);
  // Writes `noise` straight to the terminal, then CTRL-L: the screen comes
  // back as it was.
  const auto garble_and_redraw = [&](const std::string& noise, const std::string& marker) {
    const std::string before = SettledIn("tall");
    kst_test::WriteFile(tty, noise);
    WaitIn("tall", marker);
    KeysTo("tall", "C-l");
    EXPECT_EQ(ScreenBecomes("tall", before), before);
  };
  garble_and_redraw("\x1b[5;5HGARBLED LINE NOISE\x1b[12;30HMORE NOISE", "GARBLED LINE NOISE");
  // In an entry too, and the entry goes on.
  KeysTo("tall", "2");
  WaitIn("tall", "Edit the real name");
  garble_and_redraw("\x1b[8;8HNOISE IN THE ENTRY", "NOISE IN THE ENTRY");
  KeysTo("tall", "Enter");
  KeysTo("tall", "q");
  EXPECT_EQ(StatusOf("tall"), 0);
}

// ---- Fast typing --------------------------------------------------------

// ESC typed just before a name in an entry clears the field and the whole
// name is typed; at the weeding prompt ESC then 0 is "clear, then 0": nothing
// is weeded; Alt-x at the main screen does nothing at all.
TEST_F(TerminalsTmuxTest, EscapeTypedFastBeforeAKeyIsKeptInEntries) {
  StartIn("tall", 25);
  WaitIn("tall", "KESTREL:(0-9");
  SettledIn("tall");
  KeysTo("tall", "2");
  WaitIn("tall", "Edit the real name");
  KeysTo("tall", "Escape Helen Enter");
  WaitIn("tall", "[2]Name     :Helen ");
  const std::string users_before = kst_test::ReadFile(Bbs("tall") + "/DATA/USER.LST");
  KeysTo("tall", "X");
  WaitIn("tall", "how many days");
  KeysTo("tall", "Escape 0 Enter");
  SettledIn("tall");
  KeysTo("tall", "M-x");
  std::this_thread::sleep_for(milliseconds(300));
  WaitIn("tall", "KESTREL:(0-9");
  KeysTo("tall", "q");
  EXPECT_EQ(StatusOf("tall"), 0);
  EXPECT_EQ(kst_test::ReadFile(Bbs("tall") + "/DATA/USER.LST"), users_before);
  const std::vector<UserRec> after = kstgen::ReadRecords<UserRec>(Bbs("tall") + "/DATA/USER.LST");
  EXPECT_EQ(GetText(after[1].realname), "Helen");
}

}  // namespace
