// The two networks of a run.
#include "driver/networks.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>

#include "base/measure.h"

namespace kx {

namespace {

// Whether two paths name one file (same device and inode).
bool same_file(const char* a, const char* b) {
  struct stat sa {};
  struct stat sb {};
  // A path that cannot be examined counts as a different file, with no message from here.
  if (stat(a, &sa) != 0 || stat(b, &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace

// The overlap is measured against the shorter span, so a short recording inside a long one passes.
// For 0 to 100 and 80 to 1000 the overlap is 20, under half of 100, hence true; an overlap of
// exactly half gives false.
bool spans_barely_overlap(double a0, double a1, double b0, double b1) {
  const double shorter = std::min(a1 - a0, b1 - b0);
  // Negative when the spans are disjoint, which the test below also takes as barely overlapping.
  const double overlap = std::min(a1, b1) - std::max(a0, b0);
  return overlap < 0.5 * shorter;
}

// Sets only the two time shift fields of `state`; the messages go to stderr and change nothing in
// the result.
network_pair run_read_networks(const korvexparams& params, const run_extensions& ext,
                               run_state& state) {
  const char* const g = params.source_graph_file;
  const char* const h = params.target_graph_file;
  // Checked before reading: a pipe given twice is read empty the second time.
  const bool twice = same_file(g, h);
  network_pair n = graph_read_pair(g, h, ext.networks);
  state.time_shift = n.second_shift;
  state.time_shift_estimated = n.shift_estimated;
  if (n.shift_estimated) {
    // 17 significant digits identify a double exactly, so the printed offset can be given back
    // without rounding.
    std::fprintf(stderr,
                 "Clock offset: %.17g added to every time of %s (estimated from the activity of "
                 "both networks in steps of %.17g; agreement %.3f).\n",
                 n.second_shift, h, n.clock_resolution, n.clock_agreement);
  }
  // With a nonzero shift the two copies differ in their times, so the note is left out.
  if (twice && n.second_shift == 0.0) {
    std::fprintf(stderr,
                 "Note: -G and -H are the same file (%s); the alignment of a network with itself "
                 "is the identity.\n",
                 g);
  }
  const bool uses_time = params.edge_optimizing_measure == kx_ds3 ||
                         ext.write_conserved != nullptr || ext.write_pairs != nullptr;
  // A shift of 0 counts as not given, whereas --align-clocks silences the warning whatever it
  // estimated.
  const bool clocks_given = ext.networks.align_clocks || ext.networks.second.time_shift != 0.0;
  if (uses_time && !clocks_given &&
      spans_barely_overlap(n.first_earliest, n.first_latest, n.second_earliest, n.second_latest)) {
    std::fprintf(stderr,
                 "Warning: the networks' time spans barely overlap (%.17g to %.17g and %.17g to "
                 "%.17g): if their clocks differ, --align-clocks estimates the offset and "
                 "--time-shift S gives it.\n",
                 n.first_earliest, n.first_latest, n.second_earliest, n.second_latest);
  }
  return n;
}

}  // namespace kx
