// SPDX-License-Identifier: Apache-2.0
// The shell (CTRL-D), external command lines, and the documentation viewer
// (BS), with the recording processes double.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "key_bytes.h"
#include "harness.h"
#include "kestrel2.h"
#include "kestrel2_shell.h"
#include "kstr_ldb.h"
#include "kstr_mne.h"
#include "kstr_wwv.h"
#include "platform/screen.h"
#include "screen_helpers.h"

namespace {

using kst_test::kBackspace;

constexpr int kCtrlD = 4;

class ShellTest : public kst_test::BbsTest {
 protected:
  void SetUp() override {
    BbsTest::SetUp();
    StartProgram();
  }

  std::optional<ProgramEnd> Pass() { return Run([&] { RunOnePass(flags_); }); }

  std::string Row(int row) const { return display_.RowText(row - 1); }
  platform::Cell At(int column, int row) const { return kst_test::CellAt(display_, column, row); }
  static std::string Msg(int n) { return StripColor(get_stringx(1, n)); }

  LoopFlags flags_;
};

TEST_F(ShellTest, ShellSetsPromptAndPutsItAndTheFolderBack) {
  const std::string home = std::filesystem::current_path().string();
  kst_test::TempDir elsewhere;
  for (const bool was_set : {false, true}) {
    SCOPED_TRACE(was_set);
    processes_.env().clear();
    if (was_set) processes_.env()["PROMPT"] = "$P$G";
    std::string prompt_inside;
    bool cursor_inside = false;
    processes_.OnInteractive([&] {
      prompt_inside = processes_.GetEnv("PROMPT").value_or("(unset)");
      cursor_inside = display_.CursorVisible();
      processes_.ChangeDir(elsewhere.path());  // the SysOp's CD
      return 0;
    });
    keys_.Byte(kCtrlD);
    ASSERT_FALSE(Pass().has_value());
    EXPECT_EQ(prompt_inside, "$_[Kestrel2] Type EXIT to return to program:$_$P$G");
    EXPECT_TRUE(cursor_inside);
    EXPECT_FALSE(display_.CursorVisible());
    EXPECT_EQ(std::filesystem::current_path().string(), home);
    if (was_set) {
      EXPECT_EQ(processes_.env().at("PROMPT"), "$P$G");
    } else {
      EXPECT_EQ(processes_.env().count("PROMPT"), 0u);
    }
    EXPECT_EQ(NewLogLines(), std::vector<std::string>{get_stringx(1, 64)});
  }
  EXPECT_EQ(processes_.interactive_runs(), 2);
}

TEST_F(ShellTest, ShellThatCannotStartIsLoggedAndShown) {
  processes_.OnInteractive([] {
    errno = ENOENT;
    return -1;
  });
  keys_.Byte(kCtrlD);
  EXPECT_THROW(Pass(), platform::KeysExhausted);  // waiting at the message
  EXPECT_NE(Row(23).find("Error dropping to DOS, see KESTREL2.LOG!"), std::string::npos) << Row(23);
  const auto log = NewLogLines();
  ASSERT_EQ(log.size(), 3u);  // the start line, the DOS condition, what failed
  EXPECT_EQ(log[1], kst::CheckedFormat(get_stringx(1, 364), "/bin/sh"));
  EXPECT_EQ(log[2].rfind("Could not run /bin/sh: ", 0), 0u) << log[2];
}

TEST_F(ShellTest, SystemExecuteRunsTheWholeLineAndReportsOnlyWhetherItRan) {
  OkDebug = 1;
  // A long line with a percent sign, passed finished through "%s".
  const std::string line = "echo " + std::string(300, 'x') + " 100%d";
  processes_.QueueStatus(3);  // the command itself failed: not the interpreter's business
  EXPECT_EQ(SystemExecute("%s", line), 1);
  ASSERT_EQ(processes_.commands().size(), 1u);
  EXPECT_EQ(processes_.commands()[0], line);
  auto log = NewLogLines();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0], "DEBUG: Running: " + line);

  OkDebug = 0;
  processes_.OnRun([](const std::string&) {
    errno = ENOEXEC;
    return -1;
  });
  EXPECT_EQ(SystemExecute("%s", std::string("DMAIL.EXE /M1")), 0);
  // The log stays open: the failure is recorded, and so are later lines.
  Log("after the failure");
  log = NewLogLines();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0], get_stringx(1, 367));
  EXPECT_EQ(log[1].rfind("Could not run DMAIL.EXE /M1: ", 0), 0u) << log[1];
  EXPECT_EQ(log[2], "after the failure");

  processes_.OnRun([](const std::string&) {
    errno = ECHILD;  // no DOS condition: the plain reason is logged
    return -1;
  });
  EXPECT_EQ(SystemExecute("%s", std::string("DMAIL.EXE /M2")), 0);
  log = NewLogLines();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].rfind("Could not run DMAIL.EXE /M2: ", 0), 0u) << log[0];
}

// ---- The documentation viewer ------------------------------------------------

class ViewerTest : public ShellTest {
 protected:
  void WriteDoc(const std::string& text) { kst_test::WriteFile(Path("KSTDOC.CLR"), text); }
  // Runs BS with `keys`; true when the viewer waited for more keys than given
  // (the screen is then as it was at that wait).
  bool View(const std::string& keys) {
    keys_.Byte(kBackspace);
    keys_.Type(keys);
    try {
      Pass();
    } catch (const platform::KeysExhausted&) {
      return true;
    }
    return false;
  }
};

std::string Lines(int count) {
  std::string text;
  for (int i = 1; i <= count; ++i) text += "line " + std::to_string(i) + "\n";
  return text;
}

TEST_F(ViewerTest, TwentyFourLinesFillOnePageThenTheEnd) {
  WriteDoc(Lines(24));
  ASSERT_TRUE(View(""));  // at the first pause
  EXPECT_EQ(Row(1).substr(0, 7), "line 1 ");
  EXPECT_EQ(Row(24).substr(0, 8), "line 24 ");
  EXPECT_NE(Row(25).find(Msg(68)), std::string::npos) << Row(25);

  ASSERT_TRUE(View(" "));  // the next page is empty: the end follows
  EXPECT_EQ(Row(1), std::string(80, ' '));
  EXPECT_NE(Row(25).find(Msg(69)), std::string::npos) << Row(25);

  EXPECT_FALSE(View("  "));
  EXPECT_EQ(NewLogLines().front(), get_stringx(1, 67));
}

TEST_F(ViewerTest, QAtThePauseEndsWithoutTheEndMessage) {
  WriteDoc(Lines(30));
  keys_.Byte(kBackspace);
  keys_.Type("q");
  ASSERT_FALSE(Pass().has_value());
  EXPECT_EQ(keys_.pending(), 0u);  // no wait after Q
}

TEST_F(ViewerTest, CodesControlCharactersAndLongLinesAreDrawnAsTheFileSays) {
  struct Case {
    const char* name;
    std::string text;
    std::string row1;  // the first cells of row 1
    std::string row2;
  };
  const Case cases[] = {
      // The second ^C of a pair is a blank, its code character a character.
      {"two codes in a row", "\x03" "c\x03" "eX\n", " eX", ""},
      {"a tab", "a\tb\n", "a b", ""},
      {"control characters", "a\x01\x1b" "b\n", "a  b", ""},
      {"0x1F ends the line", "ab\x1f" "cd\n", "ab", "cd"},
      {"a CR ends the line", "ab\rcd\n", "ab", "cd"},
      {"a long line is cut, not wrapped", std::string(100, 'w') + "\nnext\n", std::string(80, 'w'), "next"},
      {"a code at the very end", "end\x03", "end", ""},
      {"a code character at the very end", "end\x03" "c", "end", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteDoc(c.text);
    ASSERT_TRUE(View(""));  // at the end message
    EXPECT_EQ(Row(1).substr(0, c.row1.size()), c.row1);
    EXPECT_EQ(Row(1).substr(c.row1.size()), std::string(80 - c.row1.size(), ' '));
    EXPECT_EQ(Row(2).substr(0, c.row2.size()), c.row2);
    EXPECT_NE(Row(25).find(Msg(69)), std::string::npos) << Row(25);
    keys_.Clear();
  }
}

TEST_F(ViewerTest, ColourCodesColourTheFollowingCharacters) {
  WriteDoc("a\x03" "Ob\x03" "c\x03" "dc\n");
  ASSERT_TRUE(View(""));
  EXPECT_EQ(At(1, 1).attr, 0x07);  // before any code: light grey
  EXPECT_EQ(At(2, 1).attr, 0x0F);  // O is 15
  EXPECT_EQ(At(3, 1).attr, 0x03);  // c is 3, the next ^C drawn as a blank
  EXPECT_EQ(At(3, 1).ch, ' ');
  EXPECT_EQ(At(4, 1).ch, 'd');
  EXPECT_EQ(At(4, 1).attr, 0x03);
}

TEST_F(ViewerTest, MissingFileIsSaidOnRow23) {
  std::filesystem::remove(Path("KSTDOC.CLR"));
  ASSERT_TRUE(View(""));
  EXPECT_EQ(Row(23).rfind("KSTDOC.CLR not found in this directory!", 0), 0u) << Row(23);
}

TEST_F(ViewerTest, UnreadableFileShowsNothingAndIsLogged) {
  files_.FailFile(platform::FaultFiles::Op::kOpenText, "KSTDOC.CLR", EACCES);
  EXPECT_FALSE(View(""));  // no wait
  const auto log = NewLogLines();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_NE(log[1].find("KSTDOC.CLR"), std::string::npos) << log[1];
}

}  // namespace
