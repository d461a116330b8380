// SPDX-License-Identifier: Apache-2.0
// The main loop's report commands: top users, and (beside them) the search
// and the duplicate comparison.  Each logs its key's line and hands over to
// the dialogue of its own module; the loop redraws its screen afterwards.
#include "kestrel2_commands.h"
#include "kstr_ldb.h"
#include "kstr_msc.h"
#include "kstr_rw.h"
#include "kstr_ser.h"
#include "kstr_top.h"
#include "kstr_wwv.h"

void TopUsersCommand(LoopFlags&, int log_message) {
  ELog(CatalogueText(log_message));
  TopUsers();
}

void CompareCommand(LoopFlags&, int log_message) {
  ELog(CatalogueText(log_message));
  Compare();
}

void SearchCommand(LoopFlags&, int log_message) {
  ELog(CatalogueText(log_message));
  UserNumber = SearchAccounts(UserNumber);
}
