// SPDX-License-Identifier: Apache-2.0
// kstr_msc.h -- messages to a user, and the duplicate comparison.
#pragma once

#include <string>

#include "records.h"

// ---- Short messages and e-mail (kstr_msc.cpp) --------------------------------
//
// A short message to a local account is appended to the BBS's SMW.DAT and
// the account's short-messages-waiting bit is set, so the BBS shows it at
// the next logon.  E-mail, and short messages to an account whose mail is
// forwarded to another system, go to the BBS's mail program DMAIL.EXE
// through the temporary file KST.(!) of the current folder, which exists
// only while one message is being prepared.

// The temporary message file, in the current folder.
inline constexpr char kMessageFileName[] = "KST.(!)";
// The BBS's mail program, run by this name (the current folder, else PATH).
inline constexpr char kMailProgram[] = "DMAIL.EXE";

// The Linux path of the temporary message file (not quoted).
std::string MessageFilePath();

// The two records one short message adds to SMW.DAT: the heading, then the
// typed line, each cut to 80 characters, both to local account `Recipient`.
struct ShortMessagePair {
  ShortMsgRec heading;
  ShortMsgRec text;
};
static_assert(sizeof(ShortMessagePair) == 2 * sizeof(ShortMsgRec));
ShortMessagePair MakeShortMessage(const std::string& heading, const std::string& line, int Recipient);

// Asks for one line and sends it to account `Recipient` (the current one).
void SendSSM(int Recipient);
// Has the SysOp write an e-mail in the TextEditor and sends it to account
// `Recipient` (the current one).
void SendEmail(int Recipient);

// ---- end of short messages and e-mail ----------------------------------------

// ---- Duplicate comparison (kstr_msc_compare.cpp) ----------------------------

// Compares the real names, streets, voice and data phones of every pair of
// accounts in a range the SysOp picks, reports each equal field to a text
// file (KSTR2.DUP in the G-files folder by default) and offers to show it.
// Reads USER.LST shared and writes no BBS file.
void Compare();
