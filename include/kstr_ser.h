// SPDX-License-Identifier: Apache-2.0
// kstr_ser.h -- the account search.
//
// SearchAccounts walks USER.LST from account 1 and stops at each account
// that meets one criterion the SysOp types (a piece of a text field, a
// security level or age compared with a number, a flag letter, the state,
// deleted accounts, days since the last call, a phone number).  It reads
// only; the account taken becomes the editor's current account.
#pragma once

// Runs the search.  Returns the account taken with Y, or `UserNumber` when
// the search was left any other way.
int SearchAccounts(int UserNumber);

// The signal of a hit: the terminal bell.
void MakeSound();
