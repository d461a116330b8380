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
#include <string>
#include <string_view>

#include "records.h"

// The BBS configuration, read once at start-up and never written.
extern ConfigRec syscfg;
// The BBS status, written back whole by WriteStatusDat.
extern StatusRec status;
// The current account, re-read at the top of every pass of the main loop.
extern UserRec User;
// The current account as it was read and shown (the before-image): what a
// merged write compares `User` with, so only the bytes a command changed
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
// 1 when status was loaded from / written to STATUS.DAT, 0 otherwise.
int ReadStatusDat();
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
// puts in only the bytes in which `after` differs from `before`, writes it
// back and lets the file go.  Bytes a node changed meanwhile survive; where
// no byte differs nothing is opened or written.  1 on success, 0 on failure
// (a read that returns fewer bytes than the record is a failure; logged).
int MergeWriteRecord(const std::string& path, int64_t offset, const void* before,
                     const void* after, std::size_t length);
// The merged write of account `UserNumber`: `before` is the record as it was
// read, `after` the record as the command left it.  1 on success, 0 on failure.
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
