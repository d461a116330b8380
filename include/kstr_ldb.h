// SPDX-License-Identifier: Apache-2.0
// kstr_ldb.h -- logging and the end of the program.
//
// The log KESTREL2.LOG (current folder) is one append-only text stream,
// opened by start-up (OpenLogFile) and open for the whole run.  Until it is
// open nothing is written and nothing fails.  Entries come in three
// strengths, each with its switch: Log (OkLogEntry), ELog (ExtendedLog, and
// OkLogEntry), Debug (written even when OkLogEntry is 0; callers test
// OkDebug).  TLog appends to the trace file TLOG.XXX on its own.  Every
// entry is a printf-style format, mostly a catalogue text, formatted through
// the checked formatter; the logging functions add nothing to an entry but
// the "DEBUG: " prefix and the line end.
//
// Every end of the program, normal or fatal, goes through bye(): it formats
// its reason, writes its three log lines and throws ProgramEnd, which main()
// (and the test harness) catches to hand the terminal back, close every
// file and return the exit status.  Nothing calls exit() directly.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "checked_format.h"
#include "exit_numbers.h"

// The version text shown and logged by several parts of the program.
inline constexpr char kVersionText[] = "Kestrel2 v2.30";

// ---- Logging ----------------------------------------------------------------

inline constexpr char kLogFileName[] = "KESTREL2.LOG";
inline constexpr char kTraceFileName[] = "TLOG.XXX";
inline constexpr char kDebugPrefix[] = "DEBUG: ";

// Longest texts kept; longer ones are cut at the limit.  An entry line is at
// most 511 characters, so a debug text (behind its prefix) at most 504.
inline constexpr std::size_t kLogEntryMax = 511;
inline constexpr std::size_t kDebugEntryMax = 504;
inline constexpr std::size_t kExtendedEntryMax = 160;
inline constexpr std::size_t kTraceEntryMax = 160;

// 1: ordinary and extended entries are written.
extern uint8_t OkLogEntry;
// 1: extended entries are written (only while OkLogEntry is 1).
extern uint8_t ExtendedLog;
// 1: debug mode; callers write Debug entries and FileExist logs misses.
extern uint8_t OkDebug;
// The log's text stream (platform::Files), -1 while it is not open.
extern int LogFile;

// Opens KESTREL2.LOG in the current folder for appending and installs the
// report of unfit formats (debug mode logs each unfit text once).  When the
// log cannot be opened the run goes on without one: OkLogEntry becomes 0 and
// false is returned.
bool OpenLogFile();
// Flushes and closes the log; later entries are dropped.
void CloseLogFile();

// Writes one finished entry (cut at 511 characters) when OkLogEntry is 1 and
// the log is open.  Write errors are ignored: logging never stops the program.
void WriteLogEntry(std::string_view text);
// Writes "DEBUG: " and the finished text (cut at 504) as one entry, even
// while OkLogEntry is 0.
void WriteDebugEntry(std::string_view text);
// Appends the finished text (cut at 160) and a line end to TLOG.XXX.
void WriteTraceEntry(std::string_view text);

template <typename... Args>
void Log(std::string_view Entry, const Args&... args) {
  if (OkLogEntry != 1 || LogFile < 0) return;
  WriteLogEntry(kst::CheckedFormat(Entry, args...));
}

// The finished text goes to Log as the argument of "%s", so percent signs in
// it are written as they are.
template <typename... Args>
void ELog(std::string_view Entry, const Args&... args) {
  if (ExtendedLog != 1 || OkLogEntry != 1 || LogFile < 0) return;
  std::string text = kst::CheckedFormat(Entry, args...);
  if (text.size() > kExtendedEntryMax) text.resize(kExtendedEntryMax);
  Log("%s", text);
}

template <typename... Args>
void Debug(std::string_view String, const Args&... args) {
  if (LogFile < 0) return;
  WriteDebugEntry(kst::CheckedFormat(String, args...));
}

template <typename... Args>
void TLog(std::string_view Entry, const Args&... args) {
  WriteTraceEntry(kst::CheckedFormat(Entry, args...));
}

// The local time formatted with a strftime format (often a catalogue text),
// at most `max` characters.
std::string TimeText(std::string_view format, std::size_t max = 80);

// Puts the logging globals back to their start values (the log is forgotten,
// not closed: the file layer's CloseAll ends it).
void ResetLdbGlobals();

// ---- The end of the program ---------------------------------------------------

// What bye() throws: the exit status and the formatted reason.
struct ProgramEnd {
  int status;
  std::string reason;
};

// The longest reason bye() keeps.
inline constexpr std::size_t kByeReasonMax = 511;

// Ends the program with an already formatted reason.
[[noreturn]] void EndProgram(int ErrorNumber, std::string reason);

// A step every end of the program runs first, before its log lines: work a
// command left for later that must not be lost when the run ends on a
// failure or a signal (the names rebuild the main loop would have run at
// its next pass).  The main loop sets it; an empty step does nothing.  A
// failure or an end asked for inside the step does not stop the end.
void SetExitStep(std::function<void()> step);

// Ends the program: ErrorNumber is one of exit_number (exit_numbers.h), 0
// for a normal end.
template <typename... Args>
[[noreturn]] void bye(int ErrorNumber, std::string_view ErrorText, const Args&... args) {
  EndProgram(ErrorNumber, kst::CheckedFormat(ErrorText, args...));
}
