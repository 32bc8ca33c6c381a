// The network file reader.
#include "model/graph_read.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <string>
#include <vector>

#include "base/errors.h"
#include "base/files.h"
#include "base/text.h"
#include "model/adjacency.h"

namespace kx {

namespace {

constexpr const char* kEdgeSetMessage = "Error allocating edge set. Not enough memory?";
constexpr const char* kVertexNameMessage = "Error allocating vertex name. Not enough memory?";
constexpr int32_t kInitialEdgeRoom = 1024;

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

}  // namespace

bool graph_parse_contact_line(const char* line, contact_line& out) {
  const char* p = scan_float(line, out.t_start);
  if (p == nullptr) return false;
  p = scan_float(p, out.t_end);
  if (p == nullptr) return false;
  p = scan_token(p, out.name1);
  if (p == nullptr) return false;
  return scan_token(p, out.name2) != nullptr;
}

std::unique_ptr<graph> graph_read(const char* path) {
  kx_file guard = kx_open(path, "r");  // closes the stream on a fatal error too
  if (guard == nullptr) {
    kx_error("Couldn't open network file: %s", path);
    kx_quit(1);
  }
  std::FILE* const file = guard.get();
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

}  // namespace kx
