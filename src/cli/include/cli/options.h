// The program's front end: the options read into the parameter record, the
// checks in their fixed order, and the one call of the run driver.
#pragma once

#include <cstdint>

#include "driver/params.h"

namespace kx {

/// The elite count: the single-precision product of the population size and
/// the elite fraction, truncated toward zero.
int32_t kx_elite_count(int32_t population_size, float fraction_elite);

/// The checks of a run's settings that follow the checks of its file names,
/// in their fixed order and with their messages: the measure (named
/// `measure`; its code is set in `p`), alpha, alpha without node data (a -d
/// file or node data given otherwise, `node_data`), population, generations,
/// elite, output frequency, threads and the quality options. The first that
/// fails ends the run with its message. Also used by front ends whose
/// networks do not come from files.
void check_run_settings(korvexparams& p, const run_extensions& ext, const char* measure,
                        bool alpha_given, bool node_data);
/// The last check, after those of the network formats: a population of one
/// member without an elite cannot breed.
void check_population_breeds(const korvexparams& p);

/// The whole program behind `main`: reads and checks the options (the short
/// options and the long ones of the extension table), then runs one
/// alignment with `run_search`. Returns 0 after a completed run, 1 when
/// standard output failed, 128 + the signal number after an interruption;
/// ends the process with status 1 after -h or a failed check, and with 0
/// after --help or --version.
int korvex_main(int argc, char** argv);

}  // namespace kx
