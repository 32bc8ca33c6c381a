/*
 * Forwards the arguments unchanged and makes the result of korvex_main the exit status.
 */
#include "korvex.h"

int main(int argc, char** argv) { return korvex_main(argc, argv); }
