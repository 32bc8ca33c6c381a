// Run statistics.
#include "search/stats.h"

#include <cstdio>

#include "base/errors.h"
#include "base/measure.h"
#include "base/output.h"
#include "scoring/scoring.h"

namespace kx {

// Reports one alignment's scores and the elapsed time as a block of name and value lines. A save
// prints the block to standard output first, then writes it to the given file, and each of the two
// computes the measures afresh from the alignment.
std::string kx_finalstr;

namespace {

// The arguments in print_entry must keep this order: one string, then eight doubles.
constexpr const char* kStatsFormat =
    "generation %s\nscore %f\nnode_score %f\nEC_score %f\nICS_score %f\nS3_score %f\n"
    "DS3_score %f\nnode_correctness %f\nelapsed_time %f\n\n";

void print_entry(std::FILE* f, const char* label, const alignment& a, double elapsed) {
  const stats_values v = alignment_stats(a);
  std::fprintf(f, kStatsFormat, label, static_cast<double>(v.score),
               static_cast<double>(v.node_score), static_cast<double>(v.ec),
               static_cast<double>(v.ics), static_cast<double>(v.s3), static_cast<double>(v.ds3),
               static_cast<double>(v.node_correctness), elapsed);
}

}  // namespace

// The first two scores are copied as stored, so the alignment must be scored beforehand; the other
// values are computed here.
stats_values alignment_stats(const alignment& a) {
  stats_values v;
  v.score = a.score;
  v.node_score = a.node_score;
  v.ec = measure_score(a, kx_ec);
  v.ics = measure_score(a, kx_ics);
  v.s3 = measure_score(a, kx_s3);
  v.ds3 = measure_score(a, kx_ds3);
  v.node_correctness = alignment_node_correctness(a);
  return v;
}

void population_save_best_stats(int32_t generation, const population& p, const char* path,
                                const char* mode) {
  // Room for the longest value, "-2147483648": 11 characters plus the terminator.
  char label[16];
  if (generation == -1) {
    std::snprintf(label, sizeof label, "final");
  } else {
    std::snprintf(label, sizeof label, "%d", generation);
  }
  // Slot 0 is taken as best without a search, so the population must be non-empty and already
  // ordered best first.
  const alignment& a = *p.members[0];
  print_entry(stdout, label, a, p.elapsed_time);
  output_file out;
  output_open_or_quit(out, "population_save_best_stats", path, mode);
  print_entry(out.get(), label, a, p.elapsed_time);
  // A statistics file that could not be written in full is never reported
  // as saved.
  output_finish_or_quit(out, "population_save_best_stats", path);
}

}  // namespace kx
