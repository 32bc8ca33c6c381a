// The run record: <prefix>_run.json, what a run was asked and what it did,
// for the tools that tabulate runs.
#pragma once

#include <cmath>
#include <cstdint>
#include <span>
#include <string>

#include "driver/params.h"
#include "search/stats.h"

namespace kx {

/// Why a run ended.
enum class end_reason { generations, stopping_rule, time_limit, interrupted };

/// The record's name of a reason: "generations", "stopping-rule",
/// "time-limit" or "interrupted".
const char* end_reason_name(end_reason r);

/// The wall time of each phase of a run, in seconds: reading the networks
/// and node data, the signature similarity, the initial population with its
/// seeded members, the generations, the polish (its set-up, the elite's and
/// the final one), the annealing and writing the final files.
struct run_phases {
  double reading = 0.0;
  double signatures = 0.0;
  double seeding = 0.0;
  double search = 0.0;
  double polish = 0.0;
  double annealing = 0.0;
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
    {"polish", &run_phases::polish},   {"annealing", &run_phases::annealing},
    {"writing", &run_phases::writing}};

/// The phases of a search, for what a stop request interrupted.
enum class search_phase {
  none,
  signatures,          ///< the node similarity of --signatures
  initial_population,  ///< reading or drawing and scoring the members
  seeding,             ///< candidate lists and the members of --init
  generations,
  elite_polish,  ///< the polish of the elite every --polish-every generations
  annealing,     ///< the chains of --anneal
  final_polish,
};

/// The record's name of a phase ("signatures", "initial population",
/// "seeding", "generations", "elite polish", "annealing", "final polish"),
/// or null for none.
const char* search_phase_name(search_phase p);

/// The measures of the final best alignment, as the final statistics file
/// gives them, and the generation it labels them with.
struct final_measures : stats_values {
  int32_t generation = 0;
};

/// What the final statistics file says of `a`, the best alignment after
/// `generation` generations (and the final polish).
final_measures final_measures_of(const alignment& a, int32_t generation);

/// What the run record says besides the options.
struct run_state {
  uint64_t seed = 0;
  int32_t generations_run = 0;
  end_reason reason = end_reason::generations;
  search_phase interrupted_in = search_phase::none;
  double wall_seconds = 0.0;
  double truth_correctness = std::nan("");        ///< over the domain
  double truth_known_correctness = std::nan("");  ///< over the pairs the truth names
  /// The final result, in the record written at the end only.
  bool has_final = false;
  final_measures final;
  /// --anneal: the chains, their planned and made moves each (0 chains:
  /// no annealing, and the record leaves the three out).
  int32_t anneal_chains = 0;
  int64_t anneal_moves = 0;
  int64_t anneal_moves_made = 0;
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
