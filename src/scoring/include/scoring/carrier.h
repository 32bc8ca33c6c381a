// Node comparison data: the scoring context (measure, alpha and the node
// score matrix) and the readers of node comparison data files.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/zeroed.h"
#include "model/graph.h"
#include "scoring/similarity.h"

namespace kx {

/// Scoring context of a run.
struct carrier {
  int32_t measure = 3;    ///< 0 EC, 1 ICS, 2 S3, 3 DS3
  int32_t node_data = 0;  ///< 1 when a node comparison data file was given
  float alpha = 1.0f;     ///< weight of the edge score in the blended score
  /// Row-major node score matrix (empty when node_data is 0 or the scores
  /// are held sparse): rows are the domain vertices, columns the range
  /// vertices. Indexed with 64-bit sizes. Zero-filled storage whose
  /// untouched pages take no memory.
  zeroed_array<float> node_scores;
  /// The node scores held sparse instead (domain x range), when
  /// node_sparse is set: the signature similarity, or a node comparison
  /// file read sparse.
  similarity_rows node_rows;
  bool node_sparse = false;
  const graph* source_graph = nullptr;
  const graph* target_graph = nullptr;
};

/// The node score of domain vertex u against range vertex v (nr range
/// vertices), whichever way the carrier holds the scores: the one read of
/// a node score, for the scorer, the polish and the seeding.
inline float carrier_node_score(const carrier& c, int32_t u, int32_t v, size_t nr) {
  if (c.node_sparse) return similarity_at(c.node_rows, u, v);
  return c.node_scores[static_cast<size_t>(u) * nr + static_cast<size_t>(v)];
}

/// Whether the carrier holds a node score for every pair of `nd` domain
/// and `nr` range vertices (the scorer gives NaN without one).
inline bool carrier_has_node_scores(const carrier& c, int32_t nd, int32_t nr) {
  if (c.node_sparse) return c.node_rows.rows == nd && c.node_rows.cols == nr;
  return c.node_scores.size() >= static_cast<size_t>(nd) * static_cast<size_t>(nr);
}

/// How a node comparison file is held: as the dense matrix, or sparse
/// (only the pairs the file names, in memory proportional to its lines).
enum class node_form { dense, sparse };

/// A new carrier; reads the node comparison file when `file_name` is not
/// null (CSV triples when it ends in ".csv", whitespace triples otherwise).
/// The file names a `source` vertex, then a `target` vertex. The matrix is
/// source x target, or target x source when `transposed` (for a run whose
/// -H network is the domain), read straight into that layout. A large file
/// is parsed by `threads` threads (base/parallel.h), with the result of a
/// reading line by line. With node_form::sparse the scores go into
/// node_rows instead, with the same score for every pair (a pair named
/// twice keeps the later value, NaN is stored as 0, pairs no line names
/// score 0) and the same messages.
std::unique_ptr<carrier> carrier_create(const graph& source, const graph& target, int32_t measure,
                                        float alpha, const char* file_name, bool transposed = false,
                                        int32_t threads = 1, node_form form = node_form::dense);
/// A new carrier whose node scores are given in memory as triples: triple
/// k scores source_names[k] (a `source` vertex) against target_names[k] (a
/// `target` vertex) with scores[k], taken in single precision. Checked and
/// stored as a node comparison file's lines are (unknown names and negative
/// scores refused, NaN stored as 0, a pair named twice keeps the later
/// score); failures are fatal. With node_form::sparse held as node_rows,
/// with the same score for every pair.
std::unique_ptr<carrier> carrier_create(const graph& source, const graph& target, int32_t measure,
                                        float alpha, std::span<const std::string> source_names,
                                        std::span<const std::string> target_names,
                                        std::span<const double> scores, bool transposed = false,
                                        node_form form = node_form::dense);
void carrier_delete(std::unique_ptr<carrier> c);
/// The bytes a carrier for `rows` x `cols` vertices takes: the record and,
/// with a node comparison file of `file_bytes` bytes (UINT64_MAX when not
/// known), the pages of the node matrix that the file can write. The matrix
/// is zero pages until an entry is written, and every line writes one
/// entry, so no more pages are touched than the file has lines (no line is
/// shorter than 6 bytes, "a b 1" and its line break).
double carrier_bytes(const graph& rows, const graph& cols, bool node_data, uint64_t file_bytes);
/// The most bytes a node comparison file of `file_bytes` bytes takes when it
/// is read sparse for `rows` domain vertices: the pairs of its lines while
/// they are sorted into rows, beside the rows they end in.
double carrier_sparse_bytes(int64_t rows, uint64_t file_bytes);
/// Whitespace triple reader: name1 name2 score per line.
std::vector<float> matrix_read_evals(const char* file_name, const graph& rows, const graph& cols);
/// CSV triple reader: name1,name2,score per line (double quotes ignored).
std::vector<float> matrix_read_csv(const char* file_name, const graph& rows, const graph& cols);
/// Dense reader: a "rows cols" header, then rows * cols values. The
/// program does not call it.
std::vector<float> matrix_read(const char* file_name, int32_t rows, int32_t cols);

}  // namespace kx
