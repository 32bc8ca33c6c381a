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

/// The wall time of each phase of a run, in seconds: reading the networks
/// and node data, the signature similarity, the initial population with its
/// seeded members, the generations, the polish (its set-up, the elite's and
/// the final one) and writing the final files.
struct run_phases {
  double reading = 0.0;
  double signatures = 0.0;
  double seeding = 0.0;
  double search = 0.0;
  double polish = 0.0;
  double writing = 0.0;
};

/// The phases by name, in the order of a run, for the record and the
/// progress lines.
struct run_phase_entry {
  const char* name;
  double run_phases::*seconds;
};
inline constexpr run_phase_entry kRunPhases[] = {
    {"reading", &run_phases::reading}, {"signatures", &run_phases::signatures},
    {"seeding", &run_phases::seeding}, {"search", &run_phases::search},
    {"polish", &run_phases::polish},   {"writing", &run_phases::writing}};

/// What the run record says besides the options.
struct run_state {
  uint64_t seed = 0;
  int32_t generations_run = 0;
  end_reason reason = end_reason::generations;
  double wall_seconds = 0.0;
  double truth_correctness = std::nan("");
  run_phases phases;
  /// What was added to every time of the -H network, and whether
  /// --align-clocks estimated it.
  double time_shift = 0.0;
  bool time_shift_estimated = false;
};

/// The record as one JSON object and a newline: the options, `state` and
/// best_scores[0 .. generations_run].
std::string run_record_json(const run_extensions& ext, const korvexparams& params,
                            std::span<const float> best_scores, const run_state& state);

/// Writes the record to `path` whole (under a temporary name, then
/// renamed): the options, `state` (the phase times as "phase_seconds") and
/// best_scores[0 .. generations_run].
void write_run_record(const run_extensions& ext, const korvexparams& params,
                      std::span<const float> best_scores, const run_state& state,
                      const std::string& path);

}  // namespace kx
