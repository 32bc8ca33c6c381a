// Temporal networks: lookups and orders, the contact-line parser, the
// adjacency build and its merge rules, the event-list operations, the reader
// on awkward files, and the diagnostic printers.
#include "model/graph.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "model/adjacency.h"
#include "model/graph_print.h"
#include "model/graph_read.h"
#include "test_support.h"

using namespace kx;

namespace {

using events = std::vector<std::pair<float, float>>;

events events_of(const dymatelt& d) {
  events out;
  for (int32_t i = 0; i < d.len; ++i) out.emplace_back(d.start[i], d.end[i]);
  return out;
}

// Reads `contents` as a network file; the summary line goes to `summary`.
std::unique_ptr<graph> read_text(const std::string& contents, std::string* summary = nullptr,
                                 std::string* path_out = nullptr) {
  static int counter = 0;
  temp_dir dir;
  const std::string path = dir.write("net" + std::to_string(counter++) + ".txt", contents);
  decltype(graph_read(path.c_str())) g;
  const std::string out = capture_stdout([&] { g = graph_read(path.c_str()); });
  if (summary != nullptr) *summary = out;
  if (path_out != nullptr) *path_out = path;
  return g;
}

std::vector<std::string> names_by_name(const graph& g) {
  std::vector<std::string> out;
  for (const vertex* v : g.vertices_by_name) out.push_back(v->name);
  return out;
}

std::vector<std::string> names_by_number(const graph& g) {
  std::vector<std::string> out;
  for (const auto& v : g.vertices_by_number) out.push_back(v->name);
  return out;
}

// The columns of row r in stored order.
std::vector<int32_t> row_columns(const spmat& A, int32_t r) {
  std::vector<int32_t> out;
  for (int32_t k = A.row_start[r]; k < A.row_start[r] + A.row_length[r]; ++k) {
    out.push_back(A.col_index[k]);
  }
  return out;
}

// What every finished adjacency must satisfy.
void expect_well_formed(const spmat& A) {
  ASSERT_EQ(A.rows, A.cols);
  ASSERT_EQ(A.row_start.size(), static_cast<size_t>(A.rows) + 1);
  ASSERT_EQ(A.row_start[0], 0);
  for (int32_t r = 0; r < A.rows; ++r) {
    ASSERT_EQ(A.row_start[r + 1], A.row_start[r] + A.row_length[r]) << "row " << r;
    std::vector<bool> seen(static_cast<size_t>(A.cols), false);
    for (int32_t k = A.row_start[r]; k < A.row_start[r + 1]; ++k) {
      const int32_t c = A.col_index[k];
      ASSERT_GT(c, r);
      ASSERT_LT(c, A.cols);
      ASSERT_FALSE(seen[c]) << "column " << c << " twice in row " << r;
      seen[c] = true;
      const dymatelt& d = A.values[k];
      ASSERT_GE(d.len, 1);
      ASSERT_EQ(d.filled, 1);
      ASSERT_LE(d.len, d.capacity);
      ASSERT_EQ(d.start.size(), static_cast<size_t>(d.capacity));
      ASSERT_EQ(d.end.size(), static_cast<size_t>(d.capacity));
      for (int32_t i = 1; i < d.len; ++i) ASSERT_GT(d.start[i], d.end[i - 1]);
    }
  }
  ASSERT_EQ(A.row_start[A.rows], A.nnz);
}

// The build exactly as described step by step: scatter one entry per edge,
// compact each row with a marker table, merging every repeated pair's event
// into its entry with transfer_event_values, then merge_overlapping on every
// list. Slow, but each step is the plain rule.
spmat reference_build(const std::vector<edge>& edges, int32_t n) {
  const auto m = static_cast<int32_t>(edges.size());
  spmat A = spmat_malloc(n, n, m);
  A.row_start[0] = 0;
  for (int32_t u = 0; u < n; ++u) A.row_length[u] = 0;
  for (const edge& e : edges) ++A.row_length[e.u];
  for (int32_t u = 0; u < n; ++u) A.row_start[u + 1] = A.row_start[u] + A.row_length[u];
  for (int32_t u = 0; u < n; ++u) A.row_length[u] = 0;
  for (const edge& e : edges) {
    const int32_t p = A.row_start[e.u] + A.row_length[e.u]++;
    A.col_index[p] = e.v;
    A.values[p].len = 1;
    A.values[p].filled = 1;
    A.values[p].start[0] = e.t_start;
    A.values[p].end[0] = e.t_end;
  }
  if (n < 1) {
    A.row_start[n] = 0;
    A.nnz = 0;
    return A;
  }
  std::vector<int32_t> marker(n, -1);
  int32_t w = 0;
  for (int32_t u = 0; u < n; ++u) {
    const int32_t first = A.row_start[u];
    const int32_t last = first + A.row_length[u];
    int32_t j = w;
    for (int32_t k = first; k < last; ++k) {
      const int32_t c = A.col_index[k];
      const int32_t q = marker[c];
      if (q < w) {
        transfer_event_values(A.values.data(), j, 0, k, nullptr, nullptr);
        A.col_index[j] = c;
        marker[c] = j;
        ++j;
      } else {
        transfer_event_values(A.values.data(), q, A.values[q].len, k, nullptr, nullptr);
        --A.row_length[u];
      }
    }
    A.row_start[u] = w;
    w = j;
  }
  A.row_start[n] = w;
  A.nnz = w;
  for (int32_t e = 0; e < A.nnz; ++e) {
    dymatelt& d = A.values[e];
    if (d.len > 1) d.len = merge_overlapping(d.len, d.start.data(), d.end.data());
  }
  return A;
}

bool same_bits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

void expect_same_matrix(const spmat& want, const spmat& got, const std::string& what) {
  ASSERT_EQ(want.rows, got.rows) << what;
  ASSERT_EQ(want.nnz, got.nnz) << what;
  for (int32_t r = 0; r <= want.rows; ++r) ASSERT_EQ(want.row_start[r], got.row_start[r]) << what;
  for (int32_t r = 0; r < want.rows; ++r) ASSERT_EQ(want.row_length[r], got.row_length[r]) << what;
  for (int32_t k = 0; k < want.nnz; ++k) {
    ASSERT_EQ(want.col_index[k], got.col_index[k]) << what << " entry " << k;
    const dymatelt& a = want.values[k];
    const dymatelt& b = got.values[k];
    ASSERT_EQ(a.len, b.len) << what << " entry " << k;
    for (int32_t i = 0; i < a.len; ++i) {
      ASSERT_TRUE(same_bits(a.start[i], b.start[i]) && same_bits(a.end[i], b.end[i]))
          << what << " entry " << k << " event " << i << ": (" << a.start[i] << "," << a.end[i]
          << ") vs (" << b.start[i] << "," << b.end[i] << ")";
    }
  }
}

}  // namespace

// --- lookups and orders ------------------------------------------------------

TEST(GraphLookup, NamesAreNumberedByFirstAppearanceAndFoundByExactName) {
  // Lines name b, a and c in that order.
  auto g = read_text("0 1 b a\n0 1 a c\n");
  EXPECT_EQ(names_by_number(*g), (std::vector<std::string>{"b", "a", "c"}));
  EXPECT_EQ(names_by_name(*g), (std::vector<std::string>{"c", "b", "a"}));
  for (int32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(g->vertices_by_number[i]->number, i);
    EXPECT_EQ(graph_find_vertex_name(*g, i), g->vertices_by_number[i]->name);
  }
  EXPECT_EQ(graph_find_vertex_number(*g, "c"), 2);
  EXPECT_EQ(graph_find_vertex_number(*g, "b"), 0);
  EXPECT_EQ(graph_find_vertex_number(*g, "a"), 1);
  for (const char* absent : {"B", "a ", "", "d", "aa"}) {
    EXPECT_EQ(graph_find_vertex_number(*g, absent), -1) << "[" << absent << "]";
  }
}

TEST(GraphLookup, EmptyGraphFindsNothing) {
  auto g = graph_malloc();
  EXPECT_EQ(g->vertex_count, 0);
  EXPECT_EQ(graph_find_vertex_number(*g, "a"), -1);
  EXPECT_EQ(graph_find_vertex_number(*g, ""), -1);
}

TEST(GraphLookup, ByNameTableIsStrictlyDescendingByteOrderAndEveryNameIsFound) {
  // Prefixes, case, bytes above 127 and a line with two new names whose
  // first sorts after the second.
  auto g = read_text("0 1 ab a\n0 1 Z z\n0 1 \xc3\xa9 a-b\n0 1 a\xff ab\n");
  ASSERT_EQ(g->vertex_count, 7);
  EXPECT_EQ(graph_find_vertex_number(*g, "ab"), 0);
  EXPECT_EQ(graph_find_vertex_number(*g, "a"), 1);
  for (int32_t i = 1; i < g->vertex_count; ++i) {
    EXPECT_GT(
        std::strcmp(g->vertices_by_name[i - 1]->name.c_str(), g->vertices_by_name[i]->name.c_str()),
        0);
  }
  for (int32_t i = 0; i < g->vertex_count; ++i) {
    EXPECT_EQ(graph_find_vertex_number(*g, graph_find_vertex_name(*g, i)), i);
  }
  EXPECT_EQ(g->vertices_by_name.front()->name, "\xc3\xa9");  // unsigned bytes sort last
  EXPECT_EQ(g->vertices_by_name.back()->name, "Z");
}

namespace {

// The bisection of the descending by-name table, written out here: what
// the lookup by name must agree with.
int32_t bisect_by_name(const graph& g, const std::string& name) {
  int32_t lo = 0;
  int32_t hi = g.vertex_count - 1;
  while (lo <= hi) {
    const int32_t mid = lo + (hi - lo) / 2;
    const int c =
        std::strcmp(g.vertices_by_name[static_cast<size_t>(mid)]->name.c_str(), name.c_str());
    if (c == 0) return g.vertices_by_name[static_cast<size_t>(mid)]->number;
    if (c > 0) {
      lo = mid + 1;
    } else {
      hi = mid - 1;
    }
  }
  return -1;
}

}  // namespace

// The reader numbers vertices with the graph's one name index, and every
// later lookup goes through it: for graphs read from files and graphs made
// with the record operations alike, it agrees with the by-name table on
// every name, present or not.
TEST(GraphLookup, TheNameIndexAgreesWithTheByNameTable) {
  std::mt19937 rng(11);
  const auto random_name = [&] {
    std::string name;
    const int length = 1 + static_cast<int>(rng() % 4);
    for (int k = 0; k < length; ++k) name += "abAB\xe9-"[rng() % 6];
    return name;
  };
  std::string text;
  for (int line = 0; line < 3000; ++line) {
    text += "0 1 " + random_name() + " " + random_name() + "\n";
  }
  auto read = read_text(text);
  ASSERT_GT(read->vertex_count, 500);
  EXPECT_EQ(read->names.count, read->vertex_count);  // the reader's own index

  // The same vertices made with the record operations, in another order.
  auto made = graph_malloc();
  graph_vertex_malloc(*made, read->vertex_count);
  for (int32_t i = 0; i < made->vertex_count; ++i) {
    const int32_t from = made->vertex_count - 1 - i;
    auto v = vertex_malloc(graph_find_vertex_name(*read, from), i);
    made->vertices_by_name[static_cast<size_t>(i)] = v.get();
    made->vertices_by_number[static_cast<size_t>(i)] = std::move(v);
  }
  graph_sort_vertices(*made);
  EXPECT_EQ(made->names.count, made->vertex_count);

  for (const graph* g : {read.get(), made.get()}) {
    for (int32_t i = 0; i < g->vertex_count; ++i) {
      ASSERT_EQ(graph_find_vertex_number(*g, graph_find_vertex_name(*g, i)), i);
    }
    for (int k = 0; k < 20000; ++k) {
      const std::string name = random_name() + (k % 3 == 0 ? random_name() : "");
      ASSERT_EQ(graph_find_vertex_number(*g, name.c_str()), bisect_by_name(*g, name)) << name;
    }
  }
}

TEST(GraphLookup, SortVerticesRestoresDescendingOrderFromAnyOrder) {
  auto g = read_text("0 1 m q\n0 1 a z\n0 1 k b\n");
  std::mt19937 rng(3);
  for (int round = 0; round < 5; ++round) {
    std::shuffle(g->vertices_by_name.begin(), g->vertices_by_name.end(), rng);
    graph_sort_vertices(*g);
    EXPECT_EQ(names_by_name(*g), (std::vector<std::string>{"z", "q", "m", "k", "b", "a"}));
  }
}

TEST(GraphLookup, FindEdgeSearchesDescendingRowsAndIsEdgeTriesBothOrders) {
  // Self-contacts number a, b, c, d as 0..3 first; then row 0 gets the
  // partners 3, 2, 1 in that (descending) order, and row 2 gets 3.
  auto g = read_text("0 0 a a\n0 0 b b\n0 0 c c\n0 0 d d\n0 1 a d\n0 1 c a\n0 1 a b\n0 1 c d\n");
  ASSERT_EQ(row_columns(g->adjacency, 0), (std::vector<int32_t>{3, 2, 1}));
  EXPECT_EQ(graph_find_edge(*g, 0, 3), 0);
  EXPECT_EQ(graph_find_edge(*g, 0, 2), 1);
  EXPECT_EQ(graph_find_edge(*g, 0, 1), 2);
  EXPECT_EQ(graph_find_edge(*g, 0, 4), -1);
  EXPECT_EQ(graph_find_edge(*g, 1, 0), -1);  // stored in row 0 only
  EXPECT_EQ(graph_find_edge(*g, 2, 3), 3);
  EXPECT_EQ(graph_is_edge(*g, 1, 0), 1);
  EXPECT_EQ(graph_is_edge(*g, 3, 2), 1);
  EXPECT_EQ(graph_is_edge(*g, 1, 2), 0);
  EXPECT_EQ(graph_is_edge(*g, 3, 3), 0);
  EXPECT_EQ(graph_find_edge(*g, -1, 0), -1);
  EXPECT_EQ(graph_find_edge(*g, 4, 0), -1);
}

TEST(GraphLookup, EdgeCompareAndEdgeSort) {
  auto e = edge_malloc(5, 2, 1.0f, 3.0f);
  EXPECT_EQ(e->u, 5);
  EXPECT_EQ(e->v, 2);
  EXPECT_EQ(e->t_start, 1.0f);
  EXPECT_EQ(e->t_end, 3.0f);

  struct cmp_case {
    edge a, b;
    int want;
  };
  const cmp_case cases[] = {
      {{1, 2, 0, 0}, {1, 3, 0, 0}, -1},
      {{2, 0, 0, 0}, {1, 9, 0, 0}, 1},
      {{1, 3, 0, 0}, {1, 2, 0, 0}, 1},
      {{1, 2, 0, 1}, {1, 2, 5, 9}, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(edge_cmp(&c.a, &c.b), c.want);
  // Vertices compare by their names as strcmp does: on unsigned bytes.
  const auto a = vertex_malloc("ab", 0);
  const auto b = vertex_malloc("a\xe9", 1);
  EXPECT_LT(vertex_cmp(a.get(), b.get()), 0);
  EXPECT_GT(vertex_cmp(b.get(), a.get()), 0);
  EXPECT_EQ(vertex_cmp(a.get(), vertex_malloc("ab", 7).get()), 0);

  auto g = graph_malloc();
  graph_edge_malloc(*g, 6);
  EXPECT_EQ(g->edge_count, 6);
  const edge list[] = {{0, 1, 0, 0}, {2, 3, 1, 1}, {0, 1, 2, 2},
                       {2, 5, 3, 3}, {2, 3, 4, 4}, {1, 2, 5, 5}};
  for (int i = 0; i < 6; ++i) g->edges[i] = list[i];
  graph_sort_edges(*g);
  // Descending (u, v); equal ends keep their order (the time tells them apart).
  const edge want[] = {{2, 5, 3, 3}, {2, 3, 1, 1}, {2, 3, 4, 4},
                       {1, 2, 5, 5}, {0, 1, 0, 0}, {0, 1, 2, 2}};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(g->edges[i].u, want[i].u);
    EXPECT_EQ(g->edges[i].v, want[i].v);
    EXPECT_EQ(g->edges[i].t_start, want[i].t_start) << i;
  }
  graph_edge_realloc(*g, 2);
  EXPECT_EQ(g->edges.size(), 2u);
  EXPECT_EQ(g->edge_count, 6);  // the caller keeps the count
  graph_edge_delete(*g);
  EXPECT_TRUE(g->edges.empty());
}

TEST(GraphModel, AllocatorsSetTheirFields) {
  auto v = vertex_malloc("name with\tbytes", 7);
  EXPECT_EQ(v->name, "name with\tbytes");
  EXPECT_EQ(v->number, 7);

  auto g = graph_malloc();
  graph_vertex_malloc(*g, 3);
  EXPECT_EQ(g->vertex_count, 3);
  EXPECT_EQ(g->vertices_by_name.size(), 3u);
  EXPECT_EQ(g->vertices_by_number.size(), 3u);
  g->vertices_by_number[0] = vertex_malloc("x", 0);
  g->vertices_by_name[0] = g->vertices_by_number[0].get();
  graph_vertex_realloc(*g, 5);
  EXPECT_EQ(g->vertex_count, 5);
  EXPECT_EQ(g->vertices_by_number.size(), 5u);
  EXPECT_EQ(g->vertices_by_name[0]->name, "x");  // leading entries kept

  spmat A = spmat_malloc(3, 4, 2);
  EXPECT_EQ(A.rows, 3);
  EXPECT_EQ(A.cols, 4);
  EXPECT_EQ(A.nnz, 2);
  EXPECT_EQ(A.row_start.size(), 4u);
  EXPECT_EQ(A.row_length.size(), 3u);
  ASSERT_EQ(A.values.size(), 2u);
  for (const dymatelt& d : A.values) {
    EXPECT_EQ(d.len, 0);
    EXPECT_EQ(d.filled, 0);
    EXPECT_EQ(d.capacity, 4);
    EXPECT_EQ(d.start.size(), 4u);
    EXPECT_EQ(d.end.size(), 4u);
  }
  A.values[0].start[1] = 9.0f;
  A.values[0].len = 2;
  dymatelt_realloc(A.values[0], 10);
  EXPECT_EQ(A.values[0].capacity, 10);
  EXPECT_EQ(A.values[0].start.size(), 10u);
  EXPECT_EQ(A.values[0].start[1], 9.0f);
}

// Runs `f` with the address space capped at 4 GiB, so that the huge requests
// below fail at once instead of being granted and touched.
template <class F>
void with_capped_memory(F f) {
  const rlimit cap{rlim_t{4} << 30, rlim_t{4} << 30};
  setrlimit(RLIMIT_AS, &cap);
  f();
}

TEST(GraphModel, AllocationFailuresAreTheNotEnoughMemoryMessages) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's allocator aborts instead of throwing std::bad_alloc";
#endif
  using testing::ExitedWithCode;
  EXPECT_EXIT(with_capped_memory([] {
                auto g = graph_malloc();
                graph_vertex_malloc(*g, INT32_MAX);
              }),
              ExitedWithCode(1),
              "^Error allocating vertex set by name/number\\. Not enough memory\\?\n$");
  EXPECT_EXIT(with_capped_memory([] {
                auto g = graph_malloc();
                graph_edge_malloc(*g, INT32_MAX);
              }),
              ExitedWithCode(1), "^Error allocating edge set\\. Not enough memory\\?\n$");
  EXPECT_EXIT(with_capped_memory([] { edge_set_to_spmat(nullptr, INT32_MAX, 0); }),
              ExitedWithCode(1), "^Error allocating adjacency matrix\\. Not enough memory\\?\n$");
  EXPECT_EXIT(with_capped_memory([] { spmat_malloc(1, 1, 100000000); }), ExitedWithCode(1),
              "^Error allocating adjacency matrix\\. Not enough memory\\?\n$");
  EXPECT_EXIT(with_capped_memory([] {
                dymatelt d;
                dymatelt_realloc(d, INT32_MAX);
              }),
              ExitedWithCode(1), "^Error allocating vertex\\. Not enough memory\\?\n$");
}

// --- adjacency build ---------------------------------------------------------------

TEST(AdjacencyBuild, MergeRules) {
  struct merge_case {
    const char* what;
    events lines;  // intervals of one pair, in file order
    events want;
  };
  const float inf = std::numeric_limits<float>::infinity();
  const merge_case cases[] = {
      {"nested and overlapping become one", {{1, 2}, {0, 3}, {1, 4}}, {{0, 4}}},
      {"touching intervals join", {{0, 1}, {1, 2}}, {{0, 2}}},
      {"a gap keeps two events", {{0, 1}, {1.5f, 2}}, {{0, 1}, {1.5f, 2}}},
      {"a later contained interval vanishes", {{0, 10}, {2, 5}}, {{0, 10}}},
      {"out of order lines are sorted", {{5, 6}, {1, 2}, {3, 4}}, {{1, 2}, {3, 4}, {5, 6}}},
      {"zero-length contacts", {{3, 3}, {3, 3}, {1, 1}}, {{1, 1}, {3, 3}}},
      {"a zero-length contact touching an interval", {{2, 2}, {0, 2}}, {{0, 2}}},
      {"a chain of touching windows",
       {{40, 60}, {0, 20}, {20, 40}, {80, 100}},
       {{0, 60}, {80, 100}}},
      {"infinite ends", {{-inf, 0}, {5, inf}, {0, 1}, {7, 8}}, {{-inf, 1}, {5, inf}}},
      {"one contact", {{2.5f, 3.5f}}, {{2.5f, 3.5f}}},
  };
  for (const auto& c : cases) {
    std::vector<edge> edges;
    for (const auto& [s, e] : c.lines) edges.push_back(edge{0, 1, s, e});
    spmat A = edge_set_to_spmat(edges.data(), 2, static_cast<int32_t>(edges.size()));
    ASSERT_EQ(A.nnz, 1) << c.what;
    EXPECT_EQ(events_of(A.values[0]), c.want) << c.what;
    expect_well_formed(A);
  }
}

TEST(AdjacencyBuild, EmptyInputs) {
  spmat none = edge_set_to_spmat(nullptr, 0, 0);
  EXPECT_EQ(none.rows, 0);
  EXPECT_EQ(none.nnz, 0);
  ASSERT_EQ(none.row_start.size(), 1u);
  EXPECT_EQ(none.row_start[0], 0);

  spmat isolated = edge_set_to_spmat(nullptr, 4, 0);
  EXPECT_EQ(isolated.rows, 4);
  EXPECT_EQ(isolated.nnz, 0);
  for (int32_t r = 0; r <= 4; ++r) EXPECT_EQ(isolated.row_start[r], 0);
  for (int32_t r = 0; r < 4; ++r) EXPECT_EQ(isolated.row_length[r], 0);
}

TEST(AdjacencyBuild, RowsKeepFirstOccurrenceOrder) {
  // b = 0, c = 1, d = 2, e = 3.
  std::string summary;
  auto g = read_text("0 1 b c\n0 1 d e\n0 1 b e\n0 1 b d\n", &summary);
  EXPECT_EQ(row_columns(g->adjacency, 0), (std::vector<int32_t>{1, 3, 2}));
  EXPECT_EQ(row_columns(g->adjacency, 1), (std::vector<int32_t>{}));
  EXPECT_EQ(row_columns(g->adjacency, 2), (std::vector<int32_t>{3}));
  EXPECT_EQ(g->adjacency.nnz, 4);
  expect_well_formed(g->adjacency);
}

TEST(AdjacencyBuild, RepeatedPairsInEitherOrderShareOneEntry) {
  // 5 lines, 3 distinct pairs; a b and b a are the same pair.
  std::string summary;
  std::string path;
  auto g = read_text("0 1 a b\n2 3 b a\n0 1 a c\n5 6 c b\n1 2.5 c a\n", &summary, &path);
  EXPECT_EQ(summary, "Graph " + path + " read. 3 vertices, 3 edges.\n");
  EXPECT_EQ(g->edge_count, 3);
  EXPECT_EQ(g->adjacency.nnz, 3);
  EXPECT_TRUE(g->edges.empty());
  EXPECT_EQ(row_columns(g->adjacency, 0), (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(events_of(g->adjacency.values[0]), (events{{0, 1}, {2, 3}}));
  EXPECT_EQ(events_of(g->adjacency.values[1]), (events{{0, 2.5f}}));
  EXPECT_EQ(events_of(g->adjacency.values[2]), (events{{5, 6}}));
}

TEST(AdjacencyBuild, AgreesWithTheStepByStepBuildOnRandomEdgeSets) {
  // Few distinct times, so ties, touching and containment are common; also
  // signed zeros, infinities and NaN, whose placement follows the strict
  // comparisons of the pairwise merge.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const float times[] = {0.0f, -0.0f, 1.0f, 2.0f, 2.0f, 3.0f, 4.5f, 7.0f, -inf, inf, nan};
  std::mt19937 rng(11);
  for (int iteration = 0; iteration < 3000; ++iteration) {
    const auto n = static_cast<int32_t>(1 + rng() % 9);
    const auto m = static_cast<int32_t>(rng() % 50);
    const bool with_nan = iteration % 3 == 0;
    const int time_count = with_nan ? 11 : 10;
    std::vector<edge> edges;
    for (int32_t k = 0; k < m && n > 1; ++k) {
      auto a = static_cast<int32_t>(rng() % n);
      auto b = static_cast<int32_t>(rng() % n);
      if (a == b) continue;
      float s = times[rng() % time_count];
      float e = times[rng() % time_count];
      if (s > e) std::swap(s, e);
      edges.push_back(edge{std::min(a, b), std::max(a, b), s, e});
    }
    const spmat want = reference_build(edges, n);
    const spmat got = edge_set_to_spmat(edges.data(), n, static_cast<int32_t>(edges.size()));
    expect_same_matrix(want, got, "iteration " + std::to_string(iteration));
    if (!with_nan) expect_well_formed(got);
  }
}

TEST(AdjacencyBuild, OnePairWithManyContactsMatchesAPlainUnion) {
  // 50,000 windows on a 20 s grid: the merged list is the set of maximal runs
  // of covered grid cells.
  std::mt19937 rng(2);
  std::vector<edge> edges;
  std::vector<bool> covered(20000, false);
  for (int k = 0; k < 50000; ++k) {
    const int cell = static_cast<int>(rng() % 19990);
    const int cells = 1 + static_cast<int>(rng() % 3);
    for (int i = 0; i < cells; ++i) covered[cell + i] = true;
    edges.push_back(edge{0, 1, cell * 20.0f, (cell + cells) * 20.0f});
  }
  events want;
  for (int i = 0; i < 20000;) {
    if (!covered[i]) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 20000 && covered[j]) ++j;
    want.emplace_back(i * 20.0f, j * 20.0f);
    i = j;
  }
  spmat A = edge_set_to_spmat(edges.data(), 2, static_cast<int32_t>(edges.size()));
  ASSERT_EQ(A.nnz, 1);
  EXPECT_EQ(events_of(A.values[0]), want);
}

// --- event-list operations -----------------------------------------------------------

TEST(EventLists, TransferCopiesOrMergesWithTheSourceFirstOnEqualStarts) {
  spmat A = spmat_malloc(1, 1, 3);
  auto set = [&](int k, events list) {
    if (static_cast<int32_t>(list.size()) > A.values[k].capacity) {
      dymatelt_realloc(A.values[k], static_cast<int32_t>(list.size()));
    }
    A.values[k].len = static_cast<int32_t>(list.size());
    for (size_t i = 0; i < list.size(); ++i) {
      A.values[k].start[i] = list[i].first;
      A.values[k].end[i] = list[i].second;
    }
  };
  set(0, {{1, 10}, {3, 10}, {5, 10}});
  set(1, {{0, 20}, {3, 20}, {4, 20}});
  set(2, {{9, 9}});

  transfer_event_values(A.values.data(), 2, 0, 1, nullptr, nullptr);
  EXPECT_EQ(events_of(A.values[2]), (events{{0, 20}, {3, 20}, {4, 20}}));
  EXPECT_EQ(events_of(A.values[1]), (events{{0, 20}, {3, 20}, {4, 20}}));  // source unchanged

  // 3 + 3 events exceed the room of 4: it grows by the source's room.
  transfer_event_values(A.values.data(), 0, 3, 1, nullptr, nullptr);
  EXPECT_EQ(A.values[0].capacity, 8);
  EXPECT_EQ(events_of(A.values[0]), (events{{0, 20}, {1, 10}, {3, 20}, {3, 10}, {4, 20}, {5, 10}}));

  // Only the first `offset` events of the destination take part; caller
  // scratch works the same.
  set(2, {{2, 1}, {8, 1}, {99, 99}});
  std::vector<float> s(8);
  std::vector<float> e(8);
  transfer_event_values(A.values.data(), 2, 2, 1, s.data(), e.data());
  EXPECT_EQ(events_of(A.values[2]), (events{{0, 20}, {2, 1}, {3, 20}, {4, 20}, {8, 1}}));
}

TEST(EventLists, MergeSortAndOverlapHelpers) {
  const float as[] = {1, 3, 3};
  const float ae[] = {10, 11, 12};
  const float bs[] = {0, 3, 9};
  const float be[] = {20, 21, 22};
  float os[6];
  float oe[6];
  mergesorted2(as, ae, 3, bs, be, 3, os, oe);
  const float want_s[] = {0, 1, 3, 3, 3, 9};
  const float want_e[] = {20, 10, 21, 11, 12, 22};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(os[i], want_s[i]) << i;
    EXPECT_EQ(oe[i], want_e[i]) << i;
  }

  float ss[] = {5, 2, 5, 1, 2};
  float se[] = {0, 1, 2, 3, 4};
  insertion_sort2(ss, se, 5);
  const float sorted_s[] = {1, 2, 2, 5, 5};
  const float sorted_e[] = {3, 1, 4, 0, 2};  // equal starts keep their order
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(ss[i], sorted_s[i]);
    EXPECT_EQ(se[i], sorted_e[i]);
  }

  struct overlap_case {
    events in;
    events want;
  };
  const overlap_case cases[] = {
      {{}, {}},
      {{{4, 1}}, {{4, 1}}},  // fewer than two events: untouched
      {{{0, 1}, {1, 2}, {3, 4}}, {{0, 2}, {3, 4}}},
      {{{0, 10}, {2, 5}, {10, 11}}, {{0, 11}}},
      {{{0, 1}, {1.5f, 2}}, {{0, 1}, {1.5f, 2}}},
  };
  for (const auto& c : cases) {
    std::vector<float> s;
    std::vector<float> e;
    for (const auto& [a, b] : c.in) {
      s.push_back(a);
      e.push_back(b);
    }
    const int32_t len = merge_overlapping(static_cast<int32_t>(s.size()), s.data(), e.data());
    events got;
    for (int32_t i = 0; i < len; ++i) got.emplace_back(s[i], e[i]);
    EXPECT_EQ(got, c.want);
  }
}

TEST(EventLists, TransferFromMatrixGrowsTheTarget) {
  std::vector<edge> edges;
  for (int k = 0; k < 6; ++k) edges.push_back(edge{0, 1, k * 2.0f, k * 2.0f + 1.0f});
  const spmat A = edge_set_to_spmat(edges.data(), 2, 6);
  spmat B = spmat_malloc(1, 1, 2);
  transfer_event_values_sp(A, B.values.data(), 1, 0);
  EXPECT_EQ(events_of(B.values[1]), events_of(A.values[0]));
  EXPECT_GE(B.values[1].capacity, 6);
  EXPECT_EQ(B.values[1].start.size(), static_cast<size_t>(B.values[1].capacity));
}

// --- reader on awkward files ---------------------------------------------------------

TEST(GraphRead, AwkwardFixture) {
  // Comments (with leading blanks), blank lines, CRLF, tabs, a self-contact,
  // extra tokens, a name starting with '#', exponent notation and a last line
  // without a line break.
  const std::string path = test_data("graph_read/awkward");
  decltype(graph_read(path.c_str())) g;
  EXPECT_EQ(capture_stdout([&] { g = graph_read(path.c_str()); }),
            "Graph " + path + " read. 5 vertices, 4 edges.\n");
  EXPECT_EQ(names_by_number(*g), (std::vector<std::string>{"a", "b", "c", "#a", "d"}));
  EXPECT_EQ(names_by_name(*g), (std::vector<std::string>{"d", "c", "b", "a", "#a"}));
  EXPECT_EQ(capture_stdout([&] { graph_print_events(*g); }),
            "[0,1] = [(0.000000,7.000000), ]\n"
            "[0,2] = [(10.000000,15.000000), ]\n"
            "[1,3] = [(1.000000,2.000000), ]\n"
            "[1,2] = [(4.000000,4.000000), ]\n");
  EXPECT_EQ(row_columns(g->adjacency, 4), (std::vector<int32_t>{}));  // d: self-contacts only
  expect_well_formed(g->adjacency);
}

TEST(GraphRead, EmptyAndCommentOnlyFiles) {
  for (const std::string contents : {"", "# only\n% comments\n\n   \n\t\r\n"}) {
    std::string summary;
    std::string path;
    auto g = read_text(contents, &summary, &path);
    EXPECT_EQ(summary, "Graph " + path + " read. 0 vertices, 0 edges.\n");
    EXPECT_EQ(g->vertex_count, 0);
    EXPECT_EQ(g->adjacency.nnz, 0);
    EXPECT_TRUE(g->vertices_by_name.empty());
  }
}

TEST(GraphRead, SelfContactOnlyGivesAVertexWithoutEdges) {
  std::string summary;
  std::string path;
  auto g = read_text("2 2 a a\n", &summary, &path);
  EXPECT_EQ(summary, "Graph " + path + " read. 1 vertices, 0 edges.\n");
  EXPECT_EQ(g->vertices_by_number[0]->name, "a");
  EXPECT_EQ(g->adjacency.row_length[0], 0);
}

TEST(GraphRead, LongLinesAreOneLine) {
  // Fields beyond the fourth are ignored however far they are; names have
  // no length limit.
  const std::string name(5000, 'n');
  const std::string contents = "1 2 a b" + std::string(3000, ' ') + "x y z\n" + "3 4 " + name +
                               " a" + std::string(2000, '\t') + "\n";
  auto g = read_text(contents);
  EXPECT_EQ(names_by_number(*g), (std::vector<std::string>{"a", "b", name}));
  EXPECT_EQ(g->edge_count, 2);
  EXPECT_EQ(graph_find_vertex_number(*g, name.c_str()), 2);
}

TEST(GraphRead, NulByteEndsTheLine) {
  std::string contents = "1 2 a b";
  contents += '\0';
  contents += " c d\n";
  contents += '\0';
  contents += "garbage\n";
  contents += "3 4 b c\n";
  auto g = read_text(contents);
  EXPECT_EQ(names_by_number(*g), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(g->edge_count, 2);
}

TEST(GraphRead, ManyLinesGrowTheEdgeList) {
  // 5000 lines, well past the initial room of 1024, over the 50 * 31 = 1550
  // pairs (v[i % 50], w[i % 31]); each pair recurs every 1550 lines with a
  // disjoint window.
  std::string contents;
  for (int i = 0; i < 5000; ++i) {
    contents += std::to_string(i) + " " + std::to_string(i + 1) + " v" + std::to_string(i % 50) +
                " w" + std::to_string(i % 31) + "\n";
  }
  auto g = read_text(contents);
  EXPECT_EQ(g->vertex_count, 50 + 31);
  EXPECT_EQ(g->edge_count, 1550);
  int64_t events_total = 0;
  for (int32_t k = 0; k < g->adjacency.nnz; ++k) events_total += g->adjacency.values[k].len;
  EXPECT_EQ(events_total, 5000);
  expect_well_formed(g->adjacency);
}

TEST(GraphRead, RealDataSetsMatchTheirPublishedCounts) {
  const std::string dir = temporal_data_dir();
  if (dir.empty()) GTEST_SKIP() << "real data sets not present";
  struct data_case {
    const char* file;
    int32_t vertices;
    int32_t pairs;
    int64_t merged_intervals;  // -1: not comparable, see below
  };
  // The published interval counts merge exact integer windows. Times are
  // single precision here, which is exact below 2^24 s; the two files on
  // UNIX seconds (about 1.3e9, a float step of 128 s) merge differently, so
  // only their vertex and pair counts are compared.
  const data_case cases[] = {
      {"sp_hospital_ward.txt", 75, 1139, 14037},    {"sp_hypertext2009.txt", 113, 2196, 9865},
      {"sp_primary_school.txt", 242, 8317, 77521},  {"sp_high_school_2013.txt", 327, 5818, -1},
      {"sp_sfhh_conference.txt", 403, 9565, 26040}, {"sp_infectious.txt", 10972, 44517, -1},
  };
  int read = 0;
  for (const auto& c : cases) {
    const std::string path = dir + "/" + c.file;
    if (!file_present(path)) continue;
    ++read;
    decltype(graph_read(path.c_str())) g;
    const std::string out = capture_stdout([&] { g = graph_read(path.c_str()); });
    EXPECT_EQ(out, "Graph " + path + " read. " + std::to_string(c.vertices) + " vertices, " +
                       std::to_string(c.pairs) + " edges.\n");
    int64_t intervals = 0;
    for (int32_t k = 0; k < g->adjacency.nnz; ++k) intervals += g->adjacency.values[k].len;
    if (c.merged_intervals >= 0) {
      EXPECT_EQ(intervals, c.merged_intervals) << c.file;
    }
    expect_well_formed(g->adjacency);
  }
  if (read == 0) GTEST_SKIP() << "no real data set present";
}

// --- diagnostic printers ----------------------------------------------------------------

TEST(GraphPrint, ExactText) {
  auto g = read_text("0.5 1.25 b a\n3 4 a c\n-1 0 b c\n0 1 c c\n");
  // b = 0, a = 1, c = 2.
  EXPECT_EQ(capture_stdout([&] {
              graph_print_vertices(*g);
              graph_print_edges(*g);
              graph_print_events(*g);
              print_spmat(g->adjacency);
              edge_print(-3, 12);
              vertex_print(g->vertices_by_number[1].get());
            }),
            "c, 2\nb, 0\na, 1\n"
            "(0, 1)\n(0, 2)\n(1, 2)\n"
            "[0,1] = [(0.500000,1.250000), ]\n"
            "[0,2] = [(-1.000000,0.000000), ]\n"
            "[1,2] = [(3.000000,4.000000), ]\n"
            "3x3 matrix with 3 entries\n"
            "[1,0] = [(0.500000,1.250000)]\n"
            "[2,0] = [(-1.000000,0.000000)]\n"
            "[2,1] = [(3.000000,4.000000)]\n"
            "(-3, 12)\n"
            "a, 1\n");
}

TEST(GraphPrint, SeveralEventsEmptyListsAndEmptyMatrices) {
  // Network files refuse non-finite times, so the NaN end is set afterwards.
  auto g = read_text("0 1 a b\n2 3 a b\n5 6 a b\n");
  g->adjacency.values[0].end[2] = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(capture_stdout([&] {
              graph_print_events(*g);
              print_spmat(g->adjacency);
            }),
            "[0,1] = [(0.000000,1.000000), (2.000000,3.000000), (5.000000,nan), ]\n"
            "2x2 matrix with 1 entries\n"
            "[1,0] = [(0.000000,1.000000)(2.000000,3.000000)(5.000000,nan)]\n");

  g->adjacency.values[0].len = 0;
  EXPECT_EQ(capture_stdout([&] {
              graph_print_events(*g);
              print_spmat(g->adjacency);
            }),
            "[0,1] = []\n2x2 matrix with 1 entries\n[1,0] = []\n");

  auto empty = graph_malloc();
  EXPECT_EQ(capture_stdout([&] {
              graph_print_vertices(*empty);
              graph_print_edges(*empty);
              graph_print_events(*empty);
              print_spmat(edge_set_to_spmat(nullptr, 0, 0));
            }),
            "0x0 matrix with 0 entries\n");
}

// --- the time origin of a run's two networks -------------------------------------

TEST(GraphReadPair, TimesAreMeasuredFromTheEarliestStartOfBothFiles) {
  // UNIX seconds near 1.386e9: single precision holds only multiples of 128
  // there, so read alone the 20-second contacts collapse.
  temp_dir dir;
  const std::string g =
      dir.write("g.txt", "1386000100 1386000120 a b\n1386000000 1386000020 b c\n");
  const std::string h = dir.write("h.txt", "1386000010 1386000030 x y\n");
  network_pair p;
  const std::string out = capture_stdout([&] { p = graph_read_pair(g.c_str(), h.c_str()); });
  EXPECT_EQ(out, "Graph " + g + " read. 3 vertices, 2 edges.\nGraph " + h +
                     " read. 2 vertices, 1 edges.\n");
  EXPECT_EQ(p.origin, 1386000000.0);
  const graph& first = *p.first;
  EXPECT_EQ(
      events_of(first.adjacency.values[static_cast<size_t>(graph_find_edge(
          first, graph_find_vertex_number(first, "a"), graph_find_vertex_number(first, "b")))]),
      (events{{100.0f, 120.0f}}));
  EXPECT_EQ(
      events_of(first.adjacency.values[static_cast<size_t>(graph_find_edge(
          first, graph_find_vertex_number(first, "b"), graph_find_vertex_number(first, "c")))]),
      (events{{0.0f, 20.0f}}));
  EXPECT_EQ(events_of(p.second->adjacency.values[0]), (events{{10.0f, 30.0f}}));

  // graph_read of one file keeps its times as they stand (origin 0).
  const auto alone = read_text("1386000000 1386000020 b c\n");
  EXPECT_EQ(events_of(alone->adjacency.values[0]), (events{{1386000000.0f, 1386000000.0f}}));
}

TEST(GraphReadPair, TouchingContactsMergeAfterTheShiftAsBefore) {
  // Whole-number times: the shift is exact, so the merged lists are the
  // unshifted lists less the origin.
  temp_dir dir;
  const std::string text = "40 60 a b\n20 40 a b\n70 80 a b\n5 9 b c\n";
  const std::string g = dir.write("g.txt", text);
  const std::string h = dir.write("h.txt", "7 8 x y\n");
  network_pair p;
  capture_stdout([&] { p = graph_read_pair(g.c_str(), h.c_str()); });
  EXPECT_EQ(p.origin, 5.0);
  const auto alone = read_text(text);
  ASSERT_EQ(p.first->adjacency.nnz, alone->adjacency.nnz);
  for (size_t k = 0; k < alone->adjacency.values.size(); ++k) {
    events shifted;
    for (const auto& [s, e] : events_of(alone->adjacency.values[k])) {
      shifted.emplace_back(s - 5.0f, e - 5.0f);
    }
    EXPECT_EQ(events_of(p.first->adjacency.values[k]), shifted) << k;
  }
}

namespace {

/// The contacts of a network text file as (start, end, name1, name2), read
/// with the stream of the test, not with the reader under test.
std::vector<std::tuple<double, double, std::string, std::string>> contact_rows(
    const std::string& text) {
  std::vector<std::tuple<double, double, std::string, std::string>> rows;
  std::istringstream in(text);
  double s = 0.0;
  double e = 0.0;
  std::string a;
  std::string b;
  while (in >> s >> e >> a >> b) rows.emplace_back(s, e, a, b);
  return rows;
}

void expect_same_graph(const graph& x, const graph& y) {
  ASSERT_EQ(x.vertex_count, y.vertex_count);
  for (int32_t v = 0; v < x.vertex_count; ++v) {
    EXPECT_STREQ(graph_find_vertex_name(x, v), graph_find_vertex_name(y, v));
  }
  EXPECT_EQ(x.adjacency.row_start, y.adjacency.row_start);
  EXPECT_EQ(x.adjacency.row_length, y.adjacency.row_length);
  EXPECT_EQ(x.adjacency.col_index, y.adjacency.col_index);
  ASSERT_EQ(x.adjacency.values.size(), y.adjacency.values.size());
  for (size_t k = 0; k < x.adjacency.values.size(); ++k) {
    EXPECT_EQ(events_of(x.adjacency.values[k]), events_of(y.adjacency.values[k])) << k;
  }
}

}  // namespace

// Contacts given one by one in memory (as the Python module gives them)
// finish into the graphs the file reader makes of the same lines: the same
// numbering, the same rows in first-occurrence order, the same merged
// lists at the same origin; and the networks stay usable for another pair.
TEST(GraphReadPair, NetworksGivenInMemoryFinishAsTheFilesDo) {
  temp_dir dir;
  const std::string g_text = "0 0 c c\n" + random_network_text(40, 120, 7, false) + "3 3 z z\n";
  const std::string h_text = random_network_text(35, 100, 8, false);
  const std::string g = dir.write("g.txt", g_text);
  const std::string h = dir.write("h.txt", h_text);
  network_pair files;
  capture_stdout([&] { files = graph_read_pair(g.c_str(), h.c_str()); });

  network_text mg = network_text_new("G");
  network_text mh = network_text_new("H");
  for (const auto& [s, e, a, b] : contact_rows(g_text)) network_text_add(mg, s, e, a, b);
  for (const auto& [s, e, a, b] : contact_rows(h_text)) network_text_add(mh, s, e, a, b);
  // Vertices numbered by a self-contact only are remembered where they came.
  ASSERT_EQ(mg.lone.size(), 2u);
  EXPECT_EQ(mg.lone[0].position, 0);
  EXPECT_EQ(mg.vertices[static_cast<size_t>(mg.lone[1].vertex)]->name, "z");
  EXPECT_EQ(mg.lone[1].position, static_cast<int64_t>(mg.contacts.size()));
  for (int round = 0; round < 2; ++round) {
    const network_pair memory = network_text_pair(mg, mh);
    EXPECT_EQ(memory.origin, files.origin);
    expect_same_graph(*memory.first, *files.first);
    expect_same_graph(*memory.second, *files.second);
  }
  // The same network read from its file and not yet finished is the same.
  const network_text read = network_text_read(g.c_str(), network_options{});
  EXPECT_EQ(read.contacts.size(), mg.contacts.size());
  EXPECT_EQ(read.lone.size(), mg.lone.size());
}

// Contacts that a file's line would be refused for, and names that no file
// could hold, are refused with one line naming the network and the contact.
TEST(GraphReadPair, ContactsGivenInMemoryAreCheckedAsLinesAre) {
  struct refused {
    double s, e;
    std::string a, b, message;
  };
  const std::vector<refused> cases = {
      {3, 1, "a", "b", "Network M, contact 2: t_start > t_end: 3 1 a b"},
      {0, INFINITY, "a", "b", "Network M, contact 2: times must be finite numbers: 0 inf a b"},
      {NAN, 1, "a", "b", "Network M, contact 2: times must be finite numbers: nan 1 a b"},
      {0, 1, "a b", "c",
       "Network M, contact 2: a vertex name must be a non-empty run of bytes without white space "
       "or NUL: 0 1 a b c"},
      {0, 1, "", "c",
       "Network M, contact 2: a vertex name must be a non-empty run of bytes without white space "
       "or NUL: 0 1  c"},
  };
  for (const refused& r : cases) {
    network_text m = network_text_new("M");
    network_text_add(m, 0, 1, "p", "q");
    EXPECT_EXIT(network_text_add(m, r.s, r.e, r.a, r.b), ::testing::ExitedWithCode(1),
                "^" + r.message + "\n$")
        << r.message;
  }
  network_text only_self = network_text_new("S");
  network_text_add(only_self, 0, 0, "a", "a");
  network_text other = network_text_new("T");
  network_text_add(other, 0, 1, "a", "b");
  EXPECT_EXIT(network_text_pair(other, only_self), ::testing::ExitedWithCode(1),
              "^Network S holds no contact between two vertices; there is nothing to align.\n$");
}
