// SPDX-License-Identifier: Apache-2.0
// The journal at the main screen: every command that writes runs as one
// journaled command (the loop begins and ends it), a run cut short is
// recovered at start-up, and CTRL-U or F12 takes back the newest command
// not yet taken back.  Rows 23 and 24 carry the questions and the results.
#include <string>

#include "kestrel2.h"
#include "kestrel2_commands.h"
#include "kstr_cfg.h"
#include "kstr_jnl.h"
#include "kstr_ldb.h"
#include "kstr_mne.h"
#include "kstr_prt.h"
#include "kstr_rw.h"
#include "kstr_wwv.h"
#include "platform/platform.h"

namespace {

// What start-up's recovery did, shown on row 24 of the first screen.
std::string g_notice;

void Blank(int row) { Cover_Up(1, row, kRowWidth, 0); }

std::string TimeOf(std::time_t when) {
  const std::tm t = platform::clock().LocalTime(when);
  return kst::CheckedFormat("%02d/%02d/%02d %02d:%02d", t.tm_mon + 1, t.tm_mday, t.tm_year % 100,
                            t.tm_hour, t.tm_min);
}

// The command as the SysOp knows it: its log text without colour codes.
std::string Named(const JournalCommand& c) {
  std::string text = StripColor(c.text);
  if (text.empty()) text = c.key;
  return text;
}

std::string KeyName(int key) {
  if (key > ' ' && key < 127) return std::string(1, static_cast<char>(key));
  return kst::CheckedFormat("key %d", key);
}

// A take-back that gave KST.INI its old content back: the settings are read
// again as start-up reads them (the configuration editor apart), with what
// follows from them, so the editor runs with the settings on disk.
void ReadSettingsPutBack(const JournalTakeBack& r) {
  for (const std::string& path : r.replaced) {
    if (!IsSettingsFile(path)) continue;
    ReadDefaults(kReadSettingsOnly);
    SetCompTypes();
    Log("%s was put back; its settings are read again.", path);
    return;
  }
}

// A command a run left unfinished, taken back: the settings it put back
// are read again, and row 24 says so at the next main screen.
void NoteRecovered(const JournalTakeBack& r) {
  ReadSettingsPutBack(r);
  g_notice = kst::CheckedFormat(
      "\x03lRecovered:\x03n %s (account %d, %s) was taken back after a run cut short.",
      Named(r.command), r.command.account, TimeOf(r.command.time));
}

}  // namespace

void StartJournal() {
  // While another Kestrel2 runs a command, row 24 says so; ESC gives up.
  JournalSetWaitHandler([] {
    Blank(kMessageRow);
    print(1, kMessageRow, "\x03lanother Kestrel2 is running a command\x03n (ESC gives up)");
    if (platform::keyboard().KeyWaiting() && WaitForKey() == kKeyEscape) {
      Blank(kMessageRow);
      return false;
    }
    return true;
  });
  std::vector<JournalTakeBack> recovered;
  if (!JournalRecover(&recovered)) {
    g_notice = kst::CheckedFormat("\x03l%s could not be read for a recovery (see the log).", kJournalName);
  }
  for (const JournalTakeBack& r : recovered) {
    NoteRecovered(r);
    Log("Start-up: %s (account %d) was not finished; it was taken back.", Named(r.command),
        r.command.account);
  }
  if (!g_notice.empty()) {
    Blank(kMessageRow);
    print(1, kMessageRow, g_notice);
  }
}

void ShowJournalNotice() {
  if (g_notice.empty()) return;
  Blank(kMessageRow);
  print(1, kMessageRow, g_notice);
  g_notice.clear();
}

bool BeginJournaledCommand(int key, int log_message) {
  const std::string text = log_message != 0 ? CatalogueText(log_message) : KeyName(key);
  const int begun = JournalBegin(KeyName(key), text, UserNumber);
  // One another run left unfinished was taken back first (a command line
  // killed while the editor ran).
  for (const JournalTakeBack& r : JournalRecoveredFirst()) NoteRecovered(r);
  if (begun == 1) return true;
  Blank(kMessageRow);
  print(1, kMessageRow, "\x03lNot done:\x03n the journal %s could not be had (see the log). Press any key.",
        kJournalName);
  WaitForKey();
  return false;
}

void EndJournaledCommand(LoopFlags& flags) {
  if (!JournalRunning()) return;
  const bool failed = JournalFailed();
  if (JournalEnd() == 1 || !failed) return;
  flags.Reset = 1;
  Blank(kMessageRow);
  print(1, kMessageRow, "\x03lNot done, nothing changed:\x03n the command was taken back (see the log).");
  WaitForKey();
}

void UndoCommand(LoopFlags&, int) {
  ELog("-- CTRL-U (Undo the last command.)");
  Blank(kPromptRow);
  Blank(kMessageRow);
  JournalCommand newest;
  if (!JournalNewestUndoable(&newest)) {
    print(1, kPromptRow, "\x03lNothing to undo:\x03n the journal holds no command not yet taken back.");
    WaitForKey();
    return;
  }
  print(1, kPromptRow, "\x03nUndo \x03l%s\x03n (account %d, %s)? (Y/N)", Named(newest), newest.account,
        TimeOf(newest.time));
  if (YesNo() != 1) {
    Blank(kPromptRow);
    return;
  }
  JournalTakeBack report;
  Blank(kPromptRow);
  const int undone = JournalUndoNewest(&report);
  for (const JournalTakeBack& r : JournalRecoveredFirst()) NoteRecovered(r);
  if (!undone) {
    print(1, kPromptRow, "\x03lNot undone:\x03n the journal could not be had (see the log).");
    WaitForKey();
    return;
  }
  ReadSettingsPutBack(report);
  ELog("       [Undone: %s, account %d: %d put back, %d kept.]", Named(report.command),
       report.command.account, report.restored, report.kept);
  print(1, kPromptRow, "\x03lUndone:\x03n %s -- %d change(s) put back, %d kept.", Named(report.command),
        report.restored, report.kept);
  if (!report.notes.empty()) {
    // A node's later change stays; the first is named here, all in the log.
    print(1, kMessageRow, "\x03nKept: %s", report.notes.front().substr(0, 70));
  }
  WaitForKey();
}
