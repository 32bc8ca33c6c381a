// The run record.
#include "driver/record.h"

#include <cstdio>

#include "base/errors.h"
#include "base/json.h"
#include "base/output.h"

namespace kx {

const char* end_reason_name(end_reason r) {
  switch (r) {
    case end_reason::generations: return "generations";
    case end_reason::stopping_rule: return "stopping-rule";
    case end_reason::time_limit: return "time-limit";
    case end_reason::interrupted: return "interrupted";
  }
  return "generations";
}

std::string run_record_json(const run_extensions& ext, const korvexparams& params,
                            std::span<const float> best_scores, const run_state& state) {
  std::string json;
  kx_try_alloc("Error allocating run record. Not enough memory?", [&] {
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
    json_key(json, "wall_time_seconds");
    json_number(json, state.wall_seconds);
    json_key(json, "phase_seconds");
    json += '{';
    bool first = true;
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
    json_key(json, "best_scores");
    json += '[';
    for (int32_t g = 0; g <= state.generations_run; ++g) {
      if (g > 0) json += ", ";
      json_number(json, static_cast<double>(best_scores[static_cast<size_t>(g)]));
    }
    json += "]}\n";
  });
  return json;
}

void write_run_record(const run_extensions& ext, const korvexparams& params,
                      std::span<const float> best_scores, const run_state& state,
                      const std::string& path) {
  const std::string json = run_record_json(ext, params, best_scores, state);
  output_file out;
  output_open_or_quit(out, "run_record_write", path.c_str(), "w");
  std::fputs(json.c_str(), out.get());
  output_finish_or_quit(out, "run_record_write", path.c_str());
}

}  // namespace kx
