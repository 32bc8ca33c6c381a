// Network file reader: any bytes as a network file.
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"
#include "model/adjacency.h"
#include "model/graph.h"
#include "model/graph_read.h"

using namespace kx;

namespace {

// A finished graph: one entry per distinct pair, in the row of its smaller
// vertex, each list non-empty, sorted and without overlapping or touching
// intervals (checked where the times are numbers).
void check_graph(const graph& g) {
  const spmat& A = g.adjacency;
  if (A.rows != g.vertex_count || A.cols != g.vertex_count) __builtin_trap();
  if (g.edge_count != A.nnz || A.row_start[static_cast<size_t>(A.rows)] != A.nnz) __builtin_trap();
  if (!g.edges.empty()) __builtin_trap();
  for (int32_t r = 0; r < A.rows; ++r) {
    const int32_t first = A.row_start[static_cast<size_t>(r)];
    const int32_t len = A.row_length[static_cast<size_t>(r)];
    for (int32_t k = first; k < first + len; ++k) {
      const int32_t c = A.col_index[static_cast<size_t>(k)];
      if (c <= r || c >= A.cols) __builtin_trap();
      const dymatelt& d = A.values[static_cast<size_t>(k)];
      if (d.len < 1 || d.start.size() < static_cast<size_t>(d.len) ||
          d.end.size() < static_cast<size_t>(d.len)) {
        __builtin_trap();
      }
      for (int32_t i = 0; i < d.len; ++i) {
        const float s = d.start[static_cast<size_t>(i)];
        const float e = d.end[static_cast<size_t>(i)];
        if (std::isnan(s) || std::isnan(e)) continue;
        if (s > e) __builtin_trap();
        if (i + 1 < d.len) {
          const float next = d.start[static_cast<size_t>(i) + 1];
          if (!std::isnan(next) && !(e < next)) __builtin_trap();
        }
      }
    }
  }
  for (int32_t v = 0; v < g.vertex_count; ++v) {
    const vertex& x = *g.vertices_by_number[static_cast<size_t>(v)];
    if (x.number != v || graph_find_vertex_number(g, x.name.c_str()) != v) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_setup();
  const std::string path = fuzz_write("network.txt", data, size);
  fuzz_run([&] {
    std::unique_ptr<graph> g = graph_read(path.c_str());
    check_graph(*g);
    graph_delete(std::move(g));
  });
  return 0;
}
