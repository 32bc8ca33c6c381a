// Alignment files: the writer, the reader and the graph-shaped writer.
#include "scoring/alignment_file.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "base/errors.h"
#include "base/output.h"
#include "model/adjacency.h"
#include "pair_reader.h"

namespace kx {

namespace {

// Turns alignments into text and name pairs back into alignments. The readers take pairs from a
// pair_reader, put each range vertex at its domain vertex's place in the permutation, and fill the
// places after the domain's with the range vertices that no pair named, so that the result covers
// the whole range. The writers print only the mapped front part as pairs. The swapped flag stored
// by the readers lets write_pairs put the two names of a line back in the order of the input.
void write_pairs(const alignment& a, std::FILE* f) {
  const graph& domain = *a.domain;
  const graph& range = *a.range;
  for (int32_t i = 0; i < domain.vertex_count; ++i) {
    const char* d = graph_find_vertex_name(domain, i);
    const char* r = graph_find_vertex_name(range, evaluate(*a.perm, i));
    if (a.swapped) {
      std::fprintf(f, "%s %s\n", r, d);
    } else {
      std::fprintf(f, "%s %s\n", d, r);
    }
  }
}

}  // namespace

void alignment_print(const alignment& a) { write_pairs(a, stdout); }

void alignment_write(const alignment& a, const char* path) {
  if (path == nullptr) {
    write_pairs(a, stdout);
    return;
  }
  output_file out;
  output_open_or_quit(out, "alignment_write", path, "w");
  write_pairs(a, out.get());
  output_finish_or_quit(out, "alignment_write", path);
}

int alignment_read(alignment& a, const char* path, int32_t swapped) {
  return alignment_read(a, path, swapped, draw_source{});
}

// The permutation needs one place per range vertex, and the range at least as many vertices as the
// domain, as alignment_calloc sets them up. A failure here ends the process, so a caller that gets
// a return value gets 0.
int alignment_read(alignment& a, const char* path, int32_t swapped, draw_source draws) {
  a.swapped = swapped;
  a.parents = {};
  const graph& domain = *a.domain;
  const graph& range = *a.range;
  const int32_t n = range.vertex_count;
  const int32_t nd = domain.vertex_count;
  // A directory (a blank entry of a population file names the population's
  // own directory) holds no aligned pairs.
  static constexpr pair_file_kind kAlignmentFile{
      "alignment", "Alignment",
      "Error in alignment file: %s. Maybe there are not enough aligned pairs.",
      "Error allocating vertex map. Not enough memory?"};
  pair_reader pairs(kAlignmentFile, path, domain, range, swapped);
  std::vector<int32_t>& values = a.perm->values;
  std::fill(values.begin(), values.end(), -1);
  // marks[r] != 0 once range vertex r has been named.
  std::vector<int32_t> marks = kx_try_alloc("Error allocating vertex map. Not enough memory?", [&] {
    return std::vector<int32_t>(static_cast<size_t>(n), 0);
  });
  // One pair per domain vertex is asked for, so any other result before the nd-th pair, be it the
  // end, a repeat or a name without partner, is an error.
  for (int32_t pair = 0; pair < nd; ++pair) {
    int32_t d = -1;
    int32_t r = -1;
    if (pairs.next(d, r) != pair_reader::result::pair) {
      kx_error("Error in alignment file: %s. Maybe there are not enough aligned pairs.", path);
      kx_quit(1);
    }
    values[static_cast<size_t>(d)] = r;
    marks[static_cast<size_t>(r)] = 1;
  }
  pairs.close();

  // Complete the unmapped tail: the unnamed range vertices, in increasing
  // order, compacted into the front of marks, then placed in a random order.
  int32_t unmarked = 0;
  // The list can share marks with the flags because unmarked never exceeds v, so a write lands on
  // a flag that has already been read. With n = 5 and range vertices 0 and 3 named, marks goes
  // from 1 0 0 1 0 to 1 2 4 1 0, and its first three entries are the list.
  for (int32_t v = 0; v < n; ++v) {
    if (marks[static_cast<size_t>(v)] == 0) marks[static_cast<size_t>(unmarked++)] = v;
  }
  const int32_t m = n - nd;
  // Pairs naming nd different range vertices leave n - nd unnamed; a range vertex named twice
  // would leave more than the tail can hold.
  KX_CHECK(unmarked == m);
  std::unique_ptr<permutation> order = permutation_calloc(m);
  knuth_shuffle(*order, draws);
  // The order indexes the list, not the vertices. In the example above, with nd = 2, an order of 2
  // 0 1 puts 4, 1 and 2 in places 2 to 4.
  for (int32_t k = 0; k < m; ++k) {
    values[static_cast<size_t>(nd + k)] =
        marks[static_cast<size_t>(order->values[static_cast<size_t>(k)])];
  }
  permutation_delete(std::move(order));

  std::printf("Alignment %s read.\n", path);
  return 0;
}

// Unlike alignment_read, this draws no random numbers, so the same pairs give the same tail every
// time.
void alignment_set_pairs(alignment& a, std::span<const std::string> first_names,
                         std::span<const std::string> second_names, int32_t swapped) {
  a.swapped = swapped;
  a.parents = {};
  const graph& domain = *a.domain;
  const graph& range = *a.range;
  const int32_t n = range.vertex_count;
  const int32_t nd = domain.vertex_count;
  const size_t count = std::min(first_names.size(), second_names.size());
  if (count != static_cast<size_t>(nd)) {
    // The count is measured against the domain, which is the -H network when swapped, so the
    // message has to pick the option accordingly.
    kx_error(
        "Error in alignment: %zu pairs given for the %d vertices of the %s network; each needs "
        "exactly one.",
        count, nd, swapped ? "-H" : "-G");
    kx_quit(1);
  }
  static constexpr pair_file_kind kAlignment{"alignment", "Alignment", nullptr,
                                             "Error allocating vertex map. Not enough memory?"};
  pair_reader pairs(kAlignment, first_names, second_names, domain, range, swapped);
  std::vector<int32_t>& values = a.perm->values;
  std::fill(values.begin(), values.end(), -1);
  std::vector<int32_t> marks = kx_try_alloc("Error allocating vertex map. Not enough memory?", [&] {
    return std::vector<int32_t>(static_cast<size_t>(n), 0);
  });
  int32_t d = -1;
  int32_t r = -1;
  while (pairs.next(d, r) == pair_reader::result::pair) {
    values[static_cast<size_t>(d)] = r;
    marks[static_cast<size_t>(r)] = 1;
  }
  // The unnamed range vertices fill the tail in increasing order.
  int32_t k = nd;
  for (int32_t v = 0; v < n; ++v) {
    if (marks[static_cast<size_t>(v)] == 0) values[static_cast<size_t>(k++)] = v;
  }
  KX_CHECK(k == n);
}

void alignment_graph_write(const alignment& a, const char* path) {
  output_file out;
  output_open_or_quit(out, "alignment_graph_write", path, "w");
  std::FILE* const f = out.get();
  // "dom_" always names the alignment's domain network and "ran_" its range,
  // whichever of them was given with -G; edge lines name the row vertex
  // (the smaller number) first.
  const graph& domain = *a.domain;
  const graph& range = *a.range;
  // The prefixes keep apart vertices that have the same name in both networks, since both edge
  // lists go into one file.
  for_each_entry(domain.adjacency, [&](int32_t u, int32_t v, const dymatelt&) {
    std::fprintf(f, "dom_%s i dom_%s\n", graph_find_vertex_name(domain, u),
                 graph_find_vertex_name(domain, v));
  });
  for_each_entry(range.adjacency, [&](int32_t u, int32_t v, const dymatelt&) {
    std::fprintf(f, "ran_%s i ran_%s\n", graph_find_vertex_name(range, u),
                 graph_find_vertex_name(range, v));
  });
  // These lines join the two networks. The loop stops at the domain's vertex count, so range
  // vertices in the unmapped tail get no such line, though they may appear in the edge lines
  // above.
  for (int32_t i = 0; i < domain.vertex_count; ++i) {
    std::fprintf(f, "dom_%s a ran_%s\n", graph_find_vertex_name(domain, i),
                 graph_find_vertex_name(range, evaluate(*a.perm, i)));
  }
  output_finish_or_quit(out, "alignment_graph_write", path);
}

}  // namespace kx
