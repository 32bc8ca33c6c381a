// The scoring context and the readers of node comparison data files.
#include "scoring/carrier.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "base/errors.h"
#include "base/files.h"
#include "base/parallel.h"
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

/// Where the scores of a node data file go: straight into the dense
/// matrix, entry by entry.
template <class Matrix>
struct dense_sink {
  Matrix matrix;
  void store(std::size_t index, float value) { matrix[index] = value; }
};

/// The entries of a node data file in file order, for the sparse rows.
struct entry_sink {
  std::vector<uint64_t> index;
  std::vector<float> value;
  void store(std::size_t i, float v) {
    try {
      index.push_back(i);
      value.push_back(v);
    } catch (const std::bad_alloc&) {
      kx_error("%s", kMatrixAllocMessage);
      kx_quit(1);
    } catch (const std::length_error&) {
      kx_error("%s", kMatrixAllocMessage);
      kx_quit(1);
    }
  }
};

/// The sparse rows of `rows` x `cols` entries from the entries of a file
/// in file order (index = row * cols + column): a pair named twice keeps
/// the later value, pairs whose score is 0 are left out (they score 0
/// anyway). Empties `entries`.
similarity_rows sparse_rows(entry_sink& entries, int32_t rows, int32_t cols) {
  similarity_rows out;
  out.rows = rows;
  out.cols = cols;
  const size_t n = entries.index.size();
  std::vector<std::pair<int32_t, float>> bucket;  // (column, score), row by row in file order
  kx_try_alloc(kMatrixAllocMessage, [&] {
    out.start.assign(static_cast<size_t>(rows) + 1, 0);
    bucket.resize(n);
  });
  const auto row_of = [&](size_t e) { return entries.index[e] / static_cast<uint64_t>(cols); };
  for (size_t e = 0; e < n; ++e) ++out.start[row_of(e) + 1];
  for (int32_t r = 0; r < rows; ++r)
    out.start[static_cast<size_t>(r) + 1] += out.start[static_cast<size_t>(r)];
  {
    std::vector<int64_t> next;
    kx_try_alloc(kMatrixAllocMessage, [&] { next.assign(out.start.begin(), out.start.end() - 1); });
    for (size_t e = 0; e < n; ++e) {
      const uint64_t r = row_of(e);
      bucket[static_cast<size_t>(next[r]++)] = {
          static_cast<int32_t>(entries.index[e] % static_cast<uint64_t>(cols)), entries.value[e]};
    }
  }
  entries = entry_sink{};
  // Each row by column, the later of equal columns last; then the last of
  // each column is kept, in place (the rows only shrink).
  int64_t kept = 0;
  for (int32_t r = 0; r < rows; ++r) {
    const auto first = bucket.begin() + out.start[static_cast<size_t>(r)];
    const auto last = bucket.begin() + out.start[static_cast<size_t>(r) + 1];
    std::stable_sort(first, last, [](const auto& a, const auto& b) { return a.first < b.first; });
    out.start[static_cast<size_t>(r)] = kept;
    for (auto it = first; it != last; ++it) {
      if (it + 1 != last && (it + 1)->first == it->first) continue;
      if (it->second == 0.0f) continue;
      bucket[static_cast<size_t>(kept++)] = *it;
    }
  }
  out.start[static_cast<size_t>(rows)] = kept;
  kx_try_alloc(kMatrixAllocMessage, [&] {
    out.col.resize(static_cast<size_t>(kept));
    out.score.resize(static_cast<size_t>(kept));
  });
  for (int64_t e = 0; e < kept; ++e) {
    out.col[static_cast<size_t>(e)] = bucket[static_cast<size_t>(e)].first;
    out.score[static_cast<size_t>(e)] = bucket[static_cast<size_t>(e)].second;
  }
  return out;
}

kx_file open_matrix_file(const char* file_name) {
  kx_file f = kx_open_input(file_name);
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

/// How a node data file is to be read: the two networks, the separators
/// and the layout of the matrix.
struct triple_format {
  const graph& rows;
  const graph& cols;
  const separator_set& name_seps;
  const separator_set& value_seps;
  bool transposed;
  std::size_t row_length;
};

/// One line's verdict: the matrix entry and its value, or what is wrong.
enum class line_fault { none, unknown, value, negative, overflow, too_long };
struct line_verdict {
  line_fault fault = line_fault::none;
  std::size_t index = 0;
  float value = 0.0f;
  std::string reason;  ///< for line_fault::unknown; the value as written for overflow
};

/// True when `text` spells an infinity ("inf", "-Infinity"), which is a
/// score as given; any other number that converts to an infinity was too
/// large for single precision.
bool spells_infinity(const char* text) {
  if (*text == '+' || *text == '-') ++text;
  return *text == 'i' || *text == 'I';
}

/// The verdict of a triple of two known vertices u (of the rows' network)
/// and v (of the columns') and its score: a negative score is refused, NaN
/// is stored as 0.
void place_triple(int32_t u, int32_t v, float value, const triple_format& t, line_verdict& out) {
  if (value < 0.0f) {
    out.fault = line_fault::negative;
    return;
  }
  const auto r = static_cast<std::size_t>(t.transposed ? v : u);
  const auto c = static_cast<std::size_t>(t.transposed ? u : v);
  out.fault = line_fault::none;
  out.index = r * t.row_length + c;
  out.value = std::isnan(value) ? 0.0f : value;
}

/// Parses one line (the line break kept, as read; the text is changed in
/// place). A NUL byte ends the line's text.
void parse_triple(char* text, const triple_format& t, line_verdict& out) {
  char* pos = text;
  const char* const name1 = next_token(pos, t.name_seps);
  const char* const name2 = next_token(pos, t.name_seps);
  const int32_t u = name1 != nullptr ? graph_find_vertex_number(t.rows, name1) : -1;
  const int32_t v = name2 != nullptr ? graph_find_vertex_number(t.cols, name2) : -1;
  if (u < 0 || v < 0) {
    out.fault = line_fault::unknown;
    out.reason = unknown_reason(name1, name2, t.rows, t.cols);
    return;
  }
  const char* const value_text = next_token(pos, t.value_seps);
  char* end = nullptr;
  const float value = value_text != nullptr ? std::strtof(value_text, &end) : 0.0f;
  if (value_text == nullptr || end == value_text) {
    out.fault = line_fault::value;
    return;
  }
  // 1e39 would become inf without a word, and every score with it.
  if (value > 0.0f && std::isinf(value) && !spells_infinity(value_text)) {
    out.fault = line_fault::overflow;
    out.reason = printable_excerpt(
        std::string_view(value_text, static_cast<std::size_t>(end - value_text)), 60);
    return;
  }
  place_triple(u, v, value, t, out);
}

[[noreturn]] void report_line(const line_verdict& verdict, long long line_number,
                              const char* file_name) {
  switch (verdict.fault) {
    case line_fault::too_long: kx_refuse_long_line(input_place{"Matrix", file_name, line_number});
    case line_fault::overflow:
      kx_error("Matrix file: %s, line %lld: the score %s is too large for single precision.",
               file_name, line_number, verdict.reason.c_str());
      break;
    case line_fault::unknown:
      kx_error("Unknown vertex name in matrix file (line = %lld): %s: %s", line_number, file_name,
               verdict.reason.c_str());
      break;
    case line_fault::value:
      kx_error("Error in matrix file (line = %lld): %s", line_number, file_name);
      break;
    default:
      kx_error("Disallowed negative number in matrix file (line = %lld): %s", line_number,
               file_name);
      break;
  }
  kx_quit(1);
}

// Files of at least this many bytes are parsed by several threads.
constexpr std::size_t kParallelBytes = std::size_t{8} << 20;
// The file is parsed in windows of this many bytes, so that the entries
// waiting to be stored take bounded memory.
constexpr std::size_t kWindowBytes = std::size_t{64} << 20;

/// The lines of one share of a window, parsed by one thread.
struct share_result {
  std::vector<std::pair<std::size_t, float>> entries;  ///< in line order
  long long lines = 0;                                 ///< lines parsed, the faulty one included
  line_verdict fault;                                  ///< the first faulty line, if any
  bool out_of_memory = false;
};

/// Parses the lines of text[begin, end) (whole lines) into `out`.
void parse_share(const char* text, std::size_t begin, std::size_t end, const triple_format& t,
                 share_result& out) {
  try {
    std::string line;
    line_verdict verdict;
    std::size_t p = begin;
    while (p < end) {
      const void* nl = std::memchr(text + p, '\n', end - p);
      const std::size_t stop =
          nl != nullptr ? static_cast<std::size_t>(static_cast<const char*>(nl) - text) + 1 : end;
      ++out.lines;
      // The line break does not count towards the longest line.
      if (stop - p - (nl != nullptr ? 1 : 0) > kx_line_cap) {
        out.fault.fault = line_fault::too_long;
        return;
      }
      line.assign(text + p, stop - p);
      p = stop;
      parse_triple(line.data(), t, verdict);
      if (verdict.fault != line_fault::none) {
        out.fault = std::move(verdict);
        return;
      }
      out.entries.emplace_back(verdict.index, verdict.value);
    }
  } catch (const std::bad_alloc&) {
    out.out_of_memory = true;
  } catch (const std::length_error&) {
    out.out_of_memory = true;
  }
}

/// The whole of a regular file mapped for reading; unmapped when it goes.
class mapped_file {
 public:
  mapped_file(int fd, std::size_t size) : size_(size) {
    void* p = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (p != MAP_FAILED) {
      data_ = static_cast<const char*>(p);
      madvise(p, size, MADV_SEQUENTIAL);
    }
  }
  ~mapped_file() {
    if (data_ != nullptr) munmap(const_cast<char*>(data_), size_);
  }
  mapped_file(const mapped_file&) = delete;
  mapped_file& operator=(const mapped_file&) = delete;
  const char* data() const { return data_; }

 private:
  const char* data_ = nullptr;
  std::size_t size_;
};

/// Reads a large regular file on a team of `threads` hands: each window of
/// the file is cut at line breaks into one share per hand, the shares are
/// parsed as the jobs of one round, and their entries are stored in file
/// order, so that a pair named twice keeps the later value and the first
/// faulty line is the one reported, exactly as a reading line by line
/// gives. False (nothing read) when one thread is asked for, the file is
/// small, not a regular file or cannot be mapped.
template <class Sink>
bool read_triples_threaded(std::FILE* f, const char* file_name, const triple_format& t,
                           int32_t threads, Sink& sink) {
  struct stat status {};
  const int fd = fileno(f);
  if (threads < 2 || fd < 0 || fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) return false;
  const auto size = static_cast<std::size_t>(status.st_size);
  // Shares of at least 1 MiB each.
  const std::size_t shares_per_window =
      std::min<std::size_t>(static_cast<std::size_t>(threads), size / (1 << 20));
  if (size < kParallelBytes || shares_per_window < 2) return false;
  const mapped_file map(fd, size);
  const char* const text = map.data();
  if (text == nullptr) return false;

  std::vector<share_result> shares;
  std::vector<std::size_t> cut;
  kx_try_alloc(kMatrixAllocMessage, [&] {
    shares.resize(shares_per_window);
    cut.resize(shares_per_window + 1);
  });
  const std::unique_ptr<worker_team> team = kx_try_alloc(kMatrixAllocMessage, [&] {
    return std::make_unique<worker_team>(static_cast<int32_t>(shares_per_window));
  });
  long long lines_before = 0;  // lines of the windows already stored
  for (std::size_t window = 0; window < size;) {
    // The window and its shares end just after a line break (or at the
    // end of the file).
    const auto line_end = [&](std::size_t at) {
      if (at >= size) return size;
      const void* nl = std::memchr(text + at, '\n', size - at);
      return nl != nullptr ? static_cast<std::size_t>(static_cast<const char*>(nl) - text) + 1
                           : size;
    };
    const std::size_t window_end = line_end(std::min(size, window + kWindowBytes) - 1);
    const std::size_t n = shares_per_window;
    cut[0] = window;
    for (std::size_t k = 1; k < n; ++k) {
      cut[k] = std::max(cut[k - 1], line_end(window + (window_end - window) * k / n - 1));
      cut[k] = std::min(cut[k], window_end);
    }
    cut[n] = window_end;
    for (share_result& r : shares) {
      r.entries.clear();
      r.lines = 0;
      r.fault = line_verdict{};
      r.out_of_memory = false;
    }
    team->run(static_cast<int32_t>(n), [&](int32_t k, int32_t) {
      const auto K = static_cast<std::size_t>(k);
      parse_share(text, cut[K], cut[K + 1], t, shares[K]);
    });
    for (const share_result& r : shares) {
      if (r.out_of_memory) {
        kx_error("%s", kMatrixAllocMessage);
        kx_quit(1);
      }
      for (const auto& [index, value] : r.entries) sink.store(index, value);
      if (r.fault.fault != line_fault::none) {
        report_line(r.fault, lines_before + r.lines, file_name);
      }
      lines_before += r.lines;
    }
    window = window_end;
  }
  return true;
}

/// Reads "name1 name2 value" triples, one per line, into `sink` as entries
/// of a rows x cols matrix (cols x rows when `transposed`: the entry of a
/// line is then stored at [v][u]). Names are looked up in `rows` (first)
/// and `cols` (second) either way. Each physical line is one line, whatever
/// its length; a NUL byte ends the line's text. Large files are parsed by
/// `threads` threads, with the same result.
template <class Sink>
void read_triples(Sink& sink, const char* file_name, const graph& rows, const graph& cols,
                  const separator_set& name_seps, const separator_set& value_seps, bool transposed,
                  int32_t threads) {
  kx_file guard = open_matrix_file(file_name);  // closed on a fatal error too
  std::FILE* const f = guard.get();
  const triple_format t{
      rows,       cols,
      name_seps,  value_seps,
      transposed, static_cast<std::size_t>(transposed ? rows.vertex_count : cols.vertex_count)};
  if (read_triples_threaded(f, file_name, t, threads, sink)) return;
  std::string line;
  line_verdict verdict;
  // 64-bit so that a file of more than 2^31 lines cannot overflow it.
  long long line_number = 1;
  while (kx_read_line(f, line, input_place{"Matrix", file_name, line_number})) {
    parse_triple(line.data(), t, verdict);
    if (verdict.fault != line_fault::none) {
      kx_refuse_if_damaged(f, "Error reading matrix file: %s", file_name);
      report_line(verdict, line_number, file_name);
    }
    sink.store(verdict.index, verdict.value);
    ++line_number;
  }
  // A stream that fails (an I/O error) is no short file.
  if (std::ferror(f)) kx_quit_read_error(f, "Error reading matrix file: %s", file_name);
  guard.reset();
}

/// The dense matrix of a file: zero, then every line's entry.
template <class Matrix>
Matrix read_matrix(const char* file_name, const graph& rows, const graph& cols,
                   const separator_set& name_seps, const separator_set& value_seps, bool transposed,
                   int32_t threads) {
  dense_sink<Matrix> sink{zero_matrix<Matrix>(rows.vertex_count, cols.vertex_count)};
  read_triples(sink, file_name, rows, cols, name_seps, value_seps, transposed, threads);
  return std::move(sink.matrix);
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
                                        float alpha, const char* file_name, bool transposed,
                                        int32_t threads, node_form form) {
  std::unique_ptr<carrier> c = kx_try_alloc("Error allocating auxiliary space. Not enough memory?",
                                            [] { return std::make_unique<carrier>(); });
  c->measure = measure;
  c->alpha = alpha;
  c->source_graph = &source;
  c->target_graph = &target;
  if (file_name != nullptr) {
    c->node_data = 1;
    const bool csv = ends_with_csv(file_name);
    const separator_set& name_seps = csv ? kCsvNameSeps : kEvalsNameSeps;
    const separator_set& value_seps = csv ? kCsvValueSeps : kEvalsValueSeps;
    if (form == node_form::sparse) {
      entry_sink entries;
      read_triples(entries, file_name, source, target, name_seps, value_seps, transposed, threads);
      const graph& rows = transposed ? target : source;
      const graph& cols = transposed ? source : target;
      c->node_rows = sparse_rows(entries, rows.vertex_count, cols.vertex_count);
      c->node_sparse = true;
    } else {
      c->node_scores = read_matrix<zeroed_array<float>>(file_name, source, target, name_seps,
                                                        value_seps, transposed, threads);
    }
  }
  return c;
}

std::unique_ptr<carrier> carrier_create(const graph& source, const graph& target, int32_t measure,
                                        float alpha, std::span<const std::string> source_names,
                                        std::span<const std::string> target_names,
                                        std::span<const double> scores, bool transposed,
                                        node_form form) {
  std::unique_ptr<carrier> c = carrier_create(source, target, measure, alpha, nullptr);
  c->node_data = 1;
  entry_sink entries;
  dense_sink<zeroed_array<float>> dense;
  if (form == node_form::dense) {
    dense.matrix = zero_matrix<zeroed_array<float>>(source.vertex_count, target.vertex_count);
  }
  const triple_format t{
      source,
      target,
      kEvalsNameSeps,
      kEvalsValueSeps,
      transposed,
      static_cast<std::size_t>(transposed ? source.vertex_count : target.vertex_count)};
  const std::size_t count = std::min({source_names.size(), target_names.size(), scores.size()});
  line_verdict verdict;
  for (std::size_t k = 0; k < count; ++k) {
    const std::string& name1 = source_names[k];
    const std::string& name2 = target_names[k];
    // A name with a NUL byte names no vertex (vertex names never hold one).
    const bool plain =
        name1.find('\0') == std::string::npos && name2.find('\0') == std::string::npos;
    const int32_t u = plain ? graph_find_vertex_number(source, name1.c_str()) : -1;
    const int32_t v = plain ? graph_find_vertex_number(target, name2.c_str()) : -1;
    if (u < 0 || v < 0) {
      kx_error("Unknown vertex name in node similarity, triple %zu: %s", k + 1,
               unknown_reason(name1.c_str(), name2.c_str(), source, target).c_str());
      kx_quit(1);
    }
    // As in a file: a finite score that single precision cannot hold is
    // refused rather than turned into infinity.
    if (std::isfinite(scores[k]) && std::isinf(static_cast<float>(scores[k]))) {
      kx_error("Node similarity, triple %zu: the score %g is too large for single precision.",
               k + 1, scores[k]);
      kx_quit(1);
    }
    place_triple(u, v, static_cast<float>(scores[k]), t, verdict);
    if (verdict.fault != line_fault::none) {
      kx_error("Disallowed negative number in node similarity, triple %zu: %g", k + 1, scores[k]);
      kx_quit(1);
    }
    if (form == node_form::sparse) {
      entries.store(verdict.index, verdict.value);
    } else {
      dense.store(verdict.index, verdict.value);
    }
  }
  if (form == node_form::sparse) {
    const graph& rows = transposed ? target : source;
    const graph& cols = transposed ? source : target;
    c->node_rows = sparse_rows(entries, rows.vertex_count, cols.vertex_count);
    c->node_sparse = true;
  } else {
    c->node_scores = std::move(dense.matrix);
  }
  return c;
}

void carrier_delete(std::unique_ptr<carrier> c) { c.reset(); }

double carrier_bytes(const graph& rows, const graph& cols, bool node_data, uint64_t file_bytes) {
  if (!node_data) return sizeof(carrier);
  // Doubles, so that no product of 32-bit counts can overflow.
  const double matrix = static_cast<double>(rows.vertex_count) *
                        static_cast<double>(cols.vertex_count) * sizeof(float);
  const long page = sysconf(_SC_PAGESIZE);
  const double lines = static_cast<double>(file_bytes) / 6 + 1;
  const double pages = lines * static_cast<double>(page > 0 ? page : 4096);
  return sizeof(carrier) + std::min(matrix, pages);
}

double carrier_sparse_bytes(int64_t rows, uint64_t file_bytes) {
  // Each line gives one entry (an index and a score, in vectors that may
  // have grown to twice their size), then a (column, score) pair in its row.
  const double lines = static_cast<double>(file_bytes) / 6 + 1;
  const double entries = 2 * lines * (sizeof(uint64_t) + sizeof(float));
  const double bucket = lines * (sizeof(int32_t) + sizeof(float));
  return sizeof(carrier) + entries + bucket + 2 * static_cast<double>(rows + 1) * sizeof(int64_t);
}

std::vector<float> matrix_read_evals(const char* file_name, const graph& rows, const graph& cols) {
  return read_matrix<std::vector<float>>(file_name, rows, cols, kEvalsNameSeps, kEvalsValueSeps,
                                         false, 1);
}

std::vector<float> matrix_read_csv(const char* file_name, const graph& rows, const graph& cols) {
  return read_matrix<std::vector<float>>(file_name, rows, cols, kCsvNameSeps, kCsvValueSeps, false,
                                         1);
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
