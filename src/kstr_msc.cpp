// SPDX-License-Identifier: Apache-2.0
// Short messages and e-mail to the current account.  A local short message
// goes straight into SMW.DAT (both records in one write under one exclusive
// open) and marks the account through the merged write; everything else is
// handed to DMAIL.EXE through KST.(!) in the current folder, which is removed
// before a message is prepared and again afterwards.  Every path on a command
// line is the Linux path, quoted for the shell; no typed text or BBS byte is
// ever part of a command line.
#include "kstr_msc.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "kestrel2_shell.h"
#include "kstr_cfg.h"
#include "kstr_jnl.h"
#include "kstr_ldb.h"
#include "kstr_llv.h"
#include "kstr_mne.h"
#include "kstr_prt.h"
#include "kstr_rw.h"
#include "kstr_wwv.h"
#include "platform/dospath.h"
#include "platform/platform.h"
#include "platform/screen.h"

namespace {

// Catalogue texts.
enum : int {
  kMsgSsmPrompt = 381,
  kMsgSsmForwarded = 382,
  kMsgSsmFileFailed = 383,
  kMsgSsmLocal = 384,
  kMsgSsmHeading = 385,
  kMsgNothingSent = 386,
  kMsgStartEditor = 387,
  kMsgSendEmail = 388,
  kMsgClosingLine = 389,
  kMsgSendingEmail = 391,
  kMsgEmailForwarded = 392,
  kMsgEmailLocal = 393,
};

constexpr int kBlankWidth = 79;
constexpr int kExecutingColumn = 52;
// "^C." as print draws it: blinking yellow on black.
constexpr uint8_t kExecutingColour = 0x8E;
constexpr char kExecutingText[] = "DMAIL.EXE is now executing...";

constexpr char kSmwFailed[] =
    "\x03" "lCould not store the message in SMW.DAT, see KESTREL2.LOG!\x03" "n  Press any key.";
constexpr char kMarkFailed[] =
    "\x03" "lThe message is stored, but the account was not marked; see KESTREL2.LOG!";
constexpr char kStaleFileStays[] =
    "\x03" "lAn old KST.(!) cannot be removed, see KESTREL2.LOG!\x03" "n  Press any key.";
constexpr char kEditorMissing[] =
    "\x03" "lThe text editor %s cannot be run (see KESTREL2.LOG).\x03" "n  Press any key.";


bool Forwarded(const UserRec& u) { return u.forwardsys != 0; }

void NothingSent() {
  Cover_Up(1, kPromptRow, kBlankWidth, 0);
  Cover_Up(1, kMessageRow, kBlankWidth, 0);
  print(1, kPromptRow, CatalogueText(kMsgNothingSent));
  WaitForKey();
}

bool MessageFileExists(const std::string& path) {
  platform::FileInfo info;
  return platform::files().Stat(path, &info) == 0;
}

// A KST.(!) left over from an earlier run would be another message's text:
// it goes before a new message is prepared.  False, shown and logged, when
// it cannot.
bool RemoveStaleMessageFile(const std::string& path) {
  if (!MessageFileExists(path)) return true;
  if (platform::files().Remove(path) == 0) {
    Log("Removed an old %s left from an earlier message.", path);
    return true;
  }
  Log("Could not remove the old %s: %s", path, std::strerror(errno));
  print(1, kPromptRow, kStaleFileStays);
  WaitForKey();
  return false;
}

void RemoveMessageFile(const std::string& path) {
  if (platform::files().Remove(path) != 0 && errno != ENOENT) {
    Log("Could not remove %s: %s", path, std::strerror(errno));
  }
}

// Writes the typed line and a line end into a new message file.
bool WriteMessageFile(const std::string& path, const std::string& line) {
  const int stream = platform::files().OpenText(path, platform::TextMode::kWrite);
  if (stream < 0) {
    ReportFileError(errno, path);
    return false;
  }
  const bool written = platform::files().WriteText(stream, line + "\n") >= 0;
  const int write_error = errno;
  const bool closed = platform::files().CloseText(stream) == 0;
  if (!written || !closed) ReportFileError(written ? errno : write_error, path);
  return written && closed;
}

// Appends the closing line to the editor's text; without it the message is
// still sent.
void AppendClosingLine(const std::string& path) {
  const int stream = platform::files().OpenText(path, platform::TextMode::kAppend);
  if (stream < 0) {
    ReportFileError(errno, path);
    return;
  }
  // Built in steps: g++ 12's optimiser sees a false overlap in "\n" + text.
  std::string line = "\n";
  line += kst::CheckedFormat(CatalogueText(kMsgClosingLine), kVersionText);
  line += "\n";
  platform::files().WriteText(stream, line);
  platform::files().CloseText(stream);
}

void ShowExecuting() { crlt(kExecutingColour, kExecutingColumn, kCommandRow, kExecutingText); }

// Appends both records of a short message to SMW.DAT in one write, under one
// exclusive open, so no node can put a record between them; a failed write
// takes back what it stored.  The message starts at the end of the last
// whole record: after a partial record (a damaged file) the heading and its
// line would straddle records and no record would name the recipient.
bool StoreShortMessage(const ShortMessagePair& pair) {
  const std::string smw = DataPath("SMW.DAT");
  const int handle = Open(smw, kModeReadWrite);
  if (handle < 0) return false;
  const int64_t end = platform::files().Length(handle);
  if (end < 0) {
    ReportFileError(errno, smw);
    platform::files().Close(handle);
    return false;
  }
  constexpr int64_t kRecord = sizeof(ShortMsgRec);
  const int64_t whole = end / kRecord * kRecord;
  std::string tail(static_cast<std::size_t>(end - whole), '\0');
  if (!tail.empty()) {
    // Kept so a failed write can put the file back as it was.
    if (Lseek(smw, handle, whole, 0) != 1 || Read(smw, handle, tail.data(), tail.size()) != 1) {
      platform::files().Close(handle);
      return false;
    }
    Log("%s ends in a partial record of %d bytes; the new message is written over it.", smw,
        static_cast<int>(tail.size()));
  }
  const bool stored = Lseek(smw, handle, whole, 0) == 1 && Write(smw, handle, &pair, sizeof pair) == 1;
  // A write cut short leaves no heading without its line behind.
  if (!stored) {
    TruncateFile(smw, handle, whole);
    if (!tail.empty() && Lseek(smw, handle, whole, 0) == 1) Write(smw, handle, tail.data(), tail.size());
  }
  platform::files().Close(handle);
  return stored;
}

// Sets the account's short-messages-waiting bit through the merged write.
bool MarkMessageWaiting(int Recipient) {
  if (Recipient == UserNumber) {
    SetSysstatusFlag(User, kSysstatusSmw, true);
    return WriteCurrentUser() != 0;
  }
  if (Recipient < 1 || Recipient > TotalNumberUsers) return false;
  UserRec before{};
  if (!ReadUserRecord(Recipient, &before)) return false;
  UserRec after = before;
  SetSysstatusFlag(after, kSysstatusSmw, true);
  return WriteUserRecordMerged(Recipient, &before, &after) != 0;
}

void SendForwardedSsm(const std::string& line) {
  ELog(CatalogueText(kMsgSsmForwarded), User.forwardusr, User.forwardsys);
  const std::string path = MessageFilePath();
  if (!RemoveStaleMessageFile(path)) return;
  if (!WriteMessageFile(path, line)) {
    RemoveMessageFile(path);
    print(1, kPromptRow, CatalogueText(kMsgSsmFileFailed));
    WaitForKey();
    return;
  }
  ShowExecuting();
  SystemExecute("%s /X%s /S%d /U%d /M2 /N%d", ProgramOnCommandLine(kMailProgram), platform::ShellQuote(path),
                User.forwardsys, User.forwardusr, User.net_num);
  RemoveMessageFile(path);
}

void SendLocalSsm(const std::string& line, int Recipient) {
  ELog(CatalogueText(kMsgSsmLocal), Recipient);
  // The message and the bit that announces it go back together.
  const JournalGroup together;
  const std::string heading = kst::CheckedFormat(CatalogueText(kMsgSsmHeading), GetText(syscfg.sysopname));
  if (!StoreShortMessage(MakeShortMessage(heading, line, Recipient))) {
    Log("The short message to account %d was not stored: SMW.DAT could not be written.", Recipient);
    print(1, kPromptRow, kSmwFailed);
    WaitForKey();
    return;
  }
  if (!MarkMessageWaiting(Recipient)) {
    Log("The short message to account %d is stored, but its waiting mark could not be set.", Recipient);
    print(1, kPromptRow, kMarkFailed);
    WaitForKey();
  }
}

}  // namespace

std::string MessageFilePath() {
  return platform::MapDosPath(platform::processes().CurrentDir() + "/" + kMessageFileName);
}

ShortMessagePair MakeShortMessage(const std::string& heading, const std::string& line, int Recipient) {
  ShortMessagePair pair{};
  SetText(pair.heading.message, heading);
  pair.heading.tosys = 0;
  pair.heading.touser = static_cast<uint16_t>(Recipient);
  SetText(pair.text.message, line);
  pair.text.tosys = 0;
  pair.text.touser = static_cast<uint16_t>(Recipient);
  return pair;
}

void SendSSM(int Recipient) {
  print(1, kPromptRow, CatalogueText(kMsgSsmPrompt));
  const std::string line = LineEdit(kMessageRow);
  if (line.empty()) {
    NothingSent();
    return;
  }
  if (Forwarded(User)) {
    SendForwardedSsm(line);
  } else {
    SendLocalSsm(line, Recipient);
  }
}

void SendEmail(int Recipient) {
  // A text editor that is not there (the DOS default Q.EXE on Linux) would
  // fail with nothing said: it is named on row 23 and in the log instead.
  if (!CommandCanRun(INI.TextEditor)) {
    Log("The text editor %s cannot be run: no such program on PATH or in the BBS folder.", INI.TextEditor);
    print(1, kPromptRow, kEditorMissing, INI.TextEditor);
    WaitForKey();
    return;
  }
  const std::string path = MessageFilePath();
  const std::string quoted = platform::ShellQuote(path);
  // The SysOp's own command, as typed, then the file it is to write.
  const std::string editor = INI.TextEditor + " " + quoted;
  if (!RemoveStaleMessageFile(path)) return;
  print(1, kMessageRow, CatalogueText(kMsgStartEditor));
  WaitForKey();
  platform::display().Clear();
  if (SystemExecute("%s", editor) == 0) {
    print(1, kPromptRow, kEditorMissing, INI.TextEditor);
    WaitForKey();
    return;
  }
  // No file: the SysOp saved nothing.
  if (!MessageFileExists(path)) return;
  print(1, kMessageRow, CatalogueText(kMsgSendEmail));
  if (WaitForKey() == 'Y') {
    AppendClosingLine(path);
    print(1, kCommandRow, CatalogueText(kMsgSendingEmail));
    const std::string program = ProgramOnCommandLine(kMailProgram);
    if (Forwarded(User)) {
      ELog(CatalogueText(kMsgEmailForwarded), User.forwardusr, User.forwardsys);
      SystemExecute("%s /F%s /S%d /U%d /M1 /N%d", program, quoted, User.forwardsys, User.forwardusr,
                    User.net_num);
    } else {
      ELog(CatalogueText(kMsgEmailLocal), Recipient);
      SystemExecute("%s /F%s /M1 /U%d", program, quoted, Recipient);
    }
  } else {
    NothingSent();
  }
  RemoveMessageFile(path);
}
