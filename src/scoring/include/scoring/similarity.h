// The similarity store held sparse: the node similarity of every domain
// vertex with the few range vertices that have one, every other pair
// scoring 0; the one lookup that reads it, and its writer as a node
// comparison file that the readers of scoring/carrier.h read back into the
// same scores bit for bit.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "model/graph.h"

namespace kx {

/// Domain vertex u names the range vertices col[start[u] .. start[u+1]-1],
/// in increasing order and each once, with their scores in `score`.
struct similarity_rows {
  int32_t rows = 0;  ///< domain vertices
  int32_t cols = 0;  ///< range vertices
  std::vector<int64_t> start;
  std::vector<int32_t> col;
  std::vector<float> score;
};

/// The score of domain vertex u against range vertex v: the one the row
/// names, or 0. A short row (the signature similarity's) is read whole
/// without a branch per entry, a long one by binary search.
inline float similarity_at(const similarity_rows& s, int32_t u, int32_t v) {
  const int64_t first = s.start[static_cast<size_t>(u)];
  const int64_t last = s.start[static_cast<size_t>(u) + 1];
  const int32_t* const col = s.col.data();
  const float* const score = s.score.data();
  if (last - first <= 32) {
    // Columns are distinct: at most one entry matches.
    float found = 0.0f;
    for (int64_t e = first; e < last; ++e) found = col[e] == v ? score[e] : found;
    return found;
  }
  const int32_t* const at = std::lower_bound(col + first, col + last, v);
  return at != col + last && *at == v ? score[at - col] : 0.0f;
}

/// The heap bytes of similarity rows over `rows` domain vertices holding
/// `entries` pairs.
double similarity_rows_bytes(int64_t rows, int64_t entries);

/// Writes every pair of `s` with a positive score as a "name1 name2 value"
/// line, name1 a vertex of the -G network: the domain vertex, or the range
/// vertex when `swapped` (the -G network is the range). Lines come row by
/// row. The file is written whole or not at all, as every output file is
/// (base/output.h). Failure ends the run with a one-line message and
/// status 1. Returns the number of lines written.
int64_t similarity_rows_write(const char* path, const similarity_rows& s, const graph& domain,
                              const graph& range, bool swapped);

}  // namespace kx
