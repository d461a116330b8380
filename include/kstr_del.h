// SPDX-License-Identifier: Apache-2.0
// kstr_del.h -- deleting an account with everything it owns on the BBS.
//
// DeleteUser takes the current account (the record in `User`) off the BBS:
// its attachments, chat, ListPlus and address files, address-book entries,
// short messages, e-mail and votes, one file at a time, each step shown on
// screen row 24 and logged.  It changes `User` in memory; the caller
// writes it back (the main loop through its merged write) and rebuilds
// NAMES.LST.  Only the short-message bit and the votes, which belong with
// what they count, reach USER.LST at once, beside SMW.DAT and VOTING.DAT;
// so a caller must not hold USER.LST (delmail reopens it too, to lower the
// recipients' waiting counts).
#pragma once

#include <string>

// Removes what account `UserNumber` (the record in User) owns and marks User
// deleted, with a waiting count of 0.  Does nothing when User is already
// deleted.  The first step that fails ends the clean-up (a file that could
// not be looked at, opened, read, written or removed; only a file that is
// not there is skipped): no later step runs, User is left not deleted (its
// votes and short-message bit as far as they were taken back), the log and
// screen row 23 name the step, and DeleteFailedStep() says which.  Called
// again, it finds nothing left of what the first run removed and goes on
// with the rest, taking nothing back twice.
void DeleteUser(int UserNumber);

// The step the last DeleteUser could not finish ("the e-mail"); empty when
// it finished or had nothing to do.
const std::string& DeleteFailedStep();

// Removes every short message of SMW.DAT addressed to `UserNumber`, whatever
// its system.  The old SMW.DAT is never deleted first: the filtered copy
// replaces it as a whole (ReplaceWholeFile), so a failure leaves it whole.
// 1 when the messages are gone (or there was no SMW.DAT, or nothing for the
// account), 0 on a failure, logged.
int RemoveSSM(int UserNumber);

// RemoveSSM for the current account (`User`, number `UserNumber`), which
// then clears the account's short-messages-waiting bit in `User` and
// stores that bit at once, beside SMW.DAT, as one journal group: a
// take-back gives back the messages and the bit together, or neither.  The
// result of RemoveSSM; a bit that could not be stored waits for the
// caller's write of `User`.
int RemoveSSMOfUser(int UserNumber);
