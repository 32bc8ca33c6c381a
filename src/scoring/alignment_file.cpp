// Alignment files: the writer, the reader and the graph-shaped writer.
#include "scoring/alignment_file.h"

#include <cstdio>
#include <string>
#include <vector>

#include "base/errors.h"
#include "base/files.h"
#include "base/output.h"
#include "base/text.h"
#include "model/adjacency.h"

namespace kx {

namespace {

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

/// Vertex number of a token, or -1. A token with a NUL byte names no vertex
/// (vertex names never contain one).
int32_t find_token(const graph& g, const std::string& token) {
  if (token.find('\0') != std::string::npos) return -1;
  return graph_find_vertex_number(g, token.c_str());
}

constexpr const char* kTokenMessage = "Error allocating alignment file token. Not enough memory?";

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

namespace {

/// What is wrong with one aligned pair, if anything.
enum class pair_fault { none, unknown, domain_twice, range_twice };

/// Places the pair of `domain_token` and `range_token` into `values` (domain
/// vertex -> range vertex, -1 while unnamed) and `marks` (1 once a range
/// vertex is named). Both checks keep perm a permutation, which the
/// composite relies on.
pair_fault place_pair(const alignment& a, std::vector<int32_t>& values, std::vector<int32_t>& marks,
                      const std::string& domain_token, const std::string& range_token) {
  const int32_t d = find_token(*a.domain, domain_token);
  const int32_t r = find_token(*a.range, range_token);
  if (d == -1 || r == -1) return pair_fault::unknown;
  if (values[static_cast<size_t>(d)] != -1) return pair_fault::domain_twice;
  if (marks[static_cast<size_t>(r)] != 0) return pair_fault::range_twice;
  values[static_cast<size_t>(d)] = r;
  marks[static_cast<size_t>(r)] = 1;
  return pair_fault::none;
}

/// Ends the run for a faulty pair; `where` names the alignment ("alignment
/// file: PATH" or "alignment, pair K").
[[noreturn]] void report_pair(pair_fault fault, const char* where, const std::string& domain_token,
                              const std::string& range_token, int32_t swapped) {
  if (fault == pair_fault::unknown) {
    kx_error("Error in %s. Unknown vertex names: %s or %s.", where, domain_token.c_str(),
             range_token.c_str());
  } else {
    const bool domain = fault == pair_fault::domain_twice;
    kx_error("Error in %s. Vertex %s of the %s network is aligned more than once.", where,
             (domain ? domain_token : range_token).c_str(),
             (domain == (swapped != 0)) ? "-H" : "-G");
  }
  kx_quit(1);
}

/// Marks of the range vertices named so far, all 0.
std::vector<int32_t> range_marks(int32_t n) {
  return kx_try_alloc("Error allocating vertex map. Not enough memory?",
                      [&] { return std::vector<int32_t>(static_cast<size_t>(n), 0); });
}

/// The unnamed range vertices in increasing order, compacted into the front
/// of `marks`; returns how many there are.
int32_t compact_unnamed(std::vector<int32_t>& marks) {
  int32_t unmarked = 0;
  for (size_t v = 0; v < marks.size(); ++v) {
    if (marks[v] == 0) marks[static_cast<size_t>(unmarked++)] = static_cast<int32_t>(v);
  }
  return unmarked;
}

}  // namespace

int alignment_read(alignment& a, const char* path, int32_t swapped, draw_source draws) {
  a.swapped = swapped;
  a.parents = {};
  kx_file guard = kx_open(path, "r");  // closes the stream on a fatal error too
  std::FILE* const f = guard.get();
  if (f == nullptr) {
    kx_error("Couldn't open alignment file: %s", path);
    kx_quit(1);
  }
  // A directory (a blank entry of a population file names the population's
  // own directory) holds no aligned pairs.
  kx_refuse_unreadable_input(
      f, "Alignment", path,
      "Error in alignment file: %s. Maybe there are not enough aligned pairs.");
  const int32_t n = a.range->vertex_count;
  const int32_t nd = a.domain->vertex_count;
  std::vector<int32_t>& values = a.perm->values;
  std::fill(values.begin(), values.end(), -1);
  // marks[r] != 0 once range vertex r has been named; kept through the read
  // so that a range vertex named twice is caught on the spot.
  std::vector<int32_t> marks = range_marks(n);

  std::string first;
  std::string second;
  std::string where;
  for (int32_t pair = 0; pair < nd; ++pair) {
    if (!read_token(f, first, kTokenMessage) || !read_token(f, second, kTokenMessage)) {
      // A stream that fails (an I/O error) is not a short file.
      if (std::ferror(f)) {
        kx_error("Error reading alignment file: %s", path);
      } else {
        kx_error("Error in alignment file: %s. Maybe there are not enough aligned pairs.", path);
      }
      kx_quit(1);
    }
    const std::string& domain_token = swapped ? second : first;
    const std::string& range_token = swapped ? first : second;
    const pair_fault fault = place_pair(a, values, marks, domain_token, range_token);
    if (fault != pair_fault::none) {
      kx_try_alloc(kTokenMessage, [&] { format_into(where, "alignment file: %s", path); });
      report_pair(fault, where.c_str(), domain_token, range_token, swapped);
    }
  }
  guard.reset();

  // Complete the unmapped tail: the unnamed range vertices, in increasing
  // order, compacted into the front of marks, then placed in a random order.
  const int32_t unmarked = compact_unnamed(marks);
  const int32_t m = n - nd;
  KX_CHECK(unmarked == m);
  std::unique_ptr<permutation> order = permutation_calloc(m);
  knuth_shuffle(*order, draws);
  for (int32_t k = 0; k < m; ++k) {
    values[static_cast<size_t>(nd + k)] =
        marks[static_cast<size_t>(order->values[static_cast<size_t>(k)])];
  }
  permutation_delete(std::move(order));

  std::printf("Alignment %s read.\n", path);
  return 0;
}

void alignment_set_pairs(alignment& a, std::span<const std::string> first_names,
                         std::span<const std::string> second_names, int32_t swapped) {
  a.swapped = swapped;
  a.parents = {};
  const int32_t n = a.range->vertex_count;
  const int32_t nd = a.domain->vertex_count;
  const size_t count = std::min(first_names.size(), second_names.size());
  if (count != static_cast<size_t>(nd)) {
    kx_error(
        "Error in alignment: %zu pairs given for the %d vertices of the %s network; each "
        "needs exactly one.",
        count, nd, swapped ? "-H" : "-G");
    kx_quit(1);
  }
  std::vector<int32_t>& values = a.perm->values;
  std::fill(values.begin(), values.end(), -1);
  std::vector<int32_t> marks = range_marks(n);
  std::string where;
  for (size_t k = 0; k < count; ++k) {
    const std::string& domain_token = swapped ? second_names[k] : first_names[k];
    const std::string& range_token = swapped ? first_names[k] : second_names[k];
    const pair_fault fault = place_pair(a, values, marks, domain_token, range_token);
    if (fault != pair_fault::none) {
      kx_try_alloc(kTokenMessage, [&] { format_into(where, "alignment, pair %zu", k + 1); });
      report_pair(fault, where.c_str(), domain_token, range_token, swapped);
    }
  }
  const int32_t unmarked = compact_unnamed(marks);
  KX_CHECK(unmarked == n - nd);
  for (int32_t k = 0; k < unmarked; ++k) {
    values[static_cast<size_t>(nd + k)] = marks[static_cast<size_t>(k)];
  }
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
  for_each_entry(domain.adjacency, [&](int32_t u, int32_t v, const dymatelt&) {
    std::fprintf(f, "dom_%s i dom_%s\n", graph_find_vertex_name(domain, u),
                 graph_find_vertex_name(domain, v));
  });
  for_each_entry(range.adjacency, [&](int32_t u, int32_t v, const dymatelt&) {
    std::fprintf(f, "ran_%s i ran_%s\n", graph_find_vertex_name(range, u),
                 graph_find_vertex_name(range, v));
  });
  for (int32_t i = 0; i < domain.vertex_count; ++i) {
    std::fprintf(f, "dom_%s a ran_%s\n", graph_find_vertex_name(domain, i),
                 graph_find_vertex_name(range, evaluate(*a.perm, i)));
  }
  output_finish_or_quit(out, "alignment_graph_write", path);
}

}  // namespace kx
