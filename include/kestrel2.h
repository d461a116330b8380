// kestrel2.h -- start-up, the main loop and the commands it runs.
#pragma once

// The whole program: start-up, the command loop and the end.  Returns the
// exit status; main() only calls this.
int KestrelMain(int argc, char** argv);

// Puts every global of the program back to its start value, so one process
// can run the program's logic many times (the test harness does).
void ResetGlobals();
