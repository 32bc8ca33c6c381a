// The run record: <prefix>_run.json, what a run was asked and what it did,
// for the tools that tabulate runs.
#pragma once

#include <cmath>
#include <cstdint>
#include <span>
#include <string>

#include "driver/params.h"

namespace kx {

/// Why a run ended.
enum class end_reason { generations, stopping_rule, time_limit, interrupted };

/// The record's name of a reason: "generations", "stopping-rule",
/// "time-limit" or "interrupted".
const char* end_reason_name(end_reason r);

/// What the run record says besides the options.
struct run_state {
  uint64_t seed = 0;
  int32_t generations_run = 0;
  end_reason reason = end_reason::generations;
  double wall_seconds = 0.0;
  double truth_correctness = std::nan("");
  /// What was added to every time of the -H network, and whether
  /// --align-clocks estimated it.
  double time_shift = 0.0;
  bool time_shift_estimated = false;
};

/// Writes the record to `path` whole (under a temporary name, then
/// renamed): the options, `state` and best_scores[0 .. generations_run].
void write_run_record(const run_extensions& ext, const korvexparams& params,
                      std::span<const float> best_scores, const run_state& state,
                      const std::string& path);

}  // namespace kx
