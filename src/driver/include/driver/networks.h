// The two networks of a run as the options read them, with what the run
// should know about them on standard error: the same file twice, the clock
// offset found, and networks that barely overlap in time.
#pragma once

#include "driver/params.h"
#include "driver/record.h"
#include "model/graph_read.h"

namespace kx {

/// Reads the -G and -H networks with the formats and clock options of
/// `ext` (graph_read_pair). Writes one line on standard error for each of:
/// the same file given twice (by device and inode), the estimated clock
/// offset (--align-clocks), and, when neither --align-clocks nor
/// --time-shift is given and the run uses times (DS3, --write-conserved,
/// --write-pairs), networks whose time spans overlap by less than half of
/// the shorter span. Records the shift in `state`. Failures end the run.
network_pair run_read_networks(const korvexparams& params, const run_extensions& ext,
                               run_state& state);

/// Whether the time spans [a0, a1] and [b0, b1] overlap by less than half
/// of the shorter one (spans that do not meet at all included).
bool spans_barely_overlap(double a0, double a1, double b0, double b1);

}  // namespace kx
