// One search on two networks in memory, in phases.
#include "driver/search.h"

#include <algorithm>

#include "base/random.h"
#include "base/stop.h"
#include "search/generation.h"
#include "search/ordering.h"
#include "search/population_read.h"
#include "search/quality_members.h"
#include "search/workers.h"

namespace kx {

bool run_converged(std::span<const float> best_scores, int32_t i, int32_t patience,
                   float tolerance) {
  if (patience <= 0 || i <= patience) return false;
  const float gain =
      best_scores[static_cast<size_t>(i)] - best_scores[static_cast<size_t>(i - patience)];
  return gain < tolerance;  // false for a NaN gain
}

network_roles choose_roles(const graph& first, const graph& second) {
  if (first.vertex_count > second.vertex_count) return network_roles{&second, &first, 1};
  return network_roles{&first, &second, 0};
}

namespace {

/// The initial population, scored and ordered: read from the population
/// file when one is given, otherwise random; every member holds the
/// anchors.
std::unique_ptr<population> initial_population(const search_settings& s, const carrier& c,
                                               const network_roles& n, const char* path) {
  if (path != nullptr) {
    if (s.seeded) {
      return population_read(c, s.population_size, s.elite_count, s.generations, *n.domain,
                             *n.range, path, s.threads, n.swapped, s.seed, s.anchors);
    }
    return population_read(c, s.population_size, s.elite_count, s.generations, *n.domain, *n.range,
                           path, s.threads, n.swapped, s.anchors);
  }
  auto p = population_malloc(c, s.population_size, s.elite_count, s.generations, *n.domain,
                             *n.range, s.threads, n.swapped);
  // Seeded mode is switched on before anything is drawn: every draw then
  // comes from streams of the seed, whatever the thread count.
  if (s.seeded) population_seed(*p, s.seed);
  population_hold_anchors(*p, s.anchors);
  population_shuffle(*p, c);
  population_sort(*p, c);
  return p;
}

/// How the polish searches, with the state's own candidate lists (taken
/// at each call: the state may have moved since it was made).
polish_options polishing_of(const search_state& st) {
  polish_options o = st.polishing;
  o.candidates = st.quality.has_candidates ? &st.quality.candidates : nullptr;
  return o;
}

/// Seconds from `since` to now, which it becomes.
double lap(std::chrono::steady_clock::time_point& since) {
  const auto now = std::chrono::steady_clock::now();
  const double seconds = std::chrono::duration<double>(now - since).count();
  since = now;
  return seconds;
}

/// Notes `phase` as the one a stop request interrupted, when one has been
/// requested and no earlier phase saw it.
void note_stop(search_state& st, search_phase phase) {
  if (st.stopped_in == search_phase::none && stop_requested()) st.stopped_in = phase;
}

}  // namespace

search_state search_begin(const search_settings& s, carrier& c, const network_roles& n,
                          const char* initial_population_file) {
  // A seeded search draws only from streams of its seed (population_seed),
  // never from the process-wide generator, which an unseeded one seeds.
  kx_srand(s.seeded ? static_cast<unsigned>(s.seed & 0xffffffffu) : static_cast<unsigned>(s.seed));
  search_state st;
  auto since = std::chrono::steady_clock::now();
  if (s.quality.signatures) {
    // On hands of their own: the population's team comes with the members.
    const std::unique_ptr<worker_team> team = workers_start(s.threads);
    quality_similarity(s.quality, c, *n.domain, *n.range, n.swapped, *team, s.anchors);
    note_stop(st, search_phase::signatures);
    st.phases.signatures = lap(since);
  }
  st.members = initial_population(s, c, n, initial_population_file);
  note_stop(st, search_phase::initial_population);
  population& p = *st.members;
  st.phases.seeding = lap(since);
  // The other quality extensions: candidate lists, the polish's set-up,
  // seeded members.
  st.quality = quality_begin(s.quality, c, *n.domain, *n.range, s.seed, *p.team);
  lap(since);
  st.phases.polish = st.quality.times.polish;
  if (st.quality.has_candidates && !stop_requested()) {
    quality_seed_members(p, c, st.quality.candidates, s.quality.init_members, st.quality.seed);
  }
  note_stop(st, search_phase::seeding);
  st.phases.seeding += st.quality.times.candidates + lap(since);
  if (s.quality.polish_every > 0) {
    st.elite_budget = elite_polish_budget(*n.domain, *n.range, s.population_size - s.elite_count,
                                          s.quality.polish_every);
  }
  p.best_scores[0] = p.members[0]->score;
  return st;
}

void search_observer::started(population& /*p*/) {}

void search_observer::generation_done(population& /*p*/, int32_t /*i*/) {}

void search_observer::polished(population& /*p*/, int32_t /*i*/, int32_t /*members*/,
                               double /*seconds*/) {}

end_reason search_observer::stop_reason(const population& p, int32_t i) {
  if (stop_requested()) return end_reason::interrupted;
  if (run_converged(p.best_scores, i, settings_.patience, settings_.tolerance)) {
    return end_reason::stopping_rule;
  }
  if (settings_.time_limit > 0.0) {
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - settings_.started).count();
    if (seconds >= settings_.time_limit) return end_reason::time_limit;
  }
  return end_reason::generations;
}

void search_observer::generations_ended(population& /*p*/) {}

search_result search_generations(search_state& st, const carrier& c, const search_settings& s,
                                 search_observer& observer) {
  population& p = *st.members;
  observer.started(p);
  search_result result;
  auto since = std::chrono::steady_clock::now();
  // A stop requested while the search began leaves the initial population.
  const int32_t generations = stop_requested() ? 0 : s.generations;
  for (int32_t i = 1; i <= generations; ++i) {
    population_step_roulette(p, c, i);
    if (s.quality.polish_every > 0 && i % s.quality.polish_every == 0 && !stop_requested()) {
      st.phases.search += lap(since);
      const int32_t members = quality_polish_members(p, c, st.quality.workspaces, polishing_of(st),
                                                     std::max(p.elite_count, 1), st.elite_budget, i,
                                                     st.quality.seed, st.quality.polished);
      note_stop(st, search_phase::elite_polish);
      const double seconds = lap(since);
      st.phases.polish += seconds;
      observer.polished(p, i, members, seconds);
    }
    p.best_scores[static_cast<size_t>(i)] = p.members[0]->score;
    observer.generation_done(p, i);
    result.generations_run = i;
    if (i == s.generations) break;
    result.reason = observer.stop_reason(p, i);
    if (result.reason != end_reason::generations) break;
  }
  st.phases.search += lap(since);
  note_stop(st, search_phase::generations);
  observer.generations_ended(p);
  return result;
}

namespace {

void anneal_members(search_state& st, const carrier& c, const search_settings& s) {
  population& p = *st.members;
  anneal_plan plan;
  plan.chains = s.quality.chains;
  plan.moves = s.quality.anneal_moves;
  if (plan.moves == 0 && s.time_limit > 0.0) {
    const double spent =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - s.started).count();
    plan.seconds = 0.95 * (s.time_limit - spent);
    st.anneal.seconds = plan.seconds;
    if (plan.seconds <= 0.0) {
      st.anneal.no_time = true;
      return;
    }
  } else if (plan.moves == 0) {
    plan.moves = 10000 * int64_t{p.members[0]->domain->vertex_count};
  }
  const polish_options o = polishing_of(st);
  quality_anneal_members(p, c, st.quality.workspaces, o.candidates, plan, st.quality.seed,
                         st.anneal.report);
}

}  // namespace

void record_anneal(const anneal_outcome& a, run_state& state) {
  if (a.no_time || a.report.chains == 0) return;
  state.anneal_chains = a.report.chains;
  state.anneal_moves = a.report.moves;
  state.anneal_moves_made = a.report.moves_made;
}

void search_finish(search_state& st, const carrier& c, const search_settings& s, search_result& r) {
  auto since = std::chrono::steady_clock::now();
  if (s.quality.anneal && !stop_requested()) {
    anneal_members(st, c, s);
    note_stop(st, search_phase::annealing);
    st.phases.annealing += lap(since);
  }
  if (s.quality.polish && !stop_requested()) {
    quality_polish_members(*st.members, c, st.quality.workspaces, polishing_of(st), 1, 0, -1,
                           st.quality.seed, st.quality.polished);
    note_stop(st, search_phase::final_polish);
    st.phases.polish += lap(since);
  }
  // A stop request that came in any phase ends the search as interrupted,
  // even when the generations had all run.
  if (st.stopped_in != search_phase::none) {
    r.reason = end_reason::interrupted;
    r.interrupted_in = st.stopped_in;
  }
}

}  // namespace kx
