// SPDX-License-Identifier: Apache-2.0
// kstr_rw.h -- host data access: CONFIG.DAT, STATUS.DAT, accounts of
// USER.LST, LANGUAGE.DAT and USER.QSC.
//
// Every function opens its file through the wrappers (kstr_llv.h), does one
// transfer and closes it again, so no BBS file stays open between two
// operations.  Failures are logged by the wrappers; the functions answer 1
// or 0 and leave the decision to the caller, except ReadLanguages, which ends
// the program through bye when LANGUAGE.DAT exists but cannot be read.
// CONFIG.DAT is read from the current folder; the others sit in
// syscfg.datadir, so ReadConfigDat comes first.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "kstr_rw_fields.h"
#include "records.h"

// The BBS configuration, read once at start-up and never written.
extern ConfigRec syscfg;
// The BBS status as last read from STATUS.DAT.  Never written back whole:
// the nodes move its counters on while the editor runs.
extern StatusRec status;
// The current account, re-read at the top of every pass of the main loop.
extern UserRec User;
// The current account as it was read and shown (the before-image): what a
// merged write compares `User` with, so only the fields a command changed
// reach the disk.
extern UserRec UserShown;
// The current account number (1 to TotalNumberUsers).  Account numbers are
// ints so nothing wraps at 65,535.
extern int UserNumber;
// The highest account number: the records of USER.LST minus one.
extern int TotalNumberUsers;
// syscfg.datadir followed by "USER.LST", built by start-up.
extern std::string USERLST_path;

// The path of a file in the data folder: syscfg.datadir followed by `name`.
std::string DataPath(std::string_view name);

// 1 when syscfg was loaded from CONFIG.DAT, 0 otherwise.
int ReadConfigDat();
// 1 when status was loaded from STATUS.DAT, 0 otherwise (a file shorter
// than the record included).
int ReadStatusDat();
// Stores `users`, the one field of STATUS.DAT the editor owns: under one
// exclusive open it reads the record as it is now, sets `users` (writing
// only when it differs) and writes it back, so the counters the nodes moved
// on meanwhile survive.  `status` then holds the record as stored.  1 on
// success, 0 on failure (logged), with `status` as it was.
int WriteStatusUsers(uint16_t users);
// WriteStatusUsers(status.users): only `users` is ever written, since the
// rest of STATUS.DAT belongs to the BBS.
int WriteStatusDat();

// Reads account `UserNumber` (record n of USER.LST, at n x userreclen) into
// `Users` and repairs its terminators (fix_user_rec).  1 on success, 0 on
// failure.  A record beyond the end is not a failure: the record keeps what
// it held.
int ReadUserRecord(int UserNumber, UserRec* Users);
// Writes `Users` as account `UserNumber`.  1 on success, 0 on failure.
int WriteUserRecord(int UserNumber, const UserRec* Users);
// The merged write of one record beside a running BBS: takes the file for
// exclusive use, reads the record of `length` bytes at `offset` as it is now,
// puts in whole every field of `fields` (kstr_rw_fields.h) in which `after`
// differs from `before`, writes it back and lets the file go.  A node's
// changes to other fields, and to other flags of a bit word, survive; a field
// both changed gets the command's value, whole, and the log says so.  Where
// no byte differs nothing is opened or written.  1 on success, 0 on failure
// (a read that returns fewer bytes than the record is a failure; logged).
int MergeWriteRecord(const std::string& path, int64_t offset, const RecordFields& fields,
                     const void* before, const void* after, std::size_t length);
// The same merge on a file the caller already holds open as `fd` (a
// clean-up that keeps EMAIL.DAT or ATTACH.DAT for a whole step): the record
// is read again under that hold and only the changed fields go in.
int MergeWriteHeld(const std::string& path, int fd, int64_t offset, const RecordFields& fields,
                   const void* before, const void* after, std::size_t length);
// MergeWriteHeld with the table of the record's type.
template <class Rec>
int MergeWriteHeld(const std::string& path, int fd, int64_t offset, const Rec& before,
                   const Rec& after) {
  return MergeWriteHeld(path, fd, offset, FieldsFor<Rec>(), &before, &after, sizeof(Rec));
}
// The merged write of account `UserNumber` (the account's field table):
// `before` is the record as it was read, `after` the record as the command
// left it.  1 on success, 0 on failure.
int WriteUserRecordMerged(int UserNumber, const UserRec* before, const UserRec* after);
// Writes the current account (`User` over `UserShown`) through the merged
// write and, once stored, takes `User` as the new before-image, so a later
// write stores only what changed after it.  1 on success, 0 on failure.
int WriteCurrentUser();
// Forces a terminator into the last byte of name, realname, callsign, phone,
// pw, laston, note and the three macros.
void fix_user_rec(UserRec* Users);

// The name of language `LanguageNumber` in LANGUAGE.DAT (at most 19
// characters); catalogue text 430 when there is no file or fewer than two
// languages.  Ends the program (error 10) when the file exists but cannot be
// opened, positioned or read.
std::string ReadLanguages(int LanguageNumber);

// Reads account `UserNumber`'s block of syscfg.qscn_len bytes from USER.QSC
// into `qscn`; leaves it as it was when the file lacks the whole block.
void read_qscn(int UserNumber, void* qscn);
// Writes the block, extending USER.QSC when it lies beyond the end.
void write_qscn(int UserNumber, const void* qscn);

// Puts the globals above back to their start values.
void ResetRwGlobals();

// ---- The walk over all accounts ----------------------------------------------
//
// One walk serves every pass over USER.LST (reset, weeding, clearing fields,
// conferencing, undelete-all, search, top users, comparison, listings): it
// reads the accounts in blocks, hands each to the command, and writes back in
// one transfer the bytes of the records the command changed.  The command
// says only what it does to one account.

// What a command's visit answers; the bits combine.
inline constexpr int kWalkKeep = 0;      // the account stays as it is
inline constexpr int kWalkChanged = 1;   // write the account back
inline constexpr int kWalkStop = 2;      // end the pass after this account
inline constexpr int kWalkUnlocked = 4;  // call `unlocked` with the file let go

struct AccountWalk {
  int first = 1;  // the first account of the pass
  int last = 0;   // the last one; 0 means TotalNumberUsers
  // How the pass holds USER.LST.  kHoldPass: one exclusive open for the
  // whole pass.  kHoldBrief: exclusive, let go for a moment every 100 ms so
  // another node's retrying open always gets in.  kShared: no lock at all
  // (the comparison reads while the BBS writes); nothing is written.
  enum Hold { kHoldPass, kHoldBrief, kShared } hold = kHoldBrief;
  // A key stops the pass after the account being worked on.
  bool stop_by_key = true;
  // A pass that only reads (search, top users, comparison, listings): the
  // visit still gets each account with its texts terminated and may change
  // it (the unlocked step sees what it left), but nothing is ever written,
  // whatever the visit or the unlocked step answers, and the walk keeps no
  // before-image of the account.
  bool reads_only = false;
  // A visit that reads the account's texts only through GetText (which
  // never runs past a field), answers kWalkChanged exactly when it changed
  // the account, leaves an account it answers kWalkKeep or kWalkUnlocked
  // for untouched, and is quick (a few fields compared and set): the walk
  // then hands it the record as read, reads the clock only every few
  // accounts,
  // neither terminating its texts nor keeping a before-image to compare, so
  // a pass costs little more than reading and writing its blocks.
  bool plain_visit = false;
  // Called under the hold with the account as read (texts terminated, as
  // ReadUserRecord gives them); may change `user`.  Answers kWalk* bits.
  std::function<int(int number, UserRec& user)> visit;
  // In place of `visit`, for a plain_visit pass whose visit keeps nearly
  // every account (a search, a report, weeding, undelete-all): visits the
  // accounts `first` on, in `records[0]` to `records[count - 1]`, in turn,
  // and stops at the first whose visit answers other than kWalkKeep,
  // storing that answer in `*answer` and answering its index; answers
  // `count` when every one was kept.  Made with VisitEach, so that the walk
  // makes one call for a run of accounts and the command's visit is inlined
  // in its loop.  The keyboard is then polled after each run and each
  // account not kept (after one account while a key waits), and the
  // progress drawn before each run, which no person can tell from after
  // each account.
  std::function<int(int first, UserRec* records, int count, int* answer)> visit_run;
  // Called with the file let go, for an account whose visit answered
  // kWalkUnlocked, with the account as the visit left it; kWalkChanged then
  // stores it through the merged write over the record as first read.
  std::function<int(int number, UserRec& user)> unlocked;
  // Draws the progress for account `number`: when the wall clock has moved,
  // and always for the last account.
  std::function<void(int number)> progress;
  // A key ended the pass after account `number` (the key has been read).
  std::function<void(int number)> stopped;
};

// A visit_run from a visit of one account (int(int number, UserRec& user),
// answering kWalk* bits).
template <class Visit>
std::function<int(int, UserRec*, int, int*)> VisitEach(Visit visit) {
  return [visit](int first, UserRec* records, int count, int* answer) mutable {
    for (int k = 0; k < count; ++k) {
      const int a = visit(first + k, records[k]);
      if (a != kWalkKeep) {
        *answer = a;
        return k;
      }
    }
    return count;
  };
}

// Runs a walk.  1 when it went to its end or a key or the command stopped it;
// 0 when USER.LST could not be opened, read or written: the pass ends there,
// with a message on row 24 and a log line, and nothing from a failed read is
// written.
int WalkAccounts(const AccountWalk& walk);

// A walk that only reads, through a shared open (nothing locked, nothing
// written), that no key stops: `visit` sees each account from `first` to
// `last` (0: TotalNumberUsers).  The result of WalkAccounts.
int ReadEachAccount(int first, int last, const std::function<void(int number, const UserRec& user)>& visit);
