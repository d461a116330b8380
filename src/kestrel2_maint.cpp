// SPDX-License-Identifier: Apache-2.0
// The main loop's commands that delete, undelete and swap accounts.  They
// ask on rows 23 and 24 and leave the writing of the current account and
// the rebuild of NAMES.LST to the loop (its Write and Reset flags).
#include <string>

#include "kestrel2_commands.h"
#include "kstr_chk.h"
#include "kstr_del.h"
#include "kstr_ldb.h"
#include "kstr_mne.h"
#include "kstr_prt.h"
#include "kstr_rw.h"
#include "kstr_swp.h"
#include "kstr_wwv.h"
#include "platform/platform.h"
#include "records.h"

namespace {

constexpr int kResetPauseMs = 50;
// The confirmation of a deletion is yellow.
constexpr char kConfirmColour[] = "\x03n";

// Catalogue texts.
enum : int {
  kMsgNotSwapped = 153,
  kMsgConfirmDelete = 208,
  kMsgAlreadyDeleted = 209,
  kMsgUndeleteChoice = 212,
  kMsgUndeleteThis = 213,
  kMsgNotDeleted = 214,
  kMsgHandleInUse = 215,
};

void Blank(int row) { Cover_Up(1, row, kRowWidth, 0); }

// Undeletes the current account when its handle is still free.
void UndeleteThis(LoopFlags& flags) {
  ELog(CatalogueText(kMsgUndeleteThis), static_cast<unsigned>(UserNumber));
  Blank(kPromptRow);
  if (!IsDeleted(User)) {
    print(1, kPromptRow, CatalogueText(kMsgNotDeleted));
    WaitForKey();
    return;
  }
  // A names index that cannot be read (-1) leaves the handle free.
  if (FindUser(GetText(User.name), 1) > 0) {
    print(1, kPromptRow, CatalogueText(kMsgHandleInUse));
    WaitForKey();
    return;
  }
  SetDeleted(User, false);
  flags.Write = 1;
  flags.Reset = 1;
}

}  // namespace

void DeleteAccount(LoopFlags& flags, int log_message) {
  if (log_message != 0) {
    ELog(CatalogueText(log_message));
  } else {
    ELog("-- DEL (Delete this account.)");
  }
  if (IsDeleted(User)) {
    print(1, kPromptRow, CatalogueText(kMsgAlreadyDeleted));
    WaitForKey();
    return;
  }
  print(1, kPromptRow, std::string(kConfirmColour) + CatalogueText(kMsgConfirmDelete));
  if (WaitForKey() != 'Y') return;
  DeleteUser(UserNumber);
  // What the clean-up took back (votes, the short-message bit) is stored
  // even when it could not finish.
  flags.Write = 1;
  Blank(kMessageRow);
  if (!IsDeleted(User)) {
    // Row 23 names the step that failed; the journal takes the clean-up
    // back when the command ends and waits for a key on row 24.
    return;
  }
  flags.Reset = 1;
  print(1, kMessageRow, "\x03lResetting NAMES.LST");
  platform::clock().Pause(kResetPauseMs);
}

void UndeleteAccount(LoopFlags& flags, int log_message) {
  ELog(CatalogueText(log_message));
  print(1, kPromptRow, CatalogueText(kMsgUndeleteChoice));
  for (;;) {
    const int key = WaitForKey();
    if (key == 'Q' || key == kKeyEscape) return;
    if (key == 'T') {
      UndeleteThis(flags);
      return;
    }
    if (key == 'A') {
      UndeleteAllAccounts(flags);
      return;
    }
  }
}

void SwapAccounts(LoopFlags& flags, int log_message) {
  ELog(CatalogueText(log_message));
  if (SwapUsers() == 0) {
    Log(CatalogueText(kMsgNotSwapped));
    Cover_Up(1, kPromptRow, kRowWidth, 0);
    print(1, kPromptRow, CatalogueText(kMsgNotSwapped));
    WaitForKey();
    return;
  }
  flags.Reset = 1;
}
