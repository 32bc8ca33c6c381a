// Diagnostic printers of networks and sparse matrices.
#include "model/graph_print.h"

#include <cstdio>

#include "model/adjacency.h"

namespace kx {

namespace {

// Prints vertices, edges and contact times to standard output. The edge, event and matrix printers
// visit the adjacency through for_each_entry; the latter two share print_events, which stops at
// len rather than capacity. Its format must take exactly two doubles.
void print_events(const dymatelt& d, const char* format) {
  for (int32_t i = 0; i < d.len; ++i) {
    std::printf(format, static_cast<double>(d.start[static_cast<std::size_t>(i)]),
                static_cast<double>(d.end[static_cast<std::size_t>(i)]));
  }
}

}  // namespace

void edge_print(int32_t a, int32_t b) { std::printf("(%d, %d)\n", a, b); }

void vertex_print(const vertex* v) { std::printf("%s, %d\n", v->name.c_str(), v->number); }

void graph_print_vertices(const graph& g) {
  // Follows the order of vertices_by_name, descending by name after graph_sort_vertices; every
  // pointer must be set, since vertex_print dereferences it.
  for (const vertex* v : g.vertices_by_name) vertex_print(v);
}

void graph_print_edges(const graph& g) {
  for_each_entry(g.adjacency, [](int32_t r, int32_t c, const dymatelt&) { edge_print(r, c); });
}

void graph_print_events(const graph& g) {
  for_each_entry(g.adjacency, [](int32_t r, int32_t c, const dymatelt& d) {
    std::printf("[%d,%d] = [", r, c);
    print_events(d, "(%f,%f), ");
    std::printf("]\n");
  });
}

void print_spmat(const spmat& A) {
  std::printf("%dx%d matrix with %d entries\n", A.rows, A.cols, A.nnz);
  for_each_entry(A, [](int32_t r, int32_t c, const dymatelt& d) {
    std::printf("[%d,%d] = [", c, r);
    print_events(d, "(%f,%f)");
    std::printf("]\n");
  });
}

}  // namespace kx
