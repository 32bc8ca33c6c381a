// Temporal networks in memory: creation, growth, release and lookups.
#include "model/graph.h"

#include <algorithm>
#include <cstring>

#include "base/errors.h"

namespace kx {

namespace {

// Allocates and resizes the parts of a temporal network and answers name, number and edge queries
// on it. Vertices are owned by vertices_by_number, while vertices_by_name holds plain pointers to
// the same records. Name lookups use a hash index once it covers every vertex and otherwise a
// binary search over the names. Both binary searches here expect descending order, so
// graph_sort_vertices must run before the name search is relied on, and columns must descend
// within each adjacency row.
constexpr const char* kGraphMessage = "Error allocating graph. Not enough memory?";
constexpr const char* kVertexSetMessage =
    "Error allocating vertex set by name/number. Not enough memory?";
constexpr const char* kEdgeSetMessage = "Error allocating edge set. Not enough memory?";
constexpr const char* kEdgeMessage = "Error allocating edge. Not enough memory?";
constexpr const char* kVertexMessage = "Error allocating vertex. Not enough memory?";
constexpr const char* kVertexNameMessage = "Error allocating vertex name. Not enough memory?";
constexpr const char* kMatrixMessage = "Error allocating adjacency matrix. Not enough memory?";
constexpr int32_t kInitialEventRoom = 4;

}  // namespace

// --- creation, growth and release -----------------------------------------

std::unique_ptr<graph> graph_malloc() {
  return kx_try_alloc(kGraphMessage, [] { return std::make_unique<graph>(); });
}

void graph_vertex_malloc(graph& g, int32_t n) {
  kx_try_alloc(kVertexSetMessage, [&] {
    const auto size = static_cast<std::size_t>(std::max(n, 0));
    g.vertices_by_name.assign(size, nullptr);
    // Built aside and moved in, because unique_ptr elements cannot be copied as assign would
    // require.
    std::vector<std::unique_ptr<vertex>> by_number(size);
    g.vertices_by_number = std::move(by_number);
  });
  // Index entries are vertex numbers into the old table, so they must go with it; lookups use the
  // binary search until the index is complete again.
  g.names = vertex_name_index{};
  g.vertex_count = n;
}

void graph_vertex_realloc(graph& g, int32_t n) {
  kx_try_alloc(kVertexSetMessage, [&] {
    const auto size = static_cast<std::size_t>(std::max(n, 0));
    g.vertices_by_name.resize(size, nullptr);
    g.vertices_by_number.resize(size);
  });
  g.names = vertex_name_index{};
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
  // Unlike graph_edge_malloc this leaves edge_count alone; graph_sort_edges therefore sorts no
  // more than the smaller of edge_count and the list size.
  kx_try_alloc(kEdgeSetMessage, [&] { g.edges.resize(static_cast<std::size_t>(std::max(n, 0))); });
}

// Swapping with an empty temporary gives the memory back, which clear() would not. edge_count
// keeps its value, and finish_graph then sets it from the adjacency.
void graph_edge_delete(graph& g) { std::vector<edge>().swap(g.edges); }

void graph_delete(std::unique_ptr<graph> g) { g.reset(); }

std::unique_ptr<vertex> vertex_malloc(const char* name, int32_t number) {
  auto v = kx_try_alloc(kVertexMessage, [] { return std::make_unique<vertex>(); });
  kx_try_alloc(kVertexNameMessage, [&] { v->name.assign(name); });
  v->number = number;
  return v;
}

std::unique_ptr<edge> edge_malloc(int32_t u, int32_t v, float t_start, float t_end) {
  return kx_try_alloc(kEdgeMessage, [&] {
    return std::make_unique<edge>(edge{u, v, t_start, t_end});
  });
}

spmat spmat_malloc(int32_t rows, int32_t cols, int32_t nnz) {
  spmat A;
  kx_try_alloc(kMatrixMessage, [&] {
    const auto r = static_cast<std::size_t>(std::max(rows, 0));
    const auto m = static_cast<std::size_t>(std::max(nnz, 0));
    // One more than the rows, so that the last element can hold the end of the last row, which
    // finish_graph reads as the edge count.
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

// Changes the room only, not d.len, so n must not be below len: readers index start and end up to
// len.
void dymatelt_realloc(dymatelt& d, int32_t n) {
  kx_try_alloc(kVertexMessage, [&] {
    const auto size = static_cast<std::size_t>(std::max(n, 0));
    d.start.resize(size);
    d.end.resize(size);
  });
  d.capacity = n;
}

// --- the name index ---------------------------------------------------------

uint64_t vertex_name_hash(std::string_view name) {
  // FNV-1a, then a final mix so that the low bits depend on every byte.
  uint64_t h = 14695981039346656037ULL;
  for (const char c : name) {
    // Without the cast a negative char would be sign-extended and flip the upper bits of h, making
    // the hash depend on whether char is signed.
    h ^= static_cast<unsigned char>(c);
    h *= 1099511628211ULL;
  }
  h ^= h >> 29;
  h *= 0xbf58476d1ce4e5b9ULL;
  h ^= h >> 32;
  return h;
}

namespace {

// Linear probing: takes the first free slot, marked by a negative number, from the hash's home
// position. The mask works only for power-of-two sizes, and the loop ends only because
// vertex_name_add keeps half the slots free. Names are not compared, so callers must look for
// duplicates first.
void place(vertex_name_index& x, uint32_t hash, int32_t number) {
  const std::size_t mask = x.slots.size() - 1;
  std::size_t i = hash & mask;
  while (x.slots[i].number >= 0) i = (i + 1) & mask;
  x.slots[i] = vertex_name_index::slot{hash, number};
}

}  // namespace

int32_t vertex_name_find(const vertex_name_index& x,
                         const std::vector<std::unique_ptr<vertex>>& vertices,
                         std::string_view name, uint64_t hash) {
  if (x.slots.empty()) return -1;
  const std::size_t mask = x.slots.size() - 1;
  // No bound is needed, since a free slot is met sooner or later and proves the name absent.
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    const vertex_name_index::slot& s = x.slots[i];
    if (s.number < 0) return -1;
    // The stored 32 bits weed out nearly all other names cheaply; the string comparison is still
    // needed because different names can share them.
    if (s.hash == static_cast<uint32_t>(hash) &&
        vertices[static_cast<std::size_t>(s.number)]->name == name) {
      return s.number;
    }
  }
}

void vertex_name_add(vertex_name_index& x, uint64_t hash) {
  // Keeps the table at most half full: 1024 slots take 512 names, and the 513th gives 513 * 2 =
  // 1026 > 1024, so the table doubles to 2048. Old entries are placed again from their stored
  // hashes, without reading the names.
  if ((static_cast<std::size_t>(x.count) + 1) * 2 > x.slots.size()) {
    const std::size_t size = x.slots.empty() ? 1024 : x.slots.size() * 2;
    std::vector<vertex_name_index::slot> old(size);
    old.swap(x.slots);
    for (const vertex_name_index::slot& s : old) {
      if (s.number >= 0) place(x, s.hash, s.number);
    }
  }
  // The new entry's number is the count so far, so names must be added in vertex number order,
  // starting from 0.
  place(x, static_cast<uint32_t>(hash), x.count);
  ++x.count;
}

// --- lookups ---------------------------------------------------------------

int32_t graph_find_vertex_number(const graph& g, const char* name) {
  if (g.names.count == g.vertex_count && g.vertex_count > 0) {
    const std::string_view wanted(name);
    return vertex_name_find(g.names, g.vertices_by_number, wanted, vertex_name_hash(wanted));
  }
  int32_t lo = 0;
  int32_t hi = g.vertex_count - 1;
  while (lo <= hi) {
    const int32_t mid = lo + (hi - lo) / 2;
    const int c =
        std::strcmp(g.vertices_by_name[static_cast<std::size_t>(mid)]->name.c_str(), name);
    // The names descend, so a middle name greater than the wanted one means that the match lies
    // further on.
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

// Returns the position in col_index, not a column, or -1. With columns 7, 4, 2 stored from
// position 10, looking for 4 tries 10 + (12 - 10) / 2 = 11 and returns 11. An empty row makes hi =
// lo - 1, so the loop is skipped.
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
  // Asks in both orders, so the answer does not depend on which vertex is given first.
  return (graph_find_edge(g, a, b) >= 0 || graph_find_edge(g, b, a) >= 0) ? 1 : 0;
}

// Ascending by u, then v, the opposite of graph_sort_edges. Times are ignored, so repeated
// contacts of one pair compare equal.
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
    // (1,2), (3,0), (1,5) become (3,0), (1,5), (1,2); being stable, the sort keeps contacts of the
    // same pair in their given order.
    std::stable_sort(
        g.edges.begin(), g.edges.begin() + static_cast<std::ptrdiff_t>(count),
        [](const edge& a, const edge& b) { return a.u > b.u || (a.u == b.u && a.v > b.v); });
  });
}

int vertex_cmp(const vertex* a, const vertex* b) {
  return std::strcmp(a->name.c_str(), b->name.c_str());
}

void graph_sort_vertices(graph& g) {
  // Names in one graph are distinct, so any sort gives the one strict
  // descending order.
  std::sort(g.vertices_by_name.begin(), g.vertices_by_name.end(),
            [](const vertex* a, const vertex* b) { return vertex_cmp(a, b) > 0; });
  // A complete index stays valid, as it refers to vertices by number and sorting moves only the
  // pointers in vertices_by_name.
  if (g.names.count == g.vertex_count) return;
  kx_try_alloc(kVertexSetMessage, [&] {
    vertex_name_index x;
    for (const std::unique_ptr<vertex>& v : g.vertices_by_number) {
      // Leaves only the lambda, dropping the partial index x and keeping g.names as it was.
      if (v == nullptr) return;  // a table still being filled
      vertex_name_add(x, vertex_name_hash(v->name));
    }
    g.names = std::move(x);
  });
}

}  // namespace kx
