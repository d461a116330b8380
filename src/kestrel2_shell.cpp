// SPDX-License-Identifier: Apache-2.0
// The shell, external command lines and the documentation viewer: the three
// ways the editor hands the screen to something else.  Each leaves the main
// screen to be drawn again by the loop; none keeps a BBS file open.
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "kestrel2_commands.h"
#include "kestrel2_shell.h"
#include "kstr_ldb.h"
#include "kstr_mne.h"
#include "kstr_msc.h"
#include "kstr_prt.h"
#include "kstr_rw.h"
#include "kstr_wwv.h"
#include "platform/dospath.h"
#include "platform/platform.h"
#include "platform/screen.h"

namespace {

// Catalogue texts.
enum : int {
  kMsgMorePages = 68,
  kMsgEndOfDocumentation = 69,
  kMsgMessageChoice = 279,
  kMsgAccountDeleted = 280,
  kMsgRunning = 378,
};

constexpr int kColumns = platform::kScreenColumns;
constexpr uint8_t kLightGrey = platform::kDefaultAttribute;
// The documentation file is read in pieces of this size.
constexpr std::size_t kReadPiece = 4096;

constexpr char kShellFailed[] =
    "\x03" "lError dropping to DOS, see KESTREL2.LOG! \x03" "n                        Press any key!";
constexpr char kDocumentationMissing[] =
    "\x03" "lKSTDOC.CLR not found in this directory!                          \x03" "nPress any key";


// The DOS condition's line where there is one (not every one names what
// failed), then always the line that says what could not be run and why.
void LogRunFailure(int error, const std::string& what) {
  const int code = DosErrorCode(error);
  if (code != 0) SystemError(code, what);
  Log("Could not run %s: %s", what, std::strerror(error));
}

// The whole documentation file as text mode reads it; what was read before a
// read error counts as the file.
std::string ReadWholeText(int stream) {
  std::string text;
  std::string piece;
  while (platform::files().ReadLine(stream, &piece, kReadPiece)) text += piece;
  return text;
}

// The colour a ^C code character selects: the character, upper-cased, minus
// "@" (A is 1, O is 15), its colour bits and blink bit; the background stays.
uint8_t CodeColour(uint8_t colour, char code) {
  const auto value = static_cast<uint8_t>(UpperAscii(static_cast<unsigned char>(code)) - '@');
  return static_cast<uint8_t>((colour & 0x70) | (value & 0x8F));
}

// Draws the documentation from row 1, pausing every 24 lines (every 23 on
// a terminal of 24 rows, so that the row it leaves out is a blank one and no
// line goes unseen).  Answers false when the SysOp quit at a pause.
bool PageDocumentation(const std::string& text) {
  platform::Display& d = platform::display();
  const int page_end = d.ShownRows() < kCommandRow ? kCommandRow - 1 : kCommandRow;
  uint8_t colour = kLightGrey;
  int row = 1;
  int column = 0;  // the column before the next character
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == kForegroundCode) {
      // A code cut off by the end of the file ends the file.
      if (i + 1 >= text.size()) break;
      colour = CodeColour(colour, text[++i]);
      if (i + 1 >= text.size()) break;
      c = static_cast<unsigned char>(text[++i]);
    }
    if (c == '\r' || c == '\n' || c == 0x1F) {
      column = 0;
      if (++row < page_end) continue;
      print(1, kCommandRow, CatalogueText(kMsgMorePages));
      if (WaitForKey() == 'Q') return false;
      d.SetAttribute(kLightGrey);
      d.Clear();
      row = 1;
      continue;
    }
    if (c < 0x1F) c = ' ';
    // A line longer than the screen is cut at its last column, never wrapped.
    if (column < kColumns) d.Put(column, row - 1, c, colour);
    ++column;
  }
  return true;
}

}  // namespace

int RunCommandLine(const std::string& command_line) {
  if (OkDebug) Debug(CatalogueText(kMsgRunning), command_line);
  if (platform::processes().Run(command_line) >= 0) return 1;
  // The log stays open, so the line that says what failed is kept.
  LogRunFailure(errno, command_line);
  return 0;
}

std::string ProgramOnCommandLine(std::string_view name) {
  const std::string found = FindProgram(name);
  // Nowhere: the name alone, and the interpreter says it is not found.
  return found.empty() ? std::string(name) : platform::ShellQuote(found);
}

void ShellToDos() {
  platform::Display& d = platform::display();
  platform::Processes& p = platform::processes();
  d.Clear();
  const std::string work_dir = p.CurrentDir();
  const std::optional<std::string> old_prompt = p.GetEnv("PROMPT");
  p.SetEnv("PROMPT", kShellPrompt);
  d.SetCursorVisible(true);
  if (p.RunInteractive() < 0) {
    const int error = errno;
    const std::string interpreter = p.Interpreter();
    LogRunFailure(error, interpreter.empty() ? "COMSPEC" : interpreter);
    print(1, kPromptRow, kShellFailed);
    WaitForKey();
  }
  d.SetCursorVisible(false);
  if (old_prompt) {
    p.SetEnv("PROMPT", *old_prompt);
  } else {
    p.UnsetEnv("PROMPT");
  }
  if (!work_dir.empty() && p.ChangeDir(work_dir) != 0) {
    Log("Could not return to the folder %s: %s", work_dir, std::strerror(errno));
  }
}

void ReadDocumentation() {
  const std::string manual = ProgramFile(kDocumentationFile);
  if (!FileExist(manual)) {
    print(1, kPromptRow, kDocumentationMissing);
    WaitForKey();
    return;
  }
  platform::Display& d = platform::display();
  d.SetAttribute(kLightGrey);
  d.Clear();
  const int stream = platform::files().OpenText(manual, platform::TextMode::kRead);
  if (stream < 0) {
    // Nothing is shown; the log says why.
    ReportFileError(errno, manual);
    return;
  }
  const std::string text = ReadWholeText(stream);
  platform::files().CloseText(stream);
  const bool to_the_end = PageDocumentation(text);
  d.SetAttribute(kLightGrey);
  if (to_the_end) {
    print(1, kCommandRow, CatalogueText(kMsgEndOfDocumentation));
    WaitForKey();
    d.SetAttribute(kLightGrey);
  }
}

void ShellCommand(LoopFlags&, int log_message) {
  ELog(CatalogueText(log_message));
  ShellToDos();
}

void DocumentationCommand(LoopFlags&, int log_message) {
  ELog(CatalogueText(log_message));
  ReadDocumentation();
}

// A message to the current account: a short message or an e-mail, never to a
// deleted account.
void MessageCommand(LoopFlags&, int log_message) {
  ELog(CatalogueText(log_message));
  if (IsDeleted(User)) {
    print(1, kPromptRow, CatalogueText(kMsgAccountDeleted));
    WaitForKey();
    return;
  }
  print(1, kPromptRow, CatalogueText(kMsgMessageChoice));
  const int choice = WaitForKey();
  // The question is answered: its row is free for what follows.
  Cover_Up(1, kPromptRow, kColumns, 0);
  switch (choice) {
    case 'S': SendSSM(UserNumber); break;
    case 'E': SendEmail(UserNumber); break;
    default: break;
  }
}
