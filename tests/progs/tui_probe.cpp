// SPDX-License-Identifier: Apache-2.0
// tui_probe MODE [ARG...] -- runs one piece of the screen on the real
// terminal backend, for the tmux tests.  Each mode shows "READY" (or its
// screen) once the terminal is set up, so the test knows keys can be sent.
//
//   image N          shows screen image N and waits for a key
//   colours          light red, blinking and coloured-background texts
//   glyphs           every CP437 byte, 64 to a row, from row 1
//   keys N           reads N keys with GetKey and shows their codes on row 2
//   child FILE [CMD] shows the main screen; on "c" runs CMD ("true") through
//                    the command interpreter, then writes its status to FILE
//   bell             sounds the speaker through console output
//   busy MS          draws a running count for MS milliseconds without
//                    waiting for anything, then shows "DONE"
//
// Every mode ends on the next key (after its own keys).
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "kstr_mne.h"
#include "kstr_prt.h"
#include "kstr_txt.h"
#include "platform/platform.h"
#include "platform/screen.h"

namespace {

void Ready() { crlt(0x0F, 1, 25, "READY"); }

int RunMode(int argc, char** argv) {
  const std::string mode = argv[1];
  if (mode == "image" && argc > 2) {
    DisplayScreen(static_cast<uint8_t>(std::atoi(argv[2])));
  } else if (mode == "colours") {
    print(1, 1, "\x03lLIGHT RED TEXT");
    print(1, 2, "\x03" "7BLINKING TEXT");
    crlt(0x1E, 1, 3, "YELLOW ON BLUE");
    crlt(0x08, 1, 4, "DARK GREY");
    crlt(0x77, 1, 5, "HIDDEN");
    crlt(0x07, 7, 5, "|");  // so the capture keeps the blanks before it
    crlt(0x00, 1, 6, "\xDB\xDB\xDB\xDB");  // blocks that blank a field
    crlt(0x07, 5, 6, "|");
    Ready();
  } else if (mode == "glyphs") {
    for (int b = 0; b < 256; ++b) platform::display().Put(b % 64, b / 64, static_cast<uint8_t>(b), 0x07);
    Ready();
  } else if (mode == "keys" && argc > 2) {
    Ready();
    std::string codes = "KEYS:";
    for (int i = std::atoi(argv[2]); i > 0; --i) {
      codes += ' ';  // not `" " + ...`, which trips a false -Wrestrict in g++ 12
      codes += std::to_string(GetKey(0, 0x07, 1, 1));
    }
    print(1, 2, "%s", codes);
  } else if (mode == "child" && argc > 2) {
    DisplayScreen(kMainScreen);
    while (GetKey(0, 0x07, 1, 1) != 'C') {
    }
    const int status = platform::processes().Run(argc > 3 ? argv[3] : "true");
    std::ofstream(argv[2]) << "status " << status << "\n";
  } else if (mode == "bell") {
    print(1, 1, "\x07");
    Ready();
  } else if (mode == "busy" && argc > 2) {
    platform::Clock& clock = platform::clock();
    const int64_t end = clock.MonotonicMs() + std::atoi(argv[2]);
    long count = 0;
    while (clock.MonotonicMs() < end) crlt(0x0F, 1, 1, "COUNT %ld", ++count);
    crlt(0x0F, 1, 2, "DONE");
  } else {
    return 2;
  }
  GetKey(0, 0x07, 1, 1);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: tui_probe MODE [ARG...]\n");
    return 2;
  }
  platform::InstallReal();
  std::string error;
  if (!platform::StartTerminal(&error)) {
    std::fprintf(stderr, "tui_probe: %s\n", error.c_str());
    return 1;
  }
  const int status = RunMode(argc, argv);
  platform::StopTerminal();
  if (status == 2) std::fprintf(stderr, "tui_probe: unknown mode\n");
  return status;
}
