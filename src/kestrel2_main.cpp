// SPDX-License-Identifier: Apache-2.0
// The entry point: everything else lives in the library, so tests run it too.
#include "kestrel2.h"
#include "kestrel2_cli.h"

int main(int argc, char** argv) {
  // The commands for scripts come first: they never start the terminal.
  if (const int status = RunCommandLine(argc, argv); status >= 0) return status;
  if (const int status = AnswerHelpOrVersion(argc, argv); status >= 0) return status;
  return KestrelMain(argc, argv);
}
