// The entry point: everything else lives in the library, so tests run it too.
#include "kestrel2.h"

int main(int argc, char** argv) { return KestrelMain(argc, argv); }
