// The scoring context and the readers of node comparison data files.
#include "model/carrier.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.h"
#include "base/files.h"
#include "base/text.h"
#include "base/zeroed.h"

namespace kx {

namespace {

constexpr const char* kMatrixAllocMessage = "Error allocating matrix. Not enough memory?";

/// Row-major zero matrix of rows * cols floats, sized in 64 bits so that
/// products beyond the 32-bit range work when the memory is there. The
/// carrier's own matrix is a zeroed_array, whose pages cost memory only
/// once an entry on them is written.
template <class Matrix>
Matrix zero_matrix(int64_t rows, int64_t cols) {
  if (rows < 0 || cols < 0) {
    kx_error("%s", kMatrixAllocMessage);
    kx_quit(1);
  }
  return kx_try_alloc(kMatrixAllocMessage, [&] {
    Matrix m;
    m.resize(static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols));
    return m;
  });
}

kx_file open_matrix_file(const char* file_name) {
  kx_file f = kx_open(file_name, "r");
  if (f == nullptr) {
    kx_error("Error opening matrix file: %s", file_name);
    kx_quit(1);
  }
  kx_refuse_unreadable_input(f.get(), "Matrix", file_name,
                             "Error reading matrix file: %s is a directory.");
  return f;
}

/// A name token without the line break that the name separators leave on
/// the last token of a line.
std::string_view without_line_break(const char* token) {
  std::string_view name(token);
  while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.remove_suffix(1);
  return name;
}

/// Why the names of a line of a node data file name no vertex pair, for
/// the end of the message. A name token that holds the line break shows
/// where the line ended.
std::string unknown_reason(const char* name1, const char* name2, const graph& rows,
                           const graph& cols) {
  const auto vertex = [](std::string_view name, const char* network) {
    std::string text = "vertex \"";
    text += printable_excerpt(name, 60);
    text += "\" is not in the ";
    text += network;
    return text;
  };
  const auto known = [](const graph& g, std::string_view name) {
    return graph_find_vertex_number(g, std::string(name).c_str()) >= 0;
  };
  if (name1 == nullptr || without_line_break(name1).empty()) return "the line names no vertex";
  const std::string_view bare1 = without_line_break(name1);
  if (!known(rows, bare1)) return vertex(bare1, "first network (-G)");
  if (bare1.size() != std::strlen(name1) || name2 == nullptr || without_line_break(name2).empty()) {
    return "the line names only one vertex";
  }
  const std::string_view bare2 = without_line_break(name2);
  if (!known(cols, bare2)) return vertex(bare2, "second network (-H)");
  return "the line has no score after its two vertex names";
}

/// Reads "name1 name2 value" triples, one per line, into a rows x cols
/// matrix (cols x rows when `transposed`: the entry of a line is then
/// stored at [v][u]). Names are looked up in `rows` (first) and `cols`
/// (second) either way. Each physical line is one line, whatever its
/// length; a NUL byte ends the line's text.
template <class Matrix>
Matrix read_triples(const char* file_name, const graph& rows, const graph& cols,
                    const separator_set& name_seps, const separator_set& value_seps,
                    bool transposed) {
  Matrix matrix = zero_matrix<Matrix>(rows.vertex_count, cols.vertex_count);
  kx_file guard = open_matrix_file(file_name);  // closed on a fatal error too
  std::FILE* const f = guard.get();
  const std::size_t row_length =
      static_cast<std::size_t>(transposed ? rows.vertex_count : cols.vertex_count);
  std::string line;
  // 64-bit so that a file of more than 2^31 lines cannot overflow it.
  long long line_number = 1;
  while (kx_read_line(f, line)) {
    char* pos = line.data();
    const char* const name1 = next_token(pos, name_seps);
    const char* const name2 = next_token(pos, name_seps);
    const int32_t u = name1 != nullptr ? graph_find_vertex_number(rows, name1) : -1;
    const int32_t v = name2 != nullptr ? graph_find_vertex_number(cols, name2) : -1;
    if (u < 0 || v < 0) {
      kx_error("Unknown vertex name in matrix file (line = %lld): %s: %s", line_number, file_name,
               unknown_reason(name1, name2, rows, cols).c_str());
      kx_quit(1);
    }
    const char* const value_text = next_token(pos, value_seps);
    char* end = nullptr;
    const float value = value_text != nullptr ? std::strtof(value_text, &end) : 0.0f;
    if (value_text == nullptr || end == value_text) {
      kx_error("Error in matrix file (line = %lld): %s", line_number, file_name);
      kx_quit(1);
    }
    if (value < 0.0f) {
      kx_error("Disallowed negative number in matrix file (line = %lld): %s", line_number,
               file_name);
      kx_quit(1);
    }
    const auto r = static_cast<std::size_t>(transposed ? v : u);
    const auto c = static_cast<std::size_t>(transposed ? u : v);
    matrix[r * row_length + c] = std::isnan(value) ? 0.0f : value;
    ++line_number;
  }
  // A stream that fails (an I/O error) is no short file.
  if (std::ferror(f)) {
    kx_error("Error reading matrix file: %s", file_name);
    kx_quit(1);
  }
  guard.reset();
  return matrix;
}

constexpr separator_set kEvalsNameSeps(" \t");
constexpr separator_set kEvalsValueSeps(" \t\r\n");
constexpr separator_set kCsvNameSeps(" \t\",");
constexpr separator_set kCsvValueSeps(" \t\",\r\n");

bool ends_with_csv(const char* file_name) {
  const std::size_t len = std::strlen(file_name);
  return len >= 4 && std::strcmp(file_name + len - 4, ".csv") == 0;
}

}  // namespace

std::unique_ptr<carrier> carrier_create(const graph& source, const graph& target, int32_t measure,
                                        float alpha, const char* file_name, bool transposed) {
  std::unique_ptr<carrier> c = kx_try_alloc("Error allocating auxiliary space. Not enough memory?",
                                            [] { return std::make_unique<carrier>(); });
  c->measure = measure;
  c->alpha = alpha;
  c->source_graph = &source;
  c->target_graph = &target;
  if (file_name != nullptr) {
    c->node_data = 1;
    const bool csv = ends_with_csv(file_name);
    c->node_scores = read_triples<zeroed_array<float>>(
        file_name, source, target, csv ? kCsvNameSeps : kEvalsNameSeps,
        csv ? kCsvValueSeps : kEvalsValueSeps, transposed);
  }
  return c;
}

void carrier_delete(std::unique_ptr<carrier> c) { c.reset(); }

std::vector<float> matrix_read_evals(const char* file_name, const graph& rows, const graph& cols) {
  return read_triples<std::vector<float>>(file_name, rows, cols, kEvalsNameSeps, kEvalsValueSeps,
                                          false);
}

std::vector<float> matrix_read_csv(const char* file_name, const graph& rows, const graph& cols) {
  return read_triples<std::vector<float>>(file_name, rows, cols, kCsvNameSeps, kCsvValueSeps,
                                          false);
}

std::vector<float> matrix_read(const char* file_name, int32_t rows, int32_t cols) {
  std::vector<float> matrix = zero_matrix<std::vector<float>>(rows, cols);
  const long long count = static_cast<long long>(rows) * cols;
  kx_file guard = open_matrix_file(file_name);  // closed on a fatal error too
  std::FILE* const f = guard.get();
  int header_rows = 0;
  int header_cols = 0;
  if (std::fscanf(f, " %d %d ", &header_rows, &header_cols) != 2) {
    kx_error("Error reading matrix file: %s", file_name);
    kx_quit(1);
  }
  if (header_rows != rows || header_cols != cols) {
    kx_error("Need %lld = %dx%d, not %dx%d, elements in matrix file: %s", count,
             static_cast<int>(rows), static_cast<int>(cols), header_rows, header_cols, file_name);
    kx_quit(1);
  }
  long long read = 0;
  bool too_many = false;
  for (;;) {
    float value = 0.0f;
    const int got = std::fscanf(f, " %f ", &value);
    if (got == EOF) break;
    if (got != 1) {
      kx_error("Error (i = %lld) reading matrix file: %s", read, file_name);
      kx_quit(1);
    }
    if (read >= count) {
      too_many = true;
      break;
    }
    if (value < 0.0f) {
      kx_error("Disallowed negative number in matrix file: %s", file_name);
      kx_quit(1);
    }
    matrix[static_cast<std::size_t>(read)] = std::isnan(value) ? 0.0f : value;
    ++read;
  }
  if (too_many || read != count) {
    kx_error("Need %lld = %d*%d elements in matrix file: %s", count, static_cast<int>(rows),
             static_cast<int>(cols), file_name);
    kx_quit(1);
  }
  guard.reset();
  return matrix;
}

}  // namespace kx
