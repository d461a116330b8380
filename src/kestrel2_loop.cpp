// The command loop (first form: it ends the program at once).
#include "kestrel2.h"
#include "kstr_ldb.h"

void MainLoop() { bye(0, "The account screen is not built yet."); }
