// SPDX-License-Identifier: Apache-2.0
// The entry point: everything else lives in the library, so tests run it too.
#include "kestrel2.h"

int main(int argc, char** argv) {
  if (const int status = AnswerHelpOrVersion(argc, argv); status >= 0) return status;
  return KestrelMain(argc, argv);
}
