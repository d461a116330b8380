// Start-up, the command line and the command loop.
#include "kestrel2.h"

#include <cstdio>

#include "kstr_cfg.h"
#include "kstr_ldb.h"
#include "kstr_rw.h"
#include "kstr_wwv.h"
#include "platform/platform.h"

void ResetGlobals() {
  ResetLdbGlobals();
  ResetWwvGlobals();
  ResetRwGlobals();
  ResetCfgGlobals();
}

int KestrelMain(int /*argc*/, char** /*argv*/) {
  platform::InstallReal();
  int status = 0;
  try {
    bye(0, "The editor is not built yet.");
  } catch (const ProgramEnd& end) {
    status = end.status;
    if (status != 0) std::fprintf(stderr, "kestrel2: %s\n", end.reason.c_str());
  }
  platform::files().CloseAll();
  return status;
}
