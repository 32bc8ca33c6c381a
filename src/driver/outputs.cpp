// The files a run writes under its output prefix.
#include "driver/outputs.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/errors.h"
#include "base/output.h"
#include "base/text.h"
#include "scoring/alignment_file.h"
#include "scoring/conserved.h"
#include "scoring/subgraph.h"
#include "search/stats.h"

namespace kx {

namespace {

constexpr const char* kPathAllocMessage = "Error allocating output file name. Not enough memory?";

/// The length of the longest file name suffix a run writes after its
/// prefix, for the check of the output location.
size_t longest_suffix(const char* measure, int32_t population_size, int32_t generations) {
  const int periodic = std::snprintf(nullptr, 0, "_%s_%d_%d_%d.txt", measure, population_size,
                                     generations, generations);
  const size_t fixed = std::strlen("_final_visualize.sif");
  return periodic > 0 && static_cast<size_t>(periodic) > fixed ? static_cast<size_t>(periodic)
                                                               : fixed;
}

}  // namespace

void claim_output_prefix(const char* prefix, const char* measure, int32_t population_size,
                         int32_t generations) {
  const size_t suffix = longest_suffix(measure, population_size, generations);
  if (!output_location_ok(prefix, suffix)) {
    kx_error("Cannot create output files with the prefix %s: %s", prefix, std::strerror(errno));
    kx_quit(1);
  }
  const int locked = output_lock_take(prefix);
  if (locked == 0) {
    kx_error("Another korvex run is writing files with the prefix %s (lock file %s.lock).", prefix,
             prefix);
    kx_quit(1);
  }
  if (locked < 0) {
    kx_error("Cannot create the lock file %s.lock: %s", prefix, std::strerror(errno));
    kx_quit(1);
  }
}

run_outputs::run_outputs(const char* prefix, const char* measure, int32_t population_size,
                         int32_t generations)
    : prefix_(prefix),
      measure_(measure),
      population_size_(population_size),
      generations_(generations) {
  kx_try_alloc(kPathAllocMessage, [&] {
    format_into(stats_, "%s_stats.txt", prefix_);
    periodic(generations_);
    path_.reserve(path_.size() + 16);
  });
}

const char* run_outputs::periodic(int32_t i) {
  format_into(path_, "%s_%s_%d_%d_%d.txt", prefix_, measure_, population_size_, generations_, i);
  return path_.c_str();
}

std::string run_outputs::final_path(const char* suffix) const {
  return kx_try_alloc(kPathAllocMessage, [&] {
    std::string path;
    format_into(path, "%s%s", prefix_, suffix);
    return path;
  });
}

void claim_output_file(const char* path) {
  if (path == nullptr) return;
  if (!output_location_ok(path, 0)) {
    kx_error("Cannot create the output file %s: %s", path, std::strerror(errno));
    kx_quit(1);
  }
}

void run_outputs::final_message(const char* format, const std::string& path) {
  kx_try_alloc(kPathAllocMessage, [&] {
    format_into(message_, format, path.c_str());
    kx_finalstr += message_;
  });
  std::fputs(message_.c_str(), stdout);
}

void periodic_output(population& p, run_outputs& out, int32_t i, double elapsed) {
  p.elapsed_time = elapsed;
  alignment_write(*p.members[0], out.periodic(i));
  population_save_best_stats(i, p, out.stats(), i == 0 ? "w" : "a");
}

void final_outputs(population& p, run_outputs& out, int32_t generations_run, double elapsed,
                   const std::function<void()>& also) {
  kx_try_alloc(kPathAllocMessage, [] { kx_finalstr = "KORVEX has finished running.\n"; });
  p.elapsed_time = elapsed;
  const std::string stats = out.final_path("_final_stats.txt");
  const std::string aligned = out.final_path("_final_alignment.txt");
  const std::string sif = out.final_path("_final_visualize.sif");
  output_batch batch;
  population_save_best_stats(generations_run, p, stats.c_str(), "w");
  alignment_write(*p.members[0], aligned.c_str());
  if (alignment_common_subgraph_write(*p.members[0], sif.c_str(), *p.compute_spaces[0]) != 0) {
    // The writer reports a failed write only through its result.
    kx_error("alignment_common_subgraph_write: Couldn't write file: %s", sif.c_str());
    kx_quit(1);
  }
  if (also) also();
  if (!batch.commit()) {
    kx_error("Couldn't replace file: %s", batch.failed_path().c_str());
    kx_quit(1);
  }
  out.final_message("Final alignment statistics saved to %s\n", stats);
  out.final_message("Final alignment saved to %s\n", aligned);
  out.final_message("Common conserved subgraph saved to %s\n", sif);
}

void result_tables(const alignment& best, const carrier& c, compute_aux_space& space, double origin,
                   const run_extensions& ext) {
  if (ext.write_conserved != nullptr) {
    alignment_conserved_write(best, space, origin, ext.write_conserved);
  }
  if (ext.write_pairs != nullptr) alignment_pairs_write(best, c, space, ext.write_pairs);
}

void result_tables_announce(const run_extensions& ext, run_outputs& out) {
  if (ext.write_conserved != nullptr) {
    out.final_message("Conserved contacts saved to %s\n", ext.write_conserved);
  }
  if (ext.write_pairs != nullptr) out.final_message("Aligned pairs saved to %s\n", ext.write_pairs);
}

}  // namespace kx
