// SPDX-License-Identifier: Apache-2.0
// kstr_swp.h -- swapping two accounts.
//
// SwapUsers asks for two account numbers on screen row 23 and exchanges the
// two records of USER.LST and their USER.QSC blocks, and re-addresses the
// e-mail (EMAIL.DAT) and short messages (SMW.DAT) waiting for either, so
// they follow the person to the new number.  All four files are taken before
// anything is written and held until the end; a write that fails puts back
// what was already written, so the swap happens whole or not at all.
#pragma once

// Runs the dialogue and the swap.  1 when the swap was done, or the SysOp
// left the first prompt empty or typed a number that is no account; 0 when
// the second prompt was left empty or the swap could not be done (the
// caller then shows and logs that the accounts were not swapped).
int SwapUsers();

// Exchange the recipients `touser` One and Two in EMAIL.DAT and in SMW.DAT
// (nothing else of an entry is looked at).  SwapMail answers 1, or 0 when
// EMAIL.DAT cannot be opened; a missing file has nothing to exchange.
int SwapMail(int SwapUserOne, int SwapUserTwo);
void SwapSSM(int UserOne, int UserTwo);
