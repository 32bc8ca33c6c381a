// The program: everything happens in the front end.
#include "cli/options.h"

int main(int argc, char** argv) { return kx::korvex_main(argc, argv); }
