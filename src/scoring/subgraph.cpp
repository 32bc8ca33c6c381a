// The conserved common subgraph writer.
#include "scoring/subgraph.h"

#include <cstdio>

#include "base/output.h"
#include "model/permutation.h"

namespace kx {

int alignment_common_subgraph_write(const alignment& a, const char* path,
                                    compute_aux_space& space) {
  output_file out;
  output_open_or_quit(out, "alignment_graph_write", path, "w");
  std::FILE* const f = out.get();
  const graph& domain = *a.domain;
  const graph& range = *a.range;
  std::unique_ptr<permutation> back = permutation_calloc(a.perm->degree);
  inverse(*back, *a.perm);
  // A node is "-G name=-H name" of one aligned pair.
  const auto node = [&](int32_t v, const char** g_name, const char** h_name) {
    const char* d = graph_find_vertex_name(domain, evaluate(*back, v));
    const char* r = graph_find_vertex_name(range, v);
    *g_name = a.swapped ? r : d;
    *h_name = a.swapped ? d : r;
  };
  for_each_conserved_edge(a, space, [&](int32_t u, int32_t v) {
    const char* x;
    const char* y;
    node(u, &x, &y);
    std::fprintf(f, "%s=%s i ", x, y);
    node(v, &x, &y);
    std::fprintf(f, "%s=%s\n", x, y);
  });
  // A write that failed on the way makes the result an error as well.
  return out.finish() ? 0 : EOF;
}

}  // namespace kx
