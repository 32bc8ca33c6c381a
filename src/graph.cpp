// Temporal networks: records, lookups, the network file reader, the sparse
// adjacency with merged contact intervals, and diagnostic printers.
#include "graph.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "korvex.h"
#include "utils.h"

namespace {

constexpr const char* kGraphMessage = "Error allocating graph. Not enough memory?";
constexpr const char* kVertexSetMessage =
    "Error allocating vertex set by name/number. Not enough memory?";
constexpr const char* kEdgeSetMessage = "Error allocating edge set. Not enough memory?";
constexpr const char* kEdgeMessage = "Error allocating edge. Not enough memory?";
constexpr const char* kVertexMessage = "Error allocating vertex. Not enough memory?";
constexpr const char* kVertexNameMessage = "Error allocating vertex name. Not enough memory?";
constexpr const char* kMatrixMessage = "Error allocating adjacency matrix. Not enough memory?";
constexpr const char* kMarkerMessage =
    "Error allocating adjacency column markers. Not enough memory?";

constexpr int32_t kInitialEdgeRoom = 1024;
constexpr int32_t kInitialEventRoom = 4;

// White space as the default ("C") locale classifies it, which the program
// never changes: blank, \t, \n, \v, \f, \r.
inline bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
inline bool is_digit(char c) { return c >= '0' && c <= '9'; }
inline bool is_xdigit(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
inline char to_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

inline const char* skip_space(const char* p) {
  while (is_space(*p)) ++p;
  return p;
}

// Powers of ten that single precision holds exactly (5^10 < 2^24).
constexpr float kPow10f[] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f, 1e6f, 1e7f, 1e8f, 1e9f, 1e10f};

// One float conversion as sscanf's "%f" performs it (glibc): white space is
// skipped, then the longest run of characters that can begin a number is
// taken (sign, "nan", "inf"/"infinity", hexadecimal or decimal digits with
// one point and an exponent), and that run is converted as strtof converts
// it. The conversion fails when the run holds no number. Returns the
// position after the run, or null on failure.
const char* scan_float(const char* p, float& value) {
  p = skip_space(p);
  const char* const begin = p;
  const char* q = p;
  if (*q == '\0') return nullptr;
  const bool negative = *q == '-';
  if (*q == '-' || *q == '+') {
    ++q;
    if (*q == '\0') return nullptr;
  }
  const char first = to_lower(*q);
  if (first == 'n' || first == 'i') {
    // "nan", "inf" or "infinity", in any case; a partial word fails, and
    // whatever follows a complete word belongs to the next field.
    const char* word = first == 'n' ? "nan" : "inf";
    for (int i = 0; i < 3; ++i, ++q) {
      if (to_lower(*q) != word[i]) return nullptr;
    }
    if (first == 'i' && to_lower(*q) == 'i') {
      for (const char* rest = "inity"; *rest != '\0'; ++rest, ++q) {
        if (to_lower(*q) != *rest) return nullptr;
      }
    }
    char buffer[16];
    const std::size_t n = static_cast<std::size_t>(q - begin);
    std::memcpy(buffer, begin, n);
    buffer[n] = '\0';
    value = std::strtof(buffer, nullptr);
    return q;
  }

  bool hex = false;
  bool got_digit = false;
  bool got_dot = false;
  bool got_e = false;
  char exp_char = 'e';
  if (*q == '0') {
    ++q;
    if (to_lower(*q) == 'x') {
      ++q;
      hex = true;
      exp_char = 'p';
    } else {
      got_digit = true;
    }
  }
  // The decimal fast path below needs the digits and the point only.
  uint64_t mantissa = 0;
  int digits = 0;
  int fraction_digits = 0;
  for (;; ++q) {
    const char c = *q;
    if (is_digit(c)) {
      got_digit = true;
      if (!got_e) {
        if (digits < 19) mantissa = mantissa * 10 + static_cast<uint64_t>(c - '0');
        ++digits;
        if (got_dot) ++fraction_digits;
      }
    } else if (!got_e && hex && is_xdigit(c)) {
      got_digit = true;
    } else if (got_e && to_lower(q[-1]) == exp_char && (c == '-' || c == '+')) {
      // the sign of the exponent
    } else if (got_digit && !got_e && to_lower(c) == exp_char) {
      got_e = true;
      got_dot = true;
    } else if (!got_dot && c == '.') {
      got_dot = true;
    } else {
      break;
    }
  }
  // Nothing after the sign, or a bare "0x" prefix, converts to nothing.
  const std::ptrdiff_t taken = q - begin - (q > begin && (*begin == '-' || *begin == '+') ? 1 : 0);
  if (taken == 0 || (hex && taken == 2)) return nullptr;

  if (!hex && !got_e && digits > 0) {
    // Digits and at most one point: when the digits and the power of ten are
    // exact in single precision, one correctly rounded operation gives what
    // strtof gives.
    if (digits <= 18 && fraction_digits == 0) {
      const float magnitude = static_cast<float>(static_cast<int64_t>(mantissa));
      value = negative ? -magnitude : magnitude;
      return q;
    }
    if (digits <= 18 && fraction_digits <= 10 && mantissa < (uint64_t{1} << 24)) {
      const float magnitude = static_cast<float>(mantissa) / kPow10f[fraction_digits];
      value = negative ? -magnitude : magnitude;
      return q;
    }
  }
  // strtof accepts a prefix of the run (never more than the run), so it can
  // read the line in place.
  char* stop = nullptr;
  value = std::strtof(begin, &stop);
  if (stop == begin) return nullptr;
  return q;
}

// One "%s" conversion: white space skipped, then the longest run without
// white space. Fails at the end of the text.
const char* scan_name(const char* p, std::string_view& name) {
  p = skip_space(p);
  if (*p == '\0') return nullptr;
  const char* q = p;
  while (*q != '\0' && !is_space(*q)) ++q;
  name = std::string_view(p, static_cast<std::size_t>(q - p));
  return q;
}

// Name -> number while one file is read: an open-addressing table of
// numbers over the names kept in number order.
class name_table {
 public:
  /// The number of `name`, or -1.
  int32_t find(std::string_view name, uint64_t hash) const {
    if (slots_.empty()) return -1;
    for (std::size_t i = hash & mask_;; i = (i + 1) & mask_) {
      const slot& s = slots_[i];
      if (s.number < 0) return -1;
      if (s.hash == static_cast<uint32_t>(hash) &&
          names[static_cast<std::size_t>(s.number)] == name) {
        return s.number;
      }
    }
  }
  /// Gives the new name `name` the next number. May throw std::bad_alloc.
  int32_t add(std::string_view name, uint64_t hash) {
    if ((names.size() + 1) * 2 > slots_.size()) grow();
    const auto number = static_cast<int32_t>(names.size());
    names.emplace_back(name);
    place(static_cast<uint32_t>(hash), number);
    return number;
  }
  static uint64_t hash_of(std::string_view name) {
    // FNV-1a, then a final mix so that the low bits depend on every byte.
    uint64_t h = 14695981039346656037ULL;
    for (const char c : name) {
      h ^= static_cast<unsigned char>(c);
      h *= 1099511628211ULL;
    }
    h ^= h >> 29;
    h *= 0xbf58476d1ce4e5b9ULL;
    h ^= h >> 32;
    return h;
  }

  std::vector<std::string> names;  ///< by number

 private:
  struct slot {
    uint32_t hash;
    int32_t number;  ///< -1 when free
  };
  void grow() {
    const std::size_t size = slots_.empty() ? 1024 : slots_.size() * 2;
    std::vector<slot> old(size, slot{0, -1});
    old.swap(slots_);
    mask_ = size - 1;
    for (const slot& s : old) {
      if (s.number >= 0) place(s.hash, s.number);
    }
  }
  void place(uint32_t hash, int32_t number) {
    std::size_t i = hash & mask_;
    while (slots_[i].number >= 0) i = (i + 1) & mask_;
    slots_[i] = slot{hash, number};
  }
  std::vector<slot> slots_;
  std::size_t mask_ = 0;
};

[[noreturn]] void fail_line(const char* format, const char* path, const char* line) {
  kx_error(format, path, line);
  kx_quit(1);
}

// The number of `name`, given the next free number when the name is new.
int32_t number_vertex(graph& g, name_table& names, std::string_view name) {
  const uint64_t hash = name_table::hash_of(name);
  const int32_t found = names.find(name, hash);
  if (found >= 0) return found;
  const int32_t number = kx_try_alloc(kVertexNameMessage, [&] {
    if (g.vertex_count == INT32_MAX) throw std::length_error("too many vertices");
    return names.add(name, hash);
  });
  g.vertex_count = number + 1;
  return number;
}

// One contact of a pair while its list is built: the interval and the
// position of its line among the pair's lines.
struct contact {
  float start;
  float end;
  int32_t order;
};

// Orders by start; on equal starts the later line first. Inserting each
// line's interval before the first listed one whose start is not smaller
// gives exactly this order.
bool contact_before(const contact& a, const contact& b) {
  if (a.start < b.start) return true;
  if (b.start < a.start) return false;
  return a.order > b.order;
}

// The pair's intervals, in the order that inserting them one by one (each
// before the first listed interval whose start is not strictly smaller)
// produces. A NaN start compares false with everything, so it always goes to
// the front and later numeric starts stay in front of it: the list is the
// runs between NaN starts, latest run first, each run sorted by
// contact_before, each NaN start between the run after it and the run before
// it.
void order_contacts(contact* c, int32_t n, std::vector<contact>& out) {
  out.clear();
  int32_t run_end = n;
  for (int32_t i = n - 1; i >= -1; --i) {
    if (i >= 0 && !std::isnan(c[i].start)) continue;
    // c[i + 1 .. run_end) is one run of numeric starts.
    std::sort(c + i + 1, c + run_end, contact_before);
    out.insert(out.end(), c + i + 1, c + run_end);
    if (i >= 0) out.push_back(c[i]);
    run_end = i;
  }
}

// Merges overlapping and touching intervals of one start-ordered list (in
// place) and stores the result in `d`, whose arrays get exactly its length.
void store_merged(std::vector<contact>& list, dymatelt& d) {
  std::size_t k = 0;
  float cs = list[0].start;
  float ce = list[0].end;
  for (std::size_t i = 1; i < list.size(); ++i) {
    if (list[i].start > ce) {
      list[k].start = cs;
      list[k].end = ce;
      ++k;
      cs = list[i].start;
      ce = list[i].end;
    } else if (list[i].end > ce) {
      ce = list[i].end;
    }
  }
  list[k].start = cs;
  list[k].end = ce;
  const std::size_t len = k + 1;
  d.start.resize(len);
  d.end.resize(len);
  for (std::size_t i = 0; i < len; ++i) {
    d.start[i] = list[i].start;
    d.end[i] = list[i].end;
  }
  d.len = static_cast<int32_t>(len);
  d.capacity = d.len;
  d.filled = 1;
}

}  // namespace

// --- creation, growth and release -----------------------------------------

std::unique_ptr<graph> graph_malloc() {
  return kx_try_alloc(kGraphMessage, [] { return std::make_unique<graph>(); });
}

void graph_vertex_malloc(graph& g, int32_t n) {
  kx_try_alloc(kVertexSetMessage, [&] {
    const auto size = static_cast<std::size_t>(std::max(n, 0));
    g.vertices_by_name.assign(size, nullptr);
    std::vector<std::unique_ptr<vertex>> by_number(size);
    g.vertices_by_number = std::move(by_number);
  });
  g.vertex_count = n;
}

void graph_vertex_realloc(graph& g, int32_t n) {
  kx_try_alloc(kVertexSetMessage, [&] {
    const auto size = static_cast<std::size_t>(std::max(n, 0));
    g.vertices_by_name.resize(size, nullptr);
    g.vertices_by_number.resize(size);
  });
  g.vertex_count = n;
}

void graph_edge_malloc(graph& g, int32_t n) {
  kx_try_alloc(kEdgeSetMessage, [&] {
    std::vector<edge> list(static_cast<std::size_t>(std::max(n, 0)));
    g.edges = std::move(list);
  });
  g.edge_count = n;
}

void graph_edge_realloc(graph& g, int32_t n) {
  kx_try_alloc(kEdgeSetMessage, [&] { g.edges.resize(static_cast<std::size_t>(std::max(n, 0))); });
}

void graph_edge_delete(graph& g) { std::vector<edge>().swap(g.edges); }

void graph_delete(std::unique_ptr<graph> g) { g.reset(); }

std::unique_ptr<vertex> vertex_malloc(const char* name, int32_t number) {
  auto v = kx_try_alloc(kVertexMessage, [] { return std::make_unique<vertex>(); });
  kx_try_alloc(kVertexNameMessage, [&] { v->name.assign(name); });
  v->number = number;
  return v;
}

std::unique_ptr<edge> edge_malloc(int32_t u, int32_t v, float t_start, float t_end) {
  return kx_try_alloc(kEdgeMessage,
                      [&] { return std::make_unique<edge>(edge{u, v, t_start, t_end}); });
}

spmat spmat_malloc(int32_t rows, int32_t cols, int32_t nnz) {
  spmat A;
  kx_try_alloc(kMatrixMessage, [&] {
    const auto r = static_cast<std::size_t>(std::max(rows, 0));
    const auto m = static_cast<std::size_t>(std::max(nnz, 0));
    A.row_start.resize(r + 1);
    A.col_index.resize(m);
    A.row_length.resize(r);
    A.values.resize(m);
    for (dymatelt& d : A.values) {
      d.capacity = kInitialEventRoom;
      d.start.resize(kInitialEventRoom);
      d.end.resize(kInitialEventRoom);
    }
  });
  A.rows = rows;
  A.cols = cols;
  A.nnz = nnz;
  return A;
}

void dymatelt_realloc(dymatelt& d, int32_t n) {
  kx_try_alloc(kVertexMessage, [&] {
    const auto size = static_cast<std::size_t>(std::max(n, 0));
    d.start.resize(size);
    d.end.resize(size);
  });
  d.capacity = n;
}

// --- lookups ---------------------------------------------------------------

int32_t graph_find_vertex_number(const graph& g, const char* name) {
  int32_t lo = 0;
  int32_t hi = g.vertex_count - 1;
  while (lo <= hi) {
    const int32_t mid = lo + (hi - lo) / 2;
    const int c = std::strcmp(g.vertices_by_name[static_cast<std::size_t>(mid)]->name.c_str(), name);
    if (c > 0) {
      lo = mid + 1;
    } else if (c < 0) {
      hi = mid - 1;
    } else {
      return g.vertices_by_name[static_cast<std::size_t>(mid)]->number;
    }
  }
  return -1;
}

const char* graph_find_vertex_name(const graph& g, int32_t number) {
  return g.vertices_by_number[static_cast<std::size_t>(number)]->name.c_str();
}

int32_t graph_find_edge(const graph& g, int32_t u, int32_t v) {
  const spmat& A = g.adjacency;
  if (u < 0 || u >= A.rows) return -1;
  int32_t lo = A.row_start[static_cast<std::size_t>(u)];
  int32_t hi = lo + A.row_length[static_cast<std::size_t>(u)] - 1;
  while (lo <= hi) {
    const int32_t mid = lo + (hi - lo) / 2;
    const int32_t c = A.col_index[static_cast<std::size_t>(mid)];
    if (c > v) {
      lo = mid + 1;
    } else if (c < v) {
      hi = mid - 1;
    } else {
      return mid;
    }
  }
  return -1;
}

int32_t graph_is_edge(const graph& g, int32_t a, int32_t b) {
  return (graph_find_edge(g, a, b) >= 0 || graph_find_edge(g, b, a) >= 0) ? 1 : 0;
}

int edge_cmp(const edge* a, const edge* b) {
  if (a->u < b->u) return -1;
  if (a->u > b->u) return 1;
  if (a->v < b->v) return -1;
  if (a->v > b->v) return 1;
  return 0;
}

void graph_sort_edges(graph& g) {
  const auto count = std::min(static_cast<std::size_t>(std::max(g.edge_count, 0)), g.edges.size());
  kx_try_alloc(kEdgeSetMessage, [&] {
    std::stable_sort(g.edges.begin(), g.edges.begin() + static_cast<std::ptrdiff_t>(count),
                     [](const edge& a, const edge& b) {
                       return a.u > b.u || (a.u == b.u && a.v > b.v);
                     });
  });
}

int vertex_cmp(const vertex* a, const vertex* b) { return std::strcmp(a->name.c_str(), b->name.c_str()); }

void graph_sort_vertices(graph& g) {
  // Names in one graph are distinct, so any sort gives the one strict
  // descending order.
  std::sort(g.vertices_by_name.begin(), g.vertices_by_name.end(),
            [](const vertex* a, const vertex* b) { return vertex_cmp(a, b) > 0; });
}

// --- network file reader ---------------------------------------------------

bool graph_parse_contact_line(const char* line, contact_line& out) {
  const char* p = scan_float(line, out.t_start);
  if (p == nullptr) return false;
  p = scan_float(p, out.t_end);
  if (p == nullptr) return false;
  p = scan_name(p, out.name1);
  if (p == nullptr) return false;
  return scan_name(p, out.name2) != nullptr;
}

std::unique_ptr<graph> graph_read(const char* path) {
  std::FILE* file = std::fopen(path, "r");
  if (file == nullptr) {
    kx_error("Couldn't open network file: %s", path);
    kx_quit(1);
  }
  kx_file guard(file);  // closes the stream on a fatal error too
  // A larger stream buffer saves system calls on big files.
  std::setvbuf(file, nullptr, _IOFBF, 1 << 16);
  auto g = graph_malloc();
  graph_edge_list_read(*g, file, path);
  guard.reset();
  std::printf("Graph %s read. %d vertices, %d edges.\n", path, g->vertex_count, g->edge_count);
  return g;
}

void graph_edge_list_read(graph& g, std::FILE* file, const char* path) {
  graph_edge_malloc(g, kInitialEdgeRoom);
  g.edge_count = 0;
  name_table names;

  std::string line;
  contact_line c;
  while (kx_read_line(file, line)) {
    // The line is taken as a C string: a NUL byte ends it.
    const char* text = line.c_str();
    const char* first = skip_space(text);
    if (*first == '\0' || *first == '#' || *first == '%') continue;
    if (!graph_parse_contact_line(text, c)) {
      fail_line("Error reading network file: %s, line: %s", path, text);
    }
    if (c.t_start > c.t_end) fail_line("Network file: %s, line: %s, t_start > t_end", path, text);
    const int32_t a = number_vertex(g, names, c.name1);
    const int32_t b = number_vertex(g, names, c.name2);
    if (a == b) continue;
    // A NaN passes the order test, and an infinite time turns durations into
    // NaN (inf - inf): either would poison the time-aware score. A
    // self-contact adds no edge, so its times never count.
    if (!std::isfinite(c.t_start) || !std::isfinite(c.t_end)) {
      fail_line("Network file: %s, line: %s, times must be finite numbers", path, text);
    }
    if (g.edge_count == INT32_MAX) {
      kx_error("%s", kEdgeSetMessage);
      kx_quit(1);
    }
    ++g.edge_count;
    if (static_cast<std::size_t>(g.edge_count) > g.edges.size()) {
      const std::size_t room = g.edges.size() * 2;
      graph_edge_realloc(g, static_cast<int32_t>(std::min<std::size_t>(room, INT32_MAX)));
    }
    g.edges[static_cast<std::size_t>(g.edge_count - 1)] =
        edge{std::min(a, b), std::max(a, b), c.t_start, c.t_end};
  }
  if (std::ferror(file)) {
    kx_error("Error reading network file: %s", path);
    kx_quit(1);
  }

  const int32_t n = g.vertex_count;
  graph_vertex_malloc(g, n);
  for (int32_t i = 0; i < n; ++i) {
    auto v = vertex_malloc(names.names[static_cast<std::size_t>(i)].c_str(), i);
    g.vertices_by_name[static_cast<std::size_t>(i)] = v.get();
    g.vertices_by_number[static_cast<std::size_t>(i)] = std::move(v);
  }
  if (n >= 2) graph_sort_vertices(g);

  g.adjacency = edge_set_to_spmat(g.edges.data(), n, g.edge_count);
  graph_edge_delete(g);
  g.edge_count = g.adjacency.row_start[static_cast<std::size_t>(g.adjacency.rows)];
}

// --- sparse adjacency with event lists ---------------------------------------

spmat edge_set_to_spmat(const edge* edges, int32_t n, int32_t m) {
  n = std::max(n, 0);
  m = std::max(m, 0);
  const auto rows = static_cast<std::size_t>(n);
  const auto count = static_cast<std::size_t>(m);

  // The index arrays; the entries are created once their number is known.
  // Each entry's event arrays get their final length when the entry is
  // finished, so entries start without event room.
  spmat A;
  kx_try_alloc(kMatrixMessage, [&] {
    A.row_start.assign(rows + 1, 0);
    A.row_length.assign(rows, 0);
  });
  A.rows = n;
  A.cols = n;

  std::vector<int32_t> marker;
  kx_try_alloc(kMarkerMessage, [&] { marker.assign(rows, -1); });

  // Count and prefix sums, then scatter: row u's lines, in file order, at
  // positions row_start[u] .. row_start[u + 1] - 1 of `items`.
  struct row_item {
    int32_t col;
    float start;
    float end;
  };
  std::vector<row_item> items;
  kx_try_alloc(kMatrixMessage, [&] { items.resize(count); });
  for (std::size_t k = 0; k < count; ++k) ++A.row_length[static_cast<std::size_t>(edges[k].u)];
  for (std::size_t u = 0; u < rows; ++u) A.row_start[u + 1] = A.row_start[u] + A.row_length[u];
  std::fill(A.row_length.begin(), A.row_length.end(), 0);
  for (std::size_t k = 0; k < count; ++k) {
    const edge& x = edges[k];
    const auto u = static_cast<std::size_t>(x.u);
    items[static_cast<std::size_t>(A.row_start[u] + A.row_length[u]++)] =
        row_item{x.v, x.t_start, x.t_end};
  }

  // The number of distinct pairs, so that the entries are created once, at
  // their final number: a marker holds the last row that had its column.
  int32_t distinct = 0;
  for (std::size_t u = 0; u < rows; ++u) {
    const int32_t first = A.row_start[u];
    for (int32_t k = first; k < first + A.row_length[u]; ++k) {
      const auto c = static_cast<std::size_t>(items[static_cast<std::size_t>(k)].col);
      if (marker[c] != static_cast<int32_t>(u)) {
        marker[c] = static_cast<int32_t>(u);
        ++distinct;
      }
    }
  }
  std::fill(marker.begin(), marker.end(), -1);
  kx_try_alloc(kMatrixMessage, [&] {
    A.col_index.assign(static_cast<std::size_t>(distinct), 0);
    A.values.resize(static_cast<std::size_t>(distinct));
  });

  // Compaction, row by row: the first line of each partner opens the row's
  // next entry, later lines of that partner join its entry. A marker below w
  // belongs to an earlier row. Row scratch: the entry of each line, the
  // entries' line counts, and the lines grouped by entry.
  std::vector<int32_t> entry_of;
  std::vector<int32_t> entry_first;
  std::vector<contact> grouped;
  std::vector<contact> ordered;
  int32_t w = 0;
  for (std::size_t u = 0; u < rows; ++u) {
    const int32_t first = A.row_start[u];
    const int32_t lines = A.row_length[u];
    const auto row_lines = static_cast<std::size_t>(lines);
    kx_try_alloc(kMatrixMessage, [&] {
      if (entry_of.size() < row_lines) entry_of.resize(row_lines);
      if (entry_first.size() < row_lines + 1) entry_first.resize(row_lines + 1);
    });
    int32_t j = w;
    for (int32_t k = 0; k < lines; ++k) {
      const int32_t c = items[static_cast<std::size_t>(first + k)].col;
      const int32_t q = marker[static_cast<std::size_t>(c)];
      int32_t e;
      if (q < w) {
        A.col_index[static_cast<std::size_t>(j)] = c;
        marker[static_cast<std::size_t>(c)] = j;
        e = j - w;
        ++j;
        entry_first[static_cast<std::size_t>(e) + 1] = 1;
      } else {
        e = q - w;
        ++entry_first[static_cast<std::size_t>(e) + 1];
      }
      entry_of[static_cast<std::size_t>(k)] = e;
    }
    const int32_t entries = j - w;
    A.row_start[u] = w;
    A.row_length[u] = entries;

    if (entries == lines) {
      // No repeated partner: one event per entry, in line order.
      for (int32_t k = 0; k < lines; ++k) {
        const row_item& x = items[static_cast<std::size_t>(first + k)];
        dymatelt& d = A.values[static_cast<std::size_t>(w + k)];
        kx_try_alloc(kVertexMessage, [&] {
          d.start.assign(1, x.start);
          d.end.assign(1, x.end);
        });
        d.len = 1;
        d.capacity = 1;
        d.filled = 1;
      }
    } else {
      // Group the row's lines by entry, file order kept within an entry.
      entry_first[0] = 0;
      for (int32_t e = 0; e < entries; ++e) {
        entry_first[static_cast<std::size_t>(e) + 1] += entry_first[static_cast<std::size_t>(e)];
      }
      kx_try_alloc(kMatrixMessage, [&] {
        if (grouped.size() < row_lines) grouped.resize(row_lines);
      });
      for (int32_t k = 0; k < lines; ++k) {
        const row_item& x = items[static_cast<std::size_t>(first + k)];
        const auto e = static_cast<std::size_t>(entry_of[static_cast<std::size_t>(k)]);
        // Filling moves entry_first[e] to where entry e + 1 begins.
        grouped[static_cast<std::size_t>(entry_first[e]++)] = contact{x.start, x.end, k};
      }
      for (int32_t e = 0; e < entries; ++e) {
        const int32_t begin = e == 0 ? 0 : entry_first[static_cast<std::size_t>(e) - 1];
        const int32_t size = entry_first[static_cast<std::size_t>(e)] - begin;
        dymatelt& d = A.values[static_cast<std::size_t>(w + e)];
        contact* list = grouped.data() + begin;
        kx_try_alloc(kVertexMessage, [&] {
          if (size == 1) {
            d.start.assign(1, list[0].start);
            d.end.assign(1, list[0].end);
            d.len = 1;
            d.capacity = 1;
            d.filled = 1;
          } else {
            order_contacts(list, size, ordered);
            store_merged(ordered, d);
          }
        });
      }
    }
    w = j;
  }
  A.row_start[rows] = w;
  A.nnz = w;
  return A;
}

void transfer_event_values(dymatelt* values, int32_t dst, int32_t offset, int32_t src,
                           float* scratch_start, float* scratch_end) {
  dymatelt& D = values[dst];
  const int32_t src_len = values[src].len;
  if (D.capacity < D.len + src_len) dymatelt_realloc(D, D.capacity + values[src].capacity);
  // Taken after the resize: src may be dst itself.
  const dymatelt& S = values[src];
  if (offset == 0) {
    if (&S != &D) {
      std::copy(S.start.begin(), S.start.begin() + src_len, D.start.begin());
      std::copy(S.end.begin(), S.end.begin() + src_len, D.end.begin());
    }
    D.len = src_len;
    return;
  }
  const auto total = static_cast<std::size_t>(offset) + static_cast<std::size_t>(src_len);
  std::vector<float> own_start;
  std::vector<float> own_end;
  if (scratch_start == nullptr || scratch_end == nullptr) {
    kx_try_alloc(kVertexMessage, [&] {
      own_start.resize(static_cast<std::size_t>(std::max(D.capacity, 0)));
      own_end.resize(static_cast<std::size_t>(std::max(D.capacity, 0)));
    });
    scratch_start = own_start.data();
    scratch_end = own_end.data();
  }
  mergesorted2(D.start.data(), D.end.data(), offset, S.start.data(), S.end.data(), src_len,
               scratch_start, scratch_end);
  std::copy(scratch_start, scratch_start + total, D.start.begin());
  std::copy(scratch_end, scratch_end + total, D.end.begin());
  D.len = static_cast<int32_t>(total);
}

void mergesorted2(const float* a_start, const float* a_end, int32_t a_len, const float* b_start,
                  const float* b_end, int32_t b_len, float* out_start, float* out_end) {
  int32_t i = 0;
  int32_t j = 0;
  int32_t k = 0;
  while (i < a_len && j < b_len) {
    if (a_start[i] < b_start[j]) {
      out_start[k] = a_start[i];
      out_end[k++] = a_end[i++];
    } else {
      out_start[k] = b_start[j];
      out_end[k++] = b_end[j++];
    }
  }
  for (; i < a_len; ++i, ++k) {
    out_start[k] = a_start[i];
    out_end[k] = a_end[i];
  }
  for (; j < b_len; ++j, ++k) {
    out_start[k] = b_start[j];
    out_end[k] = b_end[j];
  }
}

void transfer_event_values_sp(const spmat& A, dymatelt* list, int32_t i, int32_t j) {
  const dymatelt& from = A.values[static_cast<std::size_t>(j)];
  dymatelt& to = list[i];
  if (to.capacity < from.len) dymatelt_realloc(to, from.capacity);
  std::copy(from.start.begin(), from.start.begin() + from.len, to.start.begin());
  std::copy(from.end.begin(), from.end.begin() + from.len, to.end.begin());
  to.len = from.len;
}

void insertion_sort2(float* start, float* end, int32_t n) {
  for (int32_t i = 1; i < n; ++i) {
    const float s = start[i];
    const float e = end[i];
    int32_t k = i;
    for (; k > 0 && s < start[k - 1]; --k) {
      start[k] = start[k - 1];
      end[k] = end[k - 1];
    }
    start[k] = s;
    end[k] = e;
  }
}

int32_t merge_overlapping(int32_t n, float* start, float* end) {
  if (n < 2) return n;
  int32_t k = 0;
  float cs = start[0];
  float ce = end[0];
  for (int32_t i = 1; i < n; ++i) {
    if (start[i] > ce) {
      start[k] = cs;
      end[k] = ce;
      ++k;
      cs = start[i];
      ce = end[i];
    } else if (end[i] > ce) {
      ce = end[i];
    }
  }
  start[k] = cs;
  end[k] = ce;
  return k + 1;
}

// --- diagnostic printing (standard output) ---------------------------------

void edge_print(int32_t a, int32_t b) { std::printf("(%d, %d)\n", a, b); }

void vertex_print(const vertex* v) { std::printf("%s, %d\n", v->name.c_str(), v->number); }

void graph_print_vertices(const graph& g) {
  for (const vertex* v : g.vertices_by_name) vertex_print(v);
}

void graph_print_edges(const graph& g) {
  const spmat& A = g.adjacency;
  for (int32_t r = 0; r < A.rows; ++r) {
    const int32_t first = A.row_start[static_cast<std::size_t>(r)];
    const int32_t last = first + A.row_length[static_cast<std::size_t>(r)];
    for (int32_t k = first; k < last; ++k) edge_print(r, A.col_index[static_cast<std::size_t>(k)]);
  }
}

void graph_print_events(const graph& g) {
  const spmat& A = g.adjacency;
  for (int32_t r = 0; r < A.rows; ++r) {
    const int32_t first = A.row_start[static_cast<std::size_t>(r)];
    const int32_t last = first + A.row_length[static_cast<std::size_t>(r)];
    for (int32_t k = first; k < last; ++k) {
      const dymatelt& d = A.values[static_cast<std::size_t>(k)];
      std::printf("[%d,%d] = [", r, A.col_index[static_cast<std::size_t>(k)]);
      for (int32_t i = 0; i < d.len; ++i) {
        std::printf("(%f,%f), ", static_cast<double>(d.start[static_cast<std::size_t>(i)]),
                    static_cast<double>(d.end[static_cast<std::size_t>(i)]));
      }
      std::printf("]\n");
    }
  }
}

void print_spmat(const spmat& A) {
  std::printf("%dx%d matrix with %d entries\n", A.rows, A.cols, A.nnz);
  for (int32_t r = 0; r < A.rows; ++r) {
    const int32_t first = A.row_start[static_cast<std::size_t>(r)];
    const int32_t last = first + A.row_length[static_cast<std::size_t>(r)];
    for (int32_t k = first; k < last; ++k) {
      const dymatelt& d = A.values[static_cast<std::size_t>(k)];
      std::printf("[%d,%d] = [", A.col_index[static_cast<std::size_t>(k)], r);
      for (int32_t i = 0; i < d.len; ++i) {
        std::printf("(%f,%f)", static_cast<double>(d.start[static_cast<std::size_t>(i)]),
                    static_cast<double>(d.end[static_cast<std::size_t>(i)]));
      }
      std::printf("]\n");
    }
  }
}
