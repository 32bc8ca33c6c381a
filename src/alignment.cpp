// Alignments, alignment files, the composite graph, conserved duration,
// scoring and the conserved-subgraph output.
#include "alignment.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>

#include "carrier.h"
#include "korvex.h"
#include "utils.h"

namespace {

/// Stops the process the way a failed assertion does, in every build type:
/// the composite's consistency checks guard memory safety, so they must not
/// vanish under NDEBUG.
[[noreturn]] void check_failed(const char* condition, const char* file, unsigned line,
                               const char* function) {
  std::fflush(stdout);
  std::fprintf(stderr, "%s:%u: %s: Assertion `%s' failed.\n", file, line, function, condition);
  std::abort();
}

}  // namespace

/// Checks `cond`; on failure reports `text` as the failed condition.
#define KX_CHECK_AS(cond, text) \
  ((cond) ? static_cast<void>(0) : check_failed(text, __FILE__, __LINE__, __func__))
#define KX_CHECK(cond) KX_CHECK_AS(cond, #cond)

namespace {

const char* name_of(const graph& g, int32_t v) {
  return g.vertices_by_number[static_cast<size_t>(v)]->name.c_str();
}

/// Calls f(row, column, event list) for every stored entry of g's adjacency,
/// rows in increasing order and each row in storage order.
template <class F>
void for_each_entry(const graph& g, F&& f) {
  const spmat& A = g.adjacency;
  for (int32_t i = 0; i < A.rows; ++i) {
    const int32_t first = A.row_start[static_cast<size_t>(i)];
    const int32_t last = first + A.row_length[static_cast<size_t>(i)];
    for (int32_t p = first; p < last; ++p) {
      f(i, A.col_index[static_cast<size_t>(p)], A.values[static_cast<size_t>(p)]);
    }
  }
}

list_duration alone(const dymatelt& e) {
  list_duration d;
  conserved_duration(e.len, e.start.data(), e.end.data(), 0, nullptr, nullptr, &d.overlap,
                     &d.exclusive);
  return d;
}

void write_pairs(const alignment& a, std::FILE* f) {
  const graph& domain = *a.domain;
  const graph& range = *a.range;
  for (int32_t i = 0; i < domain.vertex_count; ++i) {
    const char* d = name_of(domain, i);
    const char* r = name_of(range, evaluate(*a.perm, i));
    if (a.swapped) {
      std::fprintf(f, "%s %s\n", r, d);
    } else {
      std::fprintf(f, "%s %s\n", d, r);
    }
  }
}

/// Opens a writer's file, creating or truncating it; a file that cannot be
/// opened ends the run with the writer's own message on standard output.
std::FILE* open_written(const char* writer, const char* path) {
  std::FILE* f = std::fopen(path, "w");
  if (f == nullptr) {
    std::printf("%s: Couldn't open file: %s\n", writer, path);
    kx_quit(1);
  }
  return f;
}

/// Closes a writer's file; a failed write or close is fatal, so that a
/// truncated file is never reported as saved.
void close_written(std::FILE* f, const char* writer, const char* path) {
  const bool failed = std::ferror(f) != 0;
  if (std::fclose(f) != 0 || failed) {
    std::printf("%s: Couldn't write file: %s\n", writer, path);
    kx_quit(1);
  }
}

/// Next whitespace-separated token of any length (white space as isspace
/// has it in the default locale). False when none is left.
bool read_token(std::FILE* f, std::string& token) {
  token.clear();
  int ch = std::getc(f);
  while (ch != EOF && std::isspace(ch)) ch = std::getc(f);
  if (ch == EOF) return false;
  kx_try_alloc("Error allocating alignment file token. Not enough memory?", [&] {
    while (ch != EOF && !std::isspace(ch)) {
      token.push_back(static_cast<char>(ch));
      ch = std::getc(f);
    }
  });
  return true;
}

/// Vertex number of a token, or -1. A token with a NUL byte names no vertex
/// (vertex names never contain one).
int32_t find_token(const graph& g, const std::string& token) {
  if (token.find('\0') != std::string::npos) return -1;
  return graph_find_vertex_number(g, token.c_str());
}

/// Running totals of the counting step.
struct tally {
  int32_t conserved = 0;
  int32_t composite = 0;
  float conserved_time = 0.0f;
  float nonconserved_time = 0.0f;
};

/// Builds the composite of `a` in `s`: the range half comes ready placed
/// from compute_aux_space_malloc, the domain entries are bucketed by row
/// (stable, in domain order) and merged row by row exactly as a stable
/// placement of all entries followed by an in-place merge would leave them.
/// With Count, every row is counted as soon as it is final, while it is
/// still in cache; the visiting order of entries, and so every float sum, is
/// the row-major order of the finished composite.
template <bool Count>
void build_composite(const alignment& a, compute_aux_space& s, tally& t) {
  const graph& range = *a.range;
  const int32_t n = range.vertex_count;
  const int32_t er = s.range_entry_count;
  const int32_t ed = s.domain_entry_count;
  const int32_t nd = s.domain_vertex_count;
  KX_CHECK(a.domain->vertex_count == nd && a.domain->edge_count == ed && range.edge_count == er &&
           static_cast<int32_t>(s.coverage.size()) == n && a.perm->degree == n);

  const int32_t* perm = a.perm->values.data();
  int32_t* coverage = s.coverage.data();
  int32_t* col_position = s.col_position.data();
  int32_t* row_end = s.domain_row_end.data();
  int32_t* lo_vertex = s.lo_vertex.data() + er;
  int32_t* hi_vertex = s.hi_vertex.data() + er;
  const composite_plan& plan = *s.plan;
  KX_CHECK(plan.domain == a.domain && plan.range == a.range);
  const int32_t* du = plan.domain_u.data();
  const int32_t* dv = plan.domain_v.data();

  for (int32_t v = 0; v < n; ++v) {
    coverage[v] = 1;
    col_position[v] = -1;
    row_end[v] = 0;
  }
  for (int32_t i = 0; i < nd; ++i) {
    const int32_t v = perm[i];
    KX_CHECK(0 <= v && v < n);
    coverage[v] += 1;
  }
  for (int32_t k = 0; k < ed; ++k) {
    const int32_t x = perm[du[k]];
    const int32_t y = perm[dv[k]];
    KX_CHECK(0 <= x && x < n && 0 <= y && y < n);
    const int32_t hi = std::max(x, y);
    lo_vertex[k] = std::min(x, y);
    hi_vertex[k] = hi;
    row_end[hi] += 1;
  }
  int32_t sum = 0;
  for (int32_t r = 0; r < n; ++r) {
    const int32_t c = row_end[r];
    row_end[r] = sum;
    sum += c;
  }
  int32_t* sorted = s.domain_sorted.data();
  int32_t* sorted_col = s.domain_sorted_col.data();
  for (int32_t k = 0; k < ed; ++k) {
    const int32_t q = row_end[hi_vertex[k]]++;
    sorted[q] = k;
    sorted_col[q] = lo_vertex[k];
  }
  // row_end[r] is now the end of row r's domain bucket.

  const int32_t* range_row_start = plan.range_row_start.data();
  const int32_t* range_col = plan.range_col.data();
  const compmatelt* range_placed = plan.range_placed.data();
  const list_duration* range_alone = plan.range_alone.data();
  const compmatelt* domain_entries = plan.domain_entries.data();
  const list_duration* domain_alone = plan.domain_alone.data();
  compmatelt* spA = s.spA.data();
  int32_t* col_index = s.col_index.data();
  list_duration* entry_alone = s.entry_alone.data();
  int32_t* row_start = s.row_start.data();
  int32_t* row_length = s.row_length.data();

  int32_t out = 0;
  int32_t q = 0;
  for (int32_t r = 0; r < n; ++r) {
    const int32_t begin = out;
    for (int32_t p = range_row_start[r]; p < range_row_start[r + 1]; ++p) {
      const int32_t c = range_col[p];
      spA[out] = range_placed[p];
      col_index[out] = c;
      entry_alone[out] = range_alone[p];
      col_position[c] = out;
      ++out;
    }
    for (; q < row_end[r]; ++q) {
      const int32_t k = sorted[q];
      const int32_t c = sorted_col[q];
      const int32_t p = col_position[c];
      const compmatelt& in = domain_entries[k];
      if (p < begin) {
        spA[out] = in;
        col_index[out] = c;
        entry_alone[out] = domain_alone[k];
        col_position[c] = out;
        ++out;
      } else {
        compmatelt& into = spA[p];
        if (into.lr == 0) {
          KX_CHECK_AS(in.lr == 1, "spA[k].lr==1");
          into.right_len = in.right_len;
          into.right_start = in.right_start;
          into.right_end = in.right_end;
        } else {
          KX_CHECK_AS(in.lr == 0, "spA[k].lr==0");
          into.left_len = in.left_len;
          into.left_start = in.left_start;
          into.left_end = in.left_end;
        }
        into.count += in.count;
      }
    }
    row_start[r] = begin;
    row_length[r] = out - begin;

    if constexpr (Count) {
      const int32_t cover_r = coverage[r];
      if (cover_r > 1) {
        for (int32_t j = begin; j < out; ++j) {
          const compmatelt& e = spA[j];
          if (std::min(cover_r, coverage[col_index[j]]) > 1 && e.count > 0) {
            float overlap;
            float exclusive;
            if (e.count != 1) {
              conserved_duration(e.left_len, e.left_start, e.left_end, e.right_len, e.right_start,
                                 e.right_end, &overlap, &exclusive);
              t.conserved += 1;
            } else {
              overlap = entry_alone[j].overlap;
              exclusive = entry_alone[j].exclusive;
            }
            t.composite += 1;
            t.conserved_time += overlap;
            t.nonconserved_time += exclusive;
          }
        }
      }
    }
  }
  row_start[n] = out;
}

}  // namespace

// --- alignment record --------------------------------------------------------

std::unique_ptr<alignment> alignment_calloc(const graph& domain, const graph& range) {
  if (domain.vertex_count > range.vertex_count) {
    std::printf("alignment_malloc: Size of domain is larger than size of range\n");
    return nullptr;
  }
  auto a = kx_try_alloc("Error allocating alignment. Not enough memory?",
                        [] { return std::make_unique<alignment>(); });
  a->domain = &domain;
  a->range = &range;
  a->perm = permutation_calloc(range.vertex_count);
  return a;
}

void alignment_delete(std::unique_ptr<alignment> a) {
  if (!a) return;
  permutation_delete(std::move(a->perm));
  a.reset();
}

void alignment_randomize(alignment& a) { permutation_randomize(*a.perm); }

void alignment_tensor(alignment& child, const alignment& first, const alignment& second,
                      tensor_aux_space& space) {
  tensor(*child.perm, *first.perm, *second.perm, space);
}

int alignment_compare(const alignment& a, const alignment& b, const carrier* /*c*/) {
  const float difference = b.score - a.score;
  return (difference > 0.0f) - (difference < 0.0f);
}

void alignment_print(const alignment& a) { write_pairs(a, stdout); }

// --- alignment files -----------------------------------------------------------

void alignment_write(const alignment& a, const char* path) {
  if (path == nullptr) {
    write_pairs(a, stdout);
    return;
  }
  std::FILE* f = open_written("alignment_write", path);
  write_pairs(a, f);
  close_written(f, "alignment_write", path);
}

int alignment_read(alignment& a, const char* path, int32_t swapped) {
  a.swapped = swapped;
  std::FILE* f = std::fopen(path, "r");
  if (f == nullptr) {
    kx_error("Couldn't open alignment file: %s", path);
    kx_quit(1);
  }
  kx_file guard(f);  // closes the stream on a fatal error too
  const graph& domain = *a.domain;
  const graph& range = *a.range;
  const int32_t n = range.vertex_count;
  const int32_t nd = domain.vertex_count;
  std::vector<int32_t>& values = a.perm->values;
  std::fill(values.begin(), values.end(), -1);
  // marks[r] != 0 once range vertex r has been named; kept through the read
  // so that a range vertex named twice is caught on the spot.
  std::vector<int32_t> marks = kx_try_alloc("Error allocating vertex map. Not enough memory?", [&] {
    return std::vector<int32_t>(static_cast<size_t>(n), 0);
  });

  std::string first;
  std::string second;
  for (int32_t pair = 0; pair < nd; ++pair) {
    if (!read_token(f, first) || !read_token(f, second)) {
      // A stream that fails (a directory, an I/O error) is not a short file.
      if (std::ferror(f)) {
        kx_error("Error reading alignment file: %s", path);
      } else {
        kx_error("Error in alignment file: %s. Maybe there are not enough aligned pairs.", path);
      }
      kx_quit(1);
    }
    const std::string& domain_token = swapped ? second : first;
    const std::string& range_token = swapped ? first : second;
    const int32_t d = find_token(domain, domain_token);
    const int32_t r = find_token(range, range_token);
    if (d == -1 || r == -1) {
      kx_error("Error in alignment file: %s. Unknown vertex names: %s or %s.", path,
               domain_token.c_str(), range_token.c_str());
      kx_quit(1);
    }
    // Both checks keep perm a permutation, which the composite relies on.
    if (values[static_cast<size_t>(d)] != -1) {
      kx_error(
          "Error in alignment file: %s. Vertex %s of the %s network is aligned more than once.",
          path, domain_token.c_str(), swapped ? "-H" : "-G");
      kx_quit(1);
    }
    if (marks[static_cast<size_t>(r)] != 0) {
      kx_error(
          "Error in alignment file: %s. Vertex %s of the %s network is aligned more than once.",
          path, range_token.c_str(), swapped ? "-G" : "-H");
      kx_quit(1);
    }
    values[static_cast<size_t>(d)] = r;
    marks[static_cast<size_t>(r)] = 1;
  }
  guard.reset();

  // Complete the unmapped tail: the unnamed range vertices, in increasing
  // order, compacted into the front of marks, then placed in a random order.
  int32_t unmarked = 0;
  for (int32_t v = 0; v < n; ++v) {
    if (marks[static_cast<size_t>(v)] == 0) marks[static_cast<size_t>(unmarked++)] = v;
  }
  const int32_t m = n - nd;
  KX_CHECK(unmarked == m);
  std::unique_ptr<permutation> order = permutation_calloc(m);
  knuth_shuffle(*order);
  for (int32_t k = 0; k < m; ++k) {
    values[static_cast<size_t>(nd + k)] =
        marks[static_cast<size_t>(order->values[static_cast<size_t>(k)])];
  }
  permutation_delete(std::move(order));

  std::printf("Alignment %s read.\n", path);
  return 0;
}

void alignment_graph_write(const alignment& a, const char* path) {
  std::FILE* f = open_written("alignment_graph_write", path);
  // "dom_" always names the alignment's domain network and "ran_" its range,
  // whichever of them was given with -G; edge lines name the row vertex
  // (the smaller number) first.
  const graph& domain = *a.domain;
  const graph& range = *a.range;
  for_each_entry(domain, [&](int32_t u, int32_t v, const dymatelt&) {
    std::fprintf(f, "dom_%s i dom_%s\n", name_of(domain, u), name_of(domain, v));
  });
  for_each_entry(range, [&](int32_t u, int32_t v, const dymatelt&) {
    std::fprintf(f, "ran_%s i ran_%s\n", name_of(range, u), name_of(range, v));
  });
  for (int32_t i = 0; i < domain.vertex_count; ++i) {
    std::fprintf(f, "dom_%s a ran_%s\n", name_of(domain, i), name_of(range, evaluate(*a.perm, i)));
  }
  close_written(f, "alignment_graph_write", path);
}

// --- composite graph -----------------------------------------------------------

namespace {

/// Prepares what every composite between `domain` and `range` shares, from
/// the unsorted entries and the fixed range endpoints already in `s`.
std::shared_ptr<const composite_plan> make_plan(const graph& domain, const graph& range,
                                                const compute_aux_space& s) {
  const int32_t n = range.vertex_count;
  const int32_t er = range.edge_count;
  const int32_t ed = domain.edge_count;
  const auto N = static_cast<size_t>(n);
  auto plan = std::make_shared<composite_plan>();
  plan->domain = &domain;
  plan->range = &range;

  plan->domain_u.assign(static_cast<size_t>(ed), 0);
  plan->domain_v.assign(static_cast<size_t>(ed), 0);
  plan->domain_alone.assign(static_cast<size_t>(ed), list_duration{});
  plan->domain_entries.assign(s.entries.begin() + er, s.entries.end());
  int32_t kd = 0;
  for_each_entry(domain, [&](int32_t i, int32_t c, const dymatelt& e) {
    KX_CHECK(kd < ed);
    KX_CHECK(0 <= i && i < domain.vertex_count && 0 <= c && c < domain.vertex_count);
    plan->domain_u[static_cast<size_t>(kd)] = i;
    plan->domain_v[static_cast<size_t>(kd)] = c;
    plan->domain_alone[static_cast<size_t>(kd)] = alone(e);
    ++kd;
  });
  KX_CHECK(kd == ed);

  // The range half of every composite: a stable counting sort of the range
  // entries by their larger endpoint. Range rows are visited in increasing
  // order, so each composite row gets its range entries in increasing
  // column order.
  plan->range_row_start.assign(N + 1, 0);
  for (int32_t j = 0; j < er; ++j) {
    const int32_t hi = s.hi_vertex[static_cast<size_t>(j)];
    KX_CHECK(0 <= s.lo_vertex[static_cast<size_t>(j)] && hi < n);
    plan->range_row_start[static_cast<size_t>(hi) + 1] += 1;
  }
  for (size_t r = 0; r < N; ++r) plan->range_row_start[r + 1] += plan->range_row_start[r];
  plan->range_col.assign(static_cast<size_t>(er), 0);
  plan->range_placed.assign(static_cast<size_t>(er), compmatelt{});
  plan->range_alone.assign(static_cast<size_t>(er), list_duration{});
  std::vector<int32_t> fill(plan->range_row_start.begin(), plan->range_row_start.end() - 1);
  int32_t j = 0;
  for_each_entry(range, [&](int32_t, int32_t, const dymatelt& e) {
    const int32_t hi = s.hi_vertex[static_cast<size_t>(j)];
    const auto p = static_cast<size_t>(fill[static_cast<size_t>(hi)]++);
    plan->range_col[p] = s.lo_vertex[static_cast<size_t>(j)];
    plan->range_placed[p] = s.entries[static_cast<size_t>(j)];
    plan->range_alone[p] = alone(e);
    ++j;
  });
  // An adjacency that stored one pair twice would make the merge join two
  // range entries; refuse it here, once, with the merge's own check.
  std::vector<int32_t> seen(N, -1);
  for (size_t r = 0; r < N; ++r) {
    const int32_t first = plan->range_row_start[r];
    for (int32_t p = first; p < plan->range_row_start[r + 1]; ++p) {
      const int32_t c = plan->range_col[static_cast<size_t>(p)];
      KX_CHECK_AS(seen[static_cast<size_t>(c)] < first, "spA[k].lr==1");
      seen[static_cast<size_t>(c)] = p;
    }
  }
  return plan;
}

}  // namespace

std::unique_ptr<compute_aux_space> compute_aux_space_malloc(const graph& domain,
                                                            const graph& range) {
  return compute_aux_space_malloc(domain, range, nullptr);
}

std::unique_ptr<compute_aux_space> compute_aux_space_malloc(const graph& domain,
                                                            const graph& range,
                                                            const compute_aux_space* share) {
  return kx_try_alloc("Allocation error.", [&] {
    const int32_t n = range.vertex_count;
    const int32_t er = range.edge_count;
    const int32_t ed = domain.edge_count;
    const int64_t total = static_cast<int64_t>(er) + static_cast<int64_t>(ed);
    if (n < 0 || er < 0 || ed < 0 || total > std::numeric_limits<int32_t>::max()) {
      kx_error("Allocation error.");
      kx_quit(1);
    }
    const auto E = static_cast<size_t>(total);
    const auto N = static_cast<size_t>(n);
    auto s = std::make_unique<compute_aux_space>();
    s->row_start.assign(N + 1, 0);
    s->col_index.assign(E, 0);
    s->lo_vertex.assign(E, 0);
    s->hi_vertex.assign(E, 0);
    s->row_length.assign(N, 0);
    s->col_position.assign(N, -1);
    s->coverage.assign(N, 1);
    s->entries.assign(E, compmatelt{});
    s->spA.assign(E, compmatelt{});

    // The unsorted entries, as every build would set them: range entries
    // first (their endpoints fixed), then the domain entries, whose
    // endpoints each build maps anew.
    int32_t k = 0;
    int32_t longest_range = 0;
    for_each_entry(range, [&](int32_t i, int32_t c, const dymatelt& e) {
      KX_CHECK(k < er);
      s->lo_vertex[static_cast<size_t>(k)] = std::min(i, c);
      s->hi_vertex[static_cast<size_t>(k)] = std::max(i, c);
      compmatelt& x = s->entries[static_cast<size_t>(k)];
      x.lr = 0;
      x.count = 1;
      x.left_len = e.len;
      x.left_start = e.start.data();
      x.left_end = e.end.data();
      longest_range = std::max(longest_range, e.len);
      ++k;
    });
    KX_CHECK(k == er);
    int32_t longest_domain = 0;
    int32_t kd = 0;
    for_each_entry(domain, [&](int32_t, int32_t, const dymatelt& e) {
      KX_CHECK(kd < ed);
      compmatelt& x = s->entries[static_cast<size_t>(er + kd)];
      x.lr = 1;
      x.count = 1;
      x.right_len = e.len;
      x.right_start = e.start.data();
      x.right_end = e.end.data();
      longest_domain = std::max(longest_domain, e.len);
      ++kd;
    });
    KX_CHECK(kd == ed);

    if (share != nullptr && share->plan && share->plan->domain == &domain &&
        share->plan->range == &range) {
      s->plan = share->plan;
    } else {
      s->plan = make_plan(domain, range, *s);
    }

    s->domain_row_end.assign(N, 0);
    s->domain_sorted.assign(static_cast<size_t>(ed), 0);
    s->domain_sorted_col.assign(static_cast<size_t>(ed), 0);
    s->entry_alone.assign(E, list_duration{});

    const auto L = static_cast<size_t>(longest_domain) + static_cast<size_t>(longest_range);
    s->scratch_start.assign(L, 0.0f);
    s->scratch_end.assign(L, 0.0f);
    s->range_entry_count = er;
    s->domain_entry_count = ed;
    s->domain_vertex_count = domain.vertex_count;
    s->max_entries = static_cast<int32_t>(total);
    return s;
  });
}

void compute_aux_space_delete(std::unique_ptr<compute_aux_space> space) { space.reset(); }

void alignment_composite_graph(const alignment& a, compute_aux_space& space) {
  tally unused;
  build_composite<false>(a, space, unused);
}

void transfer_event_values_comp_l(const spmat& A, compmatelt* list, int32_t k, int32_t j) {
  const dymatelt& e = A.values[static_cast<size_t>(j)];
  compmatelt& x = list[k];
  x.lr = 0;
  x.left_len = e.len;
  x.left_start = e.start.data();
  x.left_end = e.end.data();
}

void transfer_event_values_comp_r(const spmat& A, compmatelt* list, int32_t k, int32_t j) {
  const dymatelt& e = A.values[static_cast<size_t>(j)];
  compmatelt& x = list[k];
  x.lr = 1;
  x.right_len = e.len;
  x.right_start = e.start.data();
  x.right_end = e.end.data();
}

// --- conserved duration ----------------------------------------------------------

namespace {

/// One step of the duration sweep: the interval s .. e, taken in start order,
/// against the pending segment b .. a (time under exactly one interval not
/// yet accounted for). Adds to the exclusive sum X and the overlap sum O,
/// each difference formed first, and moves the pending segment on.
inline void sweep_interval(float s, float e, float& b, float& a, float& X, float& O) {
  if (s >= a) {
    X += a - b;
    b = s;
    a = e;
  } else {
    X += s - b;
    if (e < a) {
      O += e - s;
      b = e;
    } else {
      O += a - s;
      b = a;
      a = e;
    }
  }
}

}  // namespace

void conserved_duration(int32_t len1, const float* starts1, const float* ends1, int32_t len2,
                        const float* starts2, const float* ends2, float* overlap,
                        float* exclusive) {
  int32_t i = 0;
  int32_t j = 0;
  float b;  // pending segment b .. a
  float a;
  if (len1 > 0 && (len2 <= 0 || !(starts2[0] < starts1[0]))) {
    b = starts1[0];
    a = ends1[0];
    i = 1;
  } else if (len2 > 0) {
    b = starts2[0];
    a = ends2[0];
    j = 1;
  } else {
    *overlap = 0.0f;
    *exclusive = 0.0f;
    return;
  }
  float X = 0.0f;
  float O = 0.0f;
  while (i < len1 || j < len2) {
    float s;
    float e;
    if (j < len2 && (i >= len1 || starts2[j] < starts1[i])) {
      s = starts2[j];
      e = ends2[j];
      ++j;
    } else {
      s = starts1[i];
      e = ends1[i];
      ++i;
    }
    sweep_interval(s, e, b, a, X, O);
  }
  *overlap = O;
  *exclusive = (a - b) + X;
}

void conserved_duration(int32_t n, const float* starts, const float* ends, float* overlap,
                        float* exclusive) {
  if (n <= 0) {
    *overlap = 0.0f;
    *exclusive = 0.0f;
    return;
  }
  if (n == 1) {
    *overlap = 0.0f;
    *exclusive = ends[0] - starts[0];
    return;
  }
  float b = starts[0];
  float a = ends[0];
  float X = 0.0f;
  float O = 0.0f;
  for (int32_t k = 1; k < n; ++k) {
    const float s = starts[k];
    const float e = ends[k];
    sweep_interval(s, e, b, a, X, O);
  }
  *overlap = O;
  *exclusive = (a - b) + X;
}

// --- scoring -----------------------------------------------------------------------

void alignment_compute(alignment& a, const carrier& c, compute_aux_space& space) {
  tally t;
  build_composite<true>(a, space, t);
  const int32_t domain_edges = a.domain->edge_count;
  a.composite_edges = t.composite;
  a.conserved_time = t.conserved_time;
  a.conserved_edges = t.conserved;
  a.nonconserved_time = t.nonconserved_time;
  a.induced_edges = t.conserved + t.composite - domain_edges;
  switch (c.measure) {
    case 0:
      a.edge_score = static_cast<float>(a.conserved_edges) / static_cast<float>(domain_edges);
      break;
    case 1:
      a.edge_score = static_cast<float>(a.conserved_edges) / static_cast<float>(a.induced_edges);
      break;
    case 2:
      a.edge_score = static_cast<float>(a.conserved_edges) / static_cast<float>(a.composite_edges);
      break;
    default:
      a.edge_score = a.conserved_time / (a.nonconserved_time + a.conserved_time);
      break;
  }
  if (c.node_data != 0) {
    a.node_score = alignment_nodescore_compute(a, c);
    const float weighted_edge = a.edge_score * c.alpha;
    const float weighted_node = (1.0f - c.alpha) * a.node_score;
    a.score = weighted_edge + weighted_node;
  } else {
    a.score = a.edge_score;
    a.node_score = 0.0f;
  }
  a.computed = 1;
}

float alignment_node_correctness(const alignment& a) {
  const graph& domain = *a.domain;
  const graph& range = *a.range;
  int32_t same = 0;
  for (int32_t i = 0; i < domain.vertex_count; ++i) {
    const vertex& d = *domain.vertices_by_number[static_cast<size_t>(i)];
    const vertex& r = *range.vertices_by_number[static_cast<size_t>(evaluate(*a.perm, i))];
    if (d.name == r.name) ++same;
  }
  return static_cast<float>(same) / static_cast<float>(domain.vertex_count);
}

float alignment_nodescore_compute(const alignment& a, const carrier& c) {
  const int32_t nd = a.domain->vertex_count;
  const auto nr = static_cast<size_t>(a.range->vertex_count);
  // A carrier without a matrix of the right size has no score to give.
  if (c.node_scores.size() < static_cast<size_t>(nd) * nr) {
    return std::numeric_limits<float>::quiet_NaN();
  }
  const float* scores = c.node_scores.data();
  const int32_t* perm = a.perm->values.data();
  float sum = 0.0f;
  for (int32_t i = 0; i < nd; ++i) {
    sum += scores[static_cast<size_t>(i) * nr + static_cast<size_t>(perm[i])];
  }
  return sum / static_cast<float>(nd);
}

void alignment_edges_preserved(const alignment& a, const compute_aux_space& space,
                               int32_t* conserved, int32_t* composite, float* conserved_time,
                               float* nonconserved_time) {
  const int32_t n = a.range->vertex_count;
  tally t;
  for (int32_t r = 0; r < n; ++r) {
    const int32_t first = space.row_start[static_cast<size_t>(r)];
    const int32_t last = first + space.row_length[static_cast<size_t>(r)];
    for (int32_t j = first; j < last; ++j) {
      const int32_t c = space.col_index[static_cast<size_t>(j)];
      const compmatelt& e = space.spA[static_cast<size_t>(j)];
      if (std::min(space.coverage[static_cast<size_t>(r)], space.coverage[static_cast<size_t>(c)]) >
              1 &&
          e.count > 0) {
        float overlap;
        float exclusive;
        conserved_duration(e.left_len, e.left_start, e.left_end, e.right_len, e.right_start,
                           e.right_end, &overlap, &exclusive);
        t.composite += 1;
        t.conserved_time += overlap;
        t.nonconserved_time += exclusive;
        if (e.count != 1) t.conserved += 1;
      }
    }
  }
  *conserved = t.conserved;
  *composite = t.composite;
  *conserved_time = t.conserved_time;
  *nonconserved_time = t.nonconserved_time;
}

// --- conserved subgraph output -------------------------------------------------------

int alignment_common_subgraph_write(const alignment& a, const char* path,
                                    compute_aux_space& space) {
  alignment_composite_graph(a, space);
  std::FILE* f = open_written("alignment_graph_write", path);
  const graph& domain = *a.domain;
  const graph& range = *a.range;
  std::unique_ptr<permutation> back = permutation_calloc(a.perm->degree);
  inverse(*back, *a.perm);
  // A node is "-G name=-H name" of one aligned pair.
  const auto node = [&](int32_t v, const char** g_name, const char** h_name) {
    const char* d = name_of(domain, evaluate(*back, v));
    const char* r = name_of(range, v);
    *g_name = a.swapped ? r : d;
    *h_name = a.swapped ? d : r;
  };
  const int32_t n = range.vertex_count;
  for (int32_t r = 0; r < n; ++r) {
    const int32_t first = space.row_start[static_cast<size_t>(r)];
    const int32_t last = first + space.row_length[static_cast<size_t>(r)];
    for (int32_t j = first; j < last; ++j) {
      const int32_t c = space.col_index[static_cast<size_t>(j)];
      if (space.spA[static_cast<size_t>(j)].count > 1 &&
          std::min(space.coverage[static_cast<size_t>(r)], space.coverage[static_cast<size_t>(c)]) >
              1) {
        const char* x;
        const char* y;
        node(r, &x, &y);
        std::fprintf(f, "%s=%s i ", x, y);
        node(c, &x, &y);
        std::fprintf(f, "%s=%s\n", x, y);
      }
    }
  }
  permutation_delete(std::move(back));
  // A write that failed on the way makes the result an error as well.
  const bool failed = std::ferror(f) != 0;
  const int closed = std::fclose(f);
  return failed && closed == 0 ? EOF : closed;
}

// --- diagnostic printing of composite entries ------------------------------------------

namespace {

void print_events(const float* start, const float* end, int32_t len, const char* format) {
  for (int32_t k = 0; k < len; ++k) {
    std::printf(format, static_cast<double>(start[k]), static_cast<double>(end[k]));
  }
}

void print_side(const compmatelt& e, const char* format) {
  if (e.lr != 0) {
    print_events(e.right_start, e.right_end, e.right_len, format);
  } else {
    print_events(e.left_start, e.left_end, e.left_len, format);
  }
}

}  // namespace

void compmatelts_print(const int32_t* first, const int32_t* second, const compmatelt* entries,
                       int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    std::printf("(%d,%d) = %c[", first[i], second[i], entries[i].lr != 0 ? 'R' : 'L');
    print_side(entries[i], "(%.3f,%.3f),");
    std::printf("]\n");
  }
}

void print_spmat_both(const int32_t* row_start, const int32_t* row_length, const int32_t* col_index,
                      const compmatelt* entries, int32_t rows) {
  for (int32_t r = 0; r < rows; ++r) {
    for (int32_t j = row_start[r]; j < row_start[r] + row_length[r]; ++j) {
      const compmatelt& e = entries[j];
      std::printf("[%d,%d] = L[", col_index[j], r);
      print_events(e.left_start, e.left_end, e.left_len, "(%.3f,%.3f)");
      std::printf("] R[");
      print_events(e.right_start, e.right_end, e.right_len, "(%.3f,%.3f)");
      std::printf("]\n");
    }
  }
}

void print_spmat_sep(const int32_t* row_start, const int32_t* row_length, const int32_t* col_index,
                     const compmatelt* entries, int32_t rows) {
  for (int32_t r = 0; r < rows; ++r) {
    for (int32_t j = row_start[r]; j < row_start[r] + row_length[r]; ++j) {
      const compmatelt& e = entries[j];
      std::printf("[%d,%d] = %c[", col_index[j], r, e.lr != 0 ? 'R' : 'L');
      print_side(e, "(%.3f,%.3f)");
      std::printf("]\n");
    }
  }
}
