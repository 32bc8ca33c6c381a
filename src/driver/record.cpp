// The run record.
#include "driver/record.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "base/errors.h"
#include "base/json.h"
#include "base/measure.h"
#include "base/output.h"
#include "scoring/scoring.h"

namespace kx {

// Turns the settings and state of a run into one JSON object and writes it to a file. The whole
// text is built in memory before the file is opened, with enum values turned into fixed names and
// the score history taken from a per-thread cache of formatted text. The run calls this at
// periodic outputs with a provisional end reason and again at the end, when the state also holds
// the final measures.
const char* end_reason_name(end_reason r) {
  switch (r) {
    case end_reason::generations: return "generations";
    case end_reason::stopping_rule: return "stopping-rule";
    case end_reason::time_limit: return "time-limit";
    case end_reason::interrupted: return "interrupted";
  }
  return "generations";
}

const char* search_phase_name(search_phase p) {
  switch (p) {
    // Null stands for no phase, and the record then holds a JSON null instead of a string.
    case search_phase::none: return nullptr;
    case search_phase::signatures: return "signatures";
    case search_phase::initial_population: return "initial population";
    case search_phase::seeding: return "seeding";
    case search_phase::generations: return "generations";
    case search_phase::elite_polish: return "elite polish";
    case search_phase::annealing: return "annealing";
    case search_phase::final_polish: return "final polish";
  }
  return nullptr;
}

final_measures final_measures_of(const alignment& a, int32_t generation) {
  final_measures m;
  // The cast picks out the stats_values base, so all the statistics are assigned at once and only
  // the generation is added here.
  static_cast<stats_values&>(m) = alignment_stats(a);
  m.generation = generation;
  return m;
}

namespace {

/// The best scores written as JSON numbers, ", "-separated, kept from one
/// record to the next: a record at every periodic output would otherwise
/// format the whole history again each time, which grows with the square
/// of the number of outputs. The values the text was made from are kept
/// beside it and compared, so the text is never stale; one per thread.
struct scores_text {
  // Between calls, text is exactly these values formatted and joined; both must be cleared or
  // extended together.
  std::vector<float> values;
  std::string text;
};

// Reuses the formatted text as far as the history is unchanged: with 3 values kept and 5 given
// that begin with the same 3, only 2 are formatted. The reference is to thread-local storage, so
// the next call on the same thread may change the text.
const std::string& best_scores_text(std::span<const float> scores) {
  thread_local scores_text kept;
  std::size_t same = 0;
  const std::size_t common = std::min(kept.values.size(), scores.size());
  // Comparing bytes lets a NaN match itself, where == would fail and rebuild the text at each
  // call; it also tells -0 from 0, which may be written differently.
  while (same < common && std::memcmp(&kept.values[same], &scores[same], sizeof(float)) == 0) {
    ++same;
  }
  if (same < kept.values.size()) {
    // A value changed, or the history is shorter: start again.
    kept.values.clear();
    kept.text.clear();
  }
  // After a reset this starts at 0 and formats everything. The separator depends on g, not on the
  // loop's first pass, so appended values are joined to the kept text too.
  for (std::size_t g = kept.values.size(); g < scores.size(); ++g) {
    if (g > 0) kept.text += ", ";
    json_number(kept.text, static_cast<double>(scores[g]));
    kept.values.push_back(scores[g]);
  }
  return kept.text;
}

}  // namespace

// Everything that grows the text runs inside kx_try_alloc, so running out of memory anywhere in it
// is reported with the one message. The scores must hold at least generations_run + 1 values.
std::string run_record_json(const run_extensions& ext, const korvexparams& params,
                            std::span<const float> best_scores, const run_state& state) {
  std::string json;
  kx_try_alloc("Error allocating run record. Not enough memory?", [&] {
    // A first guess to save regrowth, not a limit: 100 generations reserve 512 + 16 * 101 = 2128
    // bytes, and a long command line simply makes the string grow.
    json.reserve(512 + 16 * static_cast<size_t>(state.generations_run + 1));
    json += '{';
    json_key(json, "program", true);
    json_string(json, "korvex");
    json_key(json, "version");
    json_string(json, ext.version);
    json_key(json, "command_line");
    json += '[';
    for (size_t k = 0; k < ext.command_line.size(); ++k) {
      if (k > 0) json += ", ";
      json_string(json, ext.command_line[k]);
    }
    json += ']';
    json_key(json, "seed");
    json_unsigned(json, state.seed);
    json_key(json, "seeded");
    json_bool(json, ext.seeded);
    json_key(json, "threads");
    json_integer(json, params.number_of_threads);
    json_key(json, "population_size");
    json_integer(json, params.population_size);
    json_key(json, "elite_count");
    json_integer(json, ext.elite_count);
    json_key(json, "generations_asked");
    json_integer(json, params.number_of_generations);
    json_key(json, "generations_run");
    json_integer(json, state.generations_run);
    json_key(json, "end_reason");
    json_string(json, end_reason_name(state.reason));
    json_key(json, "interrupted_in");
    if (const char* phase = search_phase_name(state.interrupted_in)) {
      json_string(json, phase);
    } else {
      json += "null";
    }
    json_key(json, "wall_time_seconds");
    json_number(json, state.wall_seconds);
    json_key(json, "phase_seconds");
    json += '{';
    bool first = true;
    // Each table entry holds a name and a pointer to member, so .* reads the matching time from
    // the state. The first flag starts the nested object without a comma.
    for (const run_phase_entry& phase : kRunPhases) {
      json_key(json, phase.name, first);
      json_number(json, state.phases.*phase.seconds);
      first = false;
    }
    json += '}';
    // Only runs that move a clock say by how much, so that other records
    // keep their keys.
    if (ext.networks.align_clocks || ext.networks.second.time_shift != 0.0) {
      // All its digits: a shift between UNIX seconds and seconds from 0
      // has more than the record's usual nine.
      json_key(json, "time_shift");
      char shift[32];
      std::snprintf(shift, sizeof shift, "%.17g", state.time_shift);
      json += shift;
      json_key(json, "time_shift_estimated");
      json_bool(json, state.time_shift_estimated);
    }
    json_key(json, "truth_correctness");
    json_number(json, state.truth_correctness);  // null without --truth
    json_key(json, "truth_known_correctness");
    json_number(json, state.truth_known_correctness);
    // These keys appear only when chains were annealed, so a reader must not expect them in each
    // record.
    if (state.anneal_chains > 0) {
      json_key(json, "anneal_chains");
      json_integer(json, state.anneal_chains);
      json_key(json, "anneal_moves");
      json_integer(json, state.anneal_moves);
      json_key(json, "anneal_moves_made");
      json_integer(json, state.anneal_moves_made);
    }
    json_key(json, "best_scores");
    json += '[';
    // The history begins with the starting population as entry 0, hence the extra one: 10
    // generations give 11 scores. Asking first() for more than the span holds is undefined.
    json += best_scores_text(best_scores.first(static_cast<size_t>(state.generations_run) + 1));
    json += ']';
    json_key(json, "final");
    // Periodic records have no final result yet and hold null here; the run sets has_final just
    // before its last record.
    if (state.has_final) {
      const final_measures& f = state.final;
      json += '{';
      json_key(json, "generation", true);
      json_integer(json, f.generation);
      const std::pair<const char*, float> measures[] = {{"score", f.score},
                                                        {"node_score", f.node_score},
                                                        {"EC_score", f.ec},
                                                        {"ICS_score", f.ics},
                                                        {"S3_score", f.s3},
                                                        {"DS3_score", f.ds3},
                                                        {"node_correctness", f.node_correctness}};
      for (const auto& [key, value] : measures) {
        json_key(json, key);
        json_number(json, static_cast<double>(value));
      }
      json += '}';
    } else {
      json += "null";
    }
    json += "}\n";
  });
  return json;
}

void write_run_record(const run_extensions& ext, const korvexparams& params,
                      std::span<const float> best_scores, const run_state& state,
                      const std::string& path) {
  // The text is complete before the file is opened, so a failure to build it does not touch a
  // record already there.
  const std::string json = run_record_json(ext, params, best_scores, state);
  output_file out;
  output_open_or_quit(out, "run_record_write", path.c_str(), "w");
  std::fputs(json.c_str(), out.get());
  output_finish_or_quit(out, "run_record_write", path.c_str());
}

}  // namespace kx
