// The program's front end: the options read into the parameter record, the
// checks in their fixed order, and the one call of the run driver.
#pragma once

#include <cstdint>

namespace kx {

/// The elite count: the single-precision product of the population size and
/// the elite fraction, truncated toward zero.
int32_t kx_elite_count(int32_t population_size, float fraction_elite);

/// The whole program behind `main`: reads and checks the options (the short
/// options and the long ones of the extension table), then runs one
/// alignment with `run_search`. Returns 0 after a completed run, 1 when
/// standard output failed, 128 + the signal number after an interruption;
/// ends the process with status 1 after -h or a failed check, and with 0
/// after --help or --version.
int korvex_main(int argc, char** argv);

}  // namespace kx
