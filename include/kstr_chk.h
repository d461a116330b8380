// SPDX-License-Identifier: Apache-2.0
// kstr_chk.h -- account look-up and plausibility checks.
//
// Finds an account by handle in NAMES.LST (or takes a typed number), counts
// the accounts of USER.LST, and tests a phone number's form and whether the
// two passwords are the same.  Prompts on screen rows 23 and 24.
#pragma once

#include <cstdint>
#include <string_view>

// A text with a letter (A-Z, a-z) is looked up in NAMES.LST: `Exact` nonzero
// wants a handle equal to it; otherwise every handle that contains it is
// offered in turn for a yes or no (Q or ESC ends the offers).  A text without letters is read as a
// decimal account number at full width.  The account number, 0 when nothing
// was found or chosen, -1 when NAMES.LST cannot be opened or read.  Case
// matters in both name modes.
int32_t FindUser(std::string_view UserName, int Exact);

// Account numbers are 16 bits wide in the BBS's files: none can pass this.
inline constexpr int kMaxAccounts = 65535;

// The accounts a USER.LST of `length` bytes holds: its whole records but
// record 0, from 0 to kMaxAccounts.
int AccountsIn(int64_t length);

// The number of accounts in USER.LST (records minus record 0), opened for
// reading without a lock.  Ends the program (error 2) when it cannot be
// opened.
int CheckUser();

// 1 when the phone number is acceptable: free-form numbers are allowed by the
// BBS, or it has the form ###-###-####.  Otherwise shows and logs why and
// returns 0.
int CheckPhone(std::string_view PhoneNumber);

// 1 when the stored other password `PU` and the typed one `BUP` differ, or
// when they are equal and the SysOp confirms; 0 otherwise.
int CheckPasswords(std::string_view PU, std::string_view BUP);
