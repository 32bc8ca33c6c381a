// One search on two networks already in memory, in phases: the roles of
// the networks, the initial population and the quality set-up
// (search_begin), the generations (search_generations, which reports to an
// observer after each one and asks it whether to go on), the final polish
// (search_finish), and the result. Nothing here reads or writes a file
// except an initial population file when one is named: the command-line run
// (driver/run.h) composes these phases with the files of its prefix, and a
// binding can compose them with networks of its own.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>

#include "driver/quality_setup.h"
#include "driver/record.h"
#include "model/graph.h"
#include "scoring/anchors.h"
#include "scoring/carrier.h"
#include "search/population.h"
#include "search/quality_members.h"

namespace kx {

/// The early stopping rule after generation i: true when patience > 0,
/// i > patience and best_scores[i] - best_scores[i - patience] < tolerance,
/// in single precision (a NaN gain never stops). A patience of 0 never
/// stops. The run's rule is patience 500 and tolerance 0.0001.
bool run_converged(std::span<const float> best_scores, int32_t i, int32_t patience,
                   float tolerance);

/// The two networks of a search in their roles: the one with fewer
/// vertices is the domain; `swapped` is 1 when that is the second (-H)
/// network. The networks are the caller's.
struct network_roles {
  const graph* domain = nullptr;
  const graph* range = nullptr;
  int32_t swapped = 0;
};
network_roles choose_roles(const graph& first, const graph& second);

/// What one search is asked to do.
struct search_settings {
  int32_t population_size = 0;
  int32_t elite_count = 0;
  int32_t generations = 0;
  int32_t threads = 1;  ///< already capped by workers_useful_threads
  /// Seeded runs draw only from streams of `seed`; unseeded ones seed the
  /// process-wide generator with it (the time, for a command-line run).
  bool seeded = false;
  uint64_t seed = 0;
  /// The stopping rule's constants, and a limit of wall time (0: none)
  /// counted from `started`.
  int32_t patience = 500;
  float tolerance = 0.0001f;
  double time_limit = 0.0;
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  quality_settings quality;
  /// Known pairs every member holds (they must outlive the search), or null.
  const anchor_set* anchors = nullptr;
};

/// What the annealing of search_finish did (report.chains 0: none).
struct anneal_outcome {
  anneal_report report;
  double seconds = 0.0;  ///< the wall time it was given (0: by moves)
  bool no_time = false;  ///< by time, but the generations took the whole limit
};

/// Puts what the annealing did into the run record's state (nothing when
/// no chain ran).
void record_anneal(const anneal_outcome& a, run_state& state);

/// What a search keeps while it runs: the population (its members, best
/// first, and the best-score history), the quality set-up, how the polish
/// searches and what an elite polish round may spend, what the annealing
/// did, and the wall time of its phases so far (signatures, seeding,
/// search, polish, annealing).
struct search_state {
  std::unique_ptr<population> members;
  quality_run quality;
  /// How the polish searches (its candidate lists are the quality set-up's,
  /// given at each call).
  polish_options polishing;
  int64_t elite_budget = 0;
  run_phases phases;
  anneal_outcome anneal;
  /// The phase during which a stop request (base/stop.h) was first seen.
  search_phase stopped_in = search_phase::none;
};

/// The first phase: seeds the process-wide generator (an unseeded search),
/// computes the node similarity of --signatures into `c` when asked (before
/// any member is scored, so that every score holds it), builds the initial
/// population (read from `initial_population_file` when it is not null,
/// otherwise random; a seeded search on the streams of its seed), scores
/// and orders it, sets up the other quality extensions and seeds members
/// from the node similarity when asked. Records the best score of
/// generation 0. A stop request ends the similarity, the candidate lists
/// and the seeding early (the run goes on without what was not finished)
/// and is noted in `stopped_in`.
search_state search_begin(const search_settings& s, carrier& c, const network_roles& n,
                          const char* initial_population_file);

/// Told how the search goes. The default stops on a stop request, on the
/// stopping rule and on the time limit.
class search_observer {
 public:
  explicit search_observer(const search_settings& s) : settings_(s) {}
  virtual ~search_observer() = default;
  search_observer(const search_observer&) = delete;
  search_observer& operator=(const search_observer&) = delete;

  /// After the initial population is scored and ordered (generation 0).
  virtual void started(population& p);
  /// After generation i, its best score recorded.
  virtual void generation_done(population& p, int32_t i);
  /// After the elite polish of generation i, which polished `members`
  /// members in `seconds`.
  virtual void polished(population& p, int32_t i, int32_t members, double seconds);
  /// Why the search should end after generation i other than by reaching
  /// its number of generations: a stop request (interrupted), the stopping
  /// rule or the time limit; end_reason::generations to go on.
  virtual end_reason stop_reason(const population& p, int32_t i);
  /// After the last generation, before the final polish.
  virtual void generations_ended(population& p);

 protected:
  const search_settings& settings_;
};

/// How the search ended: the generations run, why, and for an interrupted
/// search the phase the stop request interrupted.
struct search_result {
  int32_t generations_run = 0;
  end_reason reason = end_reason::generations;
  search_phase interrupted_in = search_phase::none;
};

/// The second phase: runs generations 1, 2, ... (polishing the elite every
/// settings.quality.polish_every generations, within st.elite_budget
/// evaluations a round), recording each best score, until the number of
/// generations is reached or the observer says stop. After a stop request
/// during the first phase no generation runs.
search_result search_generations(search_state& st, const carrier& c, const search_settings& s,
                                 search_observer& observer);

/// The third phase, each step when asked and no stop has been requested:
/// the annealing of the best members (for settings.quality.anneal_moves
/// moves per chain; else for 95% of the time the limit leaves; else 10,000
/// moves per domain vertex), then the polish of the final best alignment (a
/// stop request ends it within 256 moves). A search with a stop request by
/// its end is `interrupted` in `r`, with the phase it interrupted.
void search_finish(search_state& st, const carrier& c, const search_settings& s, search_result& r);

}  // namespace kx
