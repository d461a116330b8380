// Logging and the exit routine.
//
// Owns the log stream KESTREL2.LOG and the three log switches; writes the
// trace file TLOG.XXX.  Never shows anything on the screen and never fails:
// a log that cannot be opened or written is simply not written.
#include "kstr_ldb.h"

#include <ctime>
#include <set>
#include <utility>

#include "kstr_wwv.h"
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

// Unfit formats already reported this run: each is logged once.
std::set<std::string>& ReportedFormats() {
  static std::set<std::string> reported;
  return reported;
}
bool g_reporting = false;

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
  kst::SetUnfitFormatHook(nullptr);
}

void EndProgram(int ErrorNumber, std::string reason) {
  const int number = ErrorNumber & 0xFF;  // an unsigned 8-bit number
  if (reason.size() > kByeReasonMax) reason.resize(kByeReasonMax);
  const std::string when = TimeText(get_stringx(1, kMsgExitTimeFormat));
  Log(get_stringx(1, kMsgExitVersion), kVersionText, when);
  Log(get_stringx(1, kMsgExitReason), reason);
  Log(get_stringx(1, kMsgExitNumber), number);
  // The exit status is the error number: a fatal end must not look like
  // success to a script.
  throw ProgramEnd{number, std::move(reason)};
}
