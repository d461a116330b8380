// SPDX-License-Identifier: Apache-2.0
// kstr_jnl.h -- the journal KESTREL2.JNL: every command whole or not at all.
//
// A command that writes BBS files is journaled: before its first write a
// command record, before each write the changed bytes with what they held
// and what they get (write-ahead, synced before the write reaches the file),
// a removed file renamed aside instead, and an end mark once every written
// file is synced.  A command without its end mark is taken back at the next
// start (JournalRecover); a command that failed part-way is taken back at
// once (JournalEnd); the SysOp can take back the newest commands one by one
// (JournalUndoNewest).  A take-back compares three ways for each changed
// span: the bytes the command put are replaced by what was there before;
// the bytes from before mean it is already taken back; anything else is a
// node's later change, which stays and is named in the log.  NAMES.LST and
// STATUS.DAT's `users` are derived and never journaled: a take-back rebuilds
// them.  The journal's exclusive lock is held from a command's start to its
// end, so one Kestrel2 writes at a time.
//
// Format (all numbers little-endian): the 8 bytes "KST2JNL1", then records
// of [type u8][payload length u32][payload][checksum u32 over type and
// payload].  A torn or foreign record ends the journal there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

inline constexpr char kJournalName[] = "KESTREL2.JNL";
// The default size limit: a reset of 65,535 accounts and a weeding of a
// thousand accounts with their mail fit in it.
inline constexpr uint64_t kJournalDefaultSize = 64ull << 20;
// The environment variable and the KST.INI line of the size limit (bytes,
// or with a K, M or G suffix).
inline constexpr char kJournalSizeEnv[] = "KST_JOURNAL_SIZE";
inline constexpr char kJournalSizeSetting[] = "JOURNAL_SIZE";

// ---- Running a command ----------------------------------------------------

// Starts a command that may write: takes the journal's lock (waiting while
// another Kestrel2 runs a command, as JournalSetWaitHandler says) and
// writes the command record (key, log text, account, time).  1 when the
// command may go on; 0 when the lock was not had or the journal cannot be
// written (a message is logged): the command must then change nothing.  A
// command that ends without changing anything leaves no trace.
int JournalBegin(std::string_view key, std::string_view log_text, int account);
// Ends the command begun last: every file it wrote and every folder in which
// it renamed a file is synced, then the end mark is written and synced.  A
// command marked failed (JournalFail) is taken back instead; the caller
// then rebuilds NAMES.LST (the main loop at its next turn).  Lets the lock
// go.  1 when the command stands; 0 when it was taken back.
int JournalEnd();
// Marks the running command failed: JournalEnd takes it back whole.
void JournalFail();
// True while a command is begun and not yet ended.
bool JournalRunning();
// True when the running command was marked failed.
bool JournalFailed();

// Runs `work` as one journaled command: JournalBegin, `work` (answering 1
// for done, 0 for failed), JournalEnd, and the names rebuild after a
// take-back.  1 when the command stands.
int RunJournaled(std::string_view key, std::string_view log_text, int account,
                 const std::function<int()>& work);

// Called while the journal's lock is held by another Kestrel2, about every
// 100 ms; answers false to give up.  Without a handler the wait lasts at most
// JournalSetWaitSeconds (default 30).
void JournalSetWaitHandler(std::function<bool()> still_waiting);
void JournalSetWaitSeconds(int seconds);

// ---- Hooks of the file layer ------------------------------------------------
// Each answers 1 when the write may go ahead (journaled or not journaled at
// all), 0 when the journal could not take it: the write must not happen and
// the command is marked failed.

// Before `length` bytes of `data` are written to `fd` (open on `path`) at its
// current position.
int JournalBeforeWrite(std::string_view path, int fd, const void* data, std::size_t length);
// The same for a write at `offset` whose bytes the caller read there under
// the hold it writes in (`before`, `length` bytes): they are not read again.
// Where the write starts at a record of a file of known records, bit k of
// `changed` clear says that its record k (of the first 64) is the same in
// both, and it is not looked at.
int JournalBeforeWriteOver(std::string_view path, int fd, int64_t offset, const void* before, const void* data,
                           std::size_t length, uint64_t changed = ~uint64_t{0});
// Before `fd` (open on `path`) is cut or extended to `length`.
int JournalBeforeTruncate(std::string_view path, int fd, int64_t length);
// Removes a file: while a command runs, renames it aside in its own folder
// (journaled first); otherwise removes it.  0 with errno on failure, as the
// platform's Remove answers.
int JournalRemove(const std::string& path);
// Before the whole file `path` is replaced: its old content and the new one
// are journaled together.
int JournalBeforeReplace(const std::string& path, const std::string& old_content,
                         const std::string& new_content);

// Before a new text file `path` is made with `content` (a chat file).
int JournalBeforeCreate(const std::string& path, const std::string& content);

// The entries written in this scope belong to `account` (a deletion's
// steps): a take-back leaves them, with the account's record, when that
// record holds another account by then (its number reused since).
class JournalForAccount {
 public:
  explicit JournalForAccount(int account);
  ~JournalForAccount();
  JournalForAccount(const JournalForAccount&) = delete;
  JournalForAccount& operator=(const JournalForAccount&) = delete;

 private:
  uint32_t saved_;
};

// The entries written in this scope go back together or not at all (an
// e-mail entry and its text; the two records of a swap): when a node
// changed any of them since, a take-back leaves them all.  A scope inside
// another belongs to the outer one.
class JournalGroup {
 public:
  JournalGroup();
  ~JournalGroup();
  JournalGroup(const JournalGroup&) = delete;
  JournalGroup& operator=(const JournalGroup&) = delete;

 private:
  bool outer_;
};

// Within a batch, the hooks write their entries without syncing them; the
// caller syncs once (JournalSync) before it lets the writes reach the files
// (the walk writes what a whole hold read that way).  The writes themselves
// must go through JournalUnhooked.
struct JournalBatch {
  JournalBatch();
  ~JournalBatch();
  JournalBatch(const JournalBatch&) = delete;
  JournalBatch& operator=(const JournalBatch&) = delete;
};
// Syncs the entries written so far.  1 on success; 0 (the command failed).
int JournalSync();
// Writes inside this guard are not journaled (their entries were written
// beforehand, or the file is the journal's own business).
struct JournalUnhooked {
  JournalUnhooked();
  ~JournalUnhooked();
  JournalUnhooked(const JournalUnhooked&) = delete;
  JournalUnhooked& operator=(const JournalUnhooked&) = delete;
};

// True for the names the journal gives the files it keeps aside.
bool IsJournalKeptName(std::string_view file_name);

// ---- Reading, recovering and undoing -----------------------------------------

struct JournalCommand {
  uint32_t number = 0;
  std::time_t time = 0;
  int account = 0;
  std::string key;
  std::string text;
  std::size_t entries = 0;
  bool ended = false;   // its end mark was written
  bool undone = false;  // taken back (undo, recovery or failure)
};

// The commands the journal holds, oldest first.  Empty when there is none.
std::vector<JournalCommand> JournalList();
// The newest command not yet taken back; false when there is none.
bool JournalNewestUndoable(JournalCommand* command);

// What a take-back did, for the screen and the log.
struct JournalTakeBack {
  JournalCommand command;
  int restored = 0;  // spans, files and extensions put back
  int kept = 0;      // spans a node changed since, left as they are
  std::vector<std::string> notes;  // one line for each thing kept or left
  std::vector<std::string> replaced;  // whole files given their old content back (KST.INI)
};

// Takes back every command without its end mark whose lock is free (and
// finishes a take-back that was cut short), newest entry first, then
// rebuilds NAMES.LST.  Logs what it did; `report` lists the commands taken
// back.  1 when nothing was left to recover or everything was (or another
// Kestrel2 holds the journal for a command it is running); 0 when the
// journal could not be read or locked.
int JournalRecover(std::vector<JournalTakeBack>* report);
// Takes back the newest ended command not yet taken back (no redo), then
// rebuilds NAMES.LST.  1 when one was taken back; 0 when there was none or
// the journal could not be locked.
int JournalUndoNewest(JournalTakeBack* report);

// The commands another run left unfinished that the last JournalBegin or
// JournalUndoNewest took back before it went on (logged; the caller shows
// them as start-up shows its recovery).
const std::vector<JournalTakeBack>& JournalRecoveredFirst();

// The size limit in force: KST_JOURNAL_SIZE, else the JOURNAL_SIZE line of
// KST.INI, else the default.  The running command is always kept whole.
uint64_t JournalSizeLimit();

// Puts the journal's globals back to their start values (lets the lock go).
void ResetJnlGlobals();
