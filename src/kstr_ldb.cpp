// SPDX-License-Identifier: Apache-2.0
// Logging and the exit routine.
//
// Owns the log stream KESTREL2.LOG and the three log switches; writes the
// trace file TLOG.XXX.  Never shows anything on the screen and never fails:
// a log that cannot be opened or written is simply not written.
#include "kstr_ldb.h"

#include <ctime>
#include <set>
#include <utility>
#include <vector>

#include "kstr_mne.h"
#include "kstr_prt.h"
#include "kstr_txt.h"
#include "kstr_wwv.h"
#include "platform/screen.h"
#include "platform/platform.h"

uint8_t OkLogEntry = 1;
uint8_t ExtendedLog = 1;
uint8_t OkDebug = 0;
int LogFile = -1;

namespace {

// Catalogue texts of the exit routine.
constexpr int kMsgExitTimeFormat = 351;
constexpr int kMsgExitVersion = 352;
constexpr int kMsgExitReason = 353;
constexpr int kMsgExitNumber = 354;
constexpr int kMsgExitErrorTitle = 355;
constexpr int kMsgExitErrorReason = 356;
constexpr int kMsgExitErrorKey = 357;
constexpr int kMsgExitFinal = 358;
constexpr int kMsgExitBanner = 359;
constexpr int kMsgExitMemory = 360;
constexpr int kScreenColumns = 80;
constexpr int kReasonRow = 19;
constexpr int kReasonRowsMax = 5;  // rows 19 to 23, the key prompt below them
constexpr int kExitCursorRow = 22;
constexpr int kExitScreenMs = 1000;

// Unfit formats already reported this run: each is logged once.
std::set<std::string>& ReportedFormats() {
  static std::set<std::string> reported;
  return reported;
}
bool g_reporting = false;
bool g_ending = false;  // bye() is drawing its screens
std::function<void()> g_exit_step;  // SetExitStep's step

void LogUnfitFormat(std::string_view format) {
  if (OkDebug != 1 || g_reporting) return;
  if (!ReportedFormats().emplace(format).second) return;
  g_reporting = true;
  Debug("Format does not fit its arguments, shown unformatted: %s", format);
  g_reporting = false;
}

}  // namespace

bool OpenLogFile() {
  if (LogFile >= 0) return true;
  LogFile = platform::files().OpenText(kLogFileName, platform::TextMode::kAppend);
  if (LogFile < 0) {
    OkLogEntry = 0;
    return false;
  }
  kst::SetUnfitFormatHook(LogUnfitFormat);
  return true;
}

void CloseLogFile() {
  if (LogFile < 0) return;
  platform::files().CloseText(LogFile);
  LogFile = -1;
}

void WriteLogEntry(std::string_view text) {
  if (OkLogEntry != 1 || LogFile < 0) return;
  std::string line(text.substr(0, kLogEntryMax));
  line += '\n';
  // Flushed at once, so the log is whole whatever way the run ends.
  platform::Files& files = platform::files();
  if (files.WriteText(LogFile, line) == 0) files.FlushText(LogFile);
}

void WriteDebugEntry(std::string_view text) {
  if (LogFile < 0) return;
  const uint8_t was = OkLogEntry;
  OkLogEntry = 1;
  std::string line = kDebugPrefix;
  line += text.substr(0, kDebugEntryMax);
  WriteLogEntry(line);
  if (was == 0) OkLogEntry = 0;
}

void WriteTraceEntry(std::string_view text) {
  platform::Files& files = platform::files();
  const int trace = files.OpenText(kTraceFileName, platform::TextMode::kAppend);
  if (trace < 0) return;
  std::string line(text.substr(0, kTraceEntryMax));
  line += '\n';
  files.WriteText(trace, line);
  files.CloseText(trace);
}

std::string TimeText(std::string_view format, std::size_t max) {
  platform::Clock& clock = platform::clock();
  const std::tm now = clock.LocalTime(clock.Now());
  const std::string fmt(format);
  char buffer[1024];
  const std::size_t n = fmt.empty() ? 0 : std::strftime(buffer, sizeof buffer, fmt.c_str(), &now);
  std::string text(buffer, n);
  if (text.size() > max) text.resize(max);
  return text;
}

void ResetLdbGlobals() {
  OkLogEntry = 1;
  ExtendedLog = 1;
  OkDebug = 0;
  LogFile = -1;
  ReportedFormats().clear();
  g_reporting = false;
  g_ending = false;
  g_exit_step = nullptr;
  kst::SetUnfitFormatHook(nullptr);
}

namespace {

// Prints a catalogue text, formatted with `arg`, centred in 80 columns.
void PrintCentred(int row, int message, std::string_view arg) {
  const std::string text = kst::CheckedFormat(get_stringx(1, message), arg);
  print(center(StripColor(text), kScreenColumns), row, "%s", text);
}

// The reason on the error screen, centred on its row; one wider than the
// screen wraps onto the rows below, at a blank where there is one.  Colour
// codes go with the character after them.  Returns the rows used.
int PrintReason(const std::string& reason) {
  const std::string text = kst::CheckedFormat(get_stringx(1, kMsgExitErrorReason), reason);
  struct Glyph {
    std::string codes;  // the colour codes in front of it
    char ch;
  };
  std::vector<Glyph> glyphs;
  std::string codes;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == kForegroundCode || text[i] == kBackgroundCode) {
      codes += text.substr(i, 2);
      ++i;
      continue;
    }
    glyphs.push_back({std::move(codes), text[i]});
    codes.clear();
  }
  const std::size_t width = kScreenColumns;
  std::size_t start = 0;
  int rows = 0;
  do {
    std::size_t end = glyphs.size();
    std::size_t next = end;
    if (end - start > width) {
      end = start + width;
      next = end;
      for (std::size_t b = end; b > start; --b) {
        if (b < glyphs.size() && glyphs[b].ch == ' ') {
          end = b;
          next = b + 1;
          break;
        }
      }
    }
    std::string row;
    std::string visible;
    for (std::size_t g = start; g < end; ++g) {
      row += glyphs[g].codes;
      row.push_back(glyphs[g].ch);
      visible.push_back(glyphs[g].ch);
    }
    print(center(visible, kScreenColumns), kReasonRow + rows, "%s", row);
    ++rows;
    start = next;
  } while (start < glyphs.size() && rows < kReasonRowsMax);
  return rows;
}

// The error screen for a fatal end (with a key wait), then the final screen.
void ShowExitScreens(int number, const std::string& reason) {
  if (number > 0) {
    DisplayScreen(kErrorScreen);
    PrintCentred(17, kMsgExitErrorTitle, kVersionText);
    const int reason_rows = PrintReason(reason);
    PrintCentred(kReasonRow + reason_rows + 1, kMsgExitErrorKey, "");
    // A terminal that went away has nobody in front of it to press a key,
    // and a supervisor's or a shutdown's SIGTERM waits for none.
    if (number != exit_number::kTerminalLost && number != exit_number::kTerminateSignal) WaitForKey();
  }
  platform::display().Clear();
  PrintCentred(10, kMsgExitFinal, kVersionText);
  Banner(get_stringx(1, kMsgExitBanner), 12);
  platform::clock().Pause(kExitScreenMs);
}

}  // namespace

void SetExitStep(std::function<void()> step) { g_exit_step = std::move(step); }

void EndProgram(int ErrorNumber, std::string reason) {
  const int number = ErrorNumber & 0xFF;  // an unsigned 8-bit number
  if (reason.size() > kByeReasonMax) reason.resize(kByeReasonMax);
  // A failure while ending (a screen that cannot be drawn) ends at once.
  if (g_ending) throw ProgramEnd{number, std::move(reason)};
  g_ending = true;
  if (g_exit_step) {
    // Run once: a second end (a test's next run) must not repeat it.
    const std::function<void()> step = std::move(g_exit_step);
    g_exit_step = nullptr;
    try {
      step();
    } catch (...) {
      // A nested end, a lost terminal or a failure: the end goes on.
    }
  }
  const std::string when = TimeText(get_stringx(1, kMsgExitTimeFormat));
  Log(get_stringx(1, kMsgExitVersion), kVersionText, when);
  Log(get_stringx(1, kMsgExitReason), reason);
  Log(get_stringx(1, kMsgExitNumber), number);
  if (platform::Current().display != nullptr) {
    // The end goes on when the terminal is lost (or a signal asks for the
    // end) while the screens are shown; anything else is a fault and goes on.
    try {
      ShowExitScreens(number, reason);
    } catch (const platform::TerminalGone&) {
    } catch (const platform::EndRequested&) {
      // A signal asking for the end while the end is under way.
    }
  }
  if (OkDebug) {
    const platform::MemoryFigures memory = platform::FreeMemory();
    Debug(get_stringx(1, kMsgExitMemory), memory.first_kb, memory.second_kb);
  }
  if (platform::Current().display != nullptr) {
    platform::Display& screen = platform::display();
    screen.GotoXY(0, kExitCursorRow - 1);
    screen.SetAttribute(platform::kDefaultAttribute);
    screen.SetCursorVisible(true);
  }
  // The catcher (main, or the test harness) closes every file and stream.
  g_ending = false;
  // The exit status is the error number: a fatal end must not look like
  // success to a script.
  throw ProgramEnd{number, std::move(reason)};
}
