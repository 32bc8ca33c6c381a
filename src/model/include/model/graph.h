// Temporal networks in memory: the records of a network (vertices, timed
// contacts, the compressed-row adjacency of event lists), their creation,
// growth and release, and the lookups by name, number and vertex pair.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kx {

/// One named vertex.
struct vertex {
  std::string name;    ///< the name exactly as it stood in the network file
  int32_t number = 0;  ///< 0-based, in order of first appearance
};

/// One timed contact, as read from one line of a network file.
struct edge {
  int32_t u = 0;
  int32_t v = 0;
  float t_start = 0.0f;
  float t_end = 0.0f;
};

/// The contact intervals of one vertex pair: event i runs from start[i] to
/// end[i]. In a finished adjacency the list is sorted by start and no two
/// events overlap or touch. `start` and `end` always have `capacity` slots
/// (in a finished adjacency exactly `len`).
struct dymatelt {
  int32_t len = 0;
  int32_t filled = 0;
  int32_t capacity = 0;
  std::vector<float> start;
  std::vector<float> end;
};

/// Compressed-row sparse matrix of event lists. Row r holds the entries at
/// positions row_start[r] .. row_start[r] + row_length[r] - 1.
struct spmat {
  int32_t rows = 0;
  int32_t cols = 0;
  int32_t nnz = 0;
  std::vector<int32_t> row_start;   ///< rows + 1 entries
  std::vector<int32_t> col_index;   ///< one per entry
  std::vector<int32_t> row_length;  ///< rows entries
  std::vector<dymatelt> values;     ///< one per entry
};

/// The one lookup of vertices by name: an open-addressing table of vertex
/// numbers, hashed by name, whose names are those of the vertex records it
/// indexes (no name is stored twice). The network reader numbers the
/// vertices of a file with it as it reads them, and the finished graph
/// keeps it for graph_find_vertex_number.
struct vertex_name_index {
  struct slot {
    uint32_t hash = 0;
    int32_t number = -1;  ///< -1 when free
  };
  std::vector<slot> slots;  ///< a power of two, at most half full
  int32_t count = 0;        ///< vertices 0 .. count-1 are indexed
};

/// The hash by which the index places a name.
uint64_t vertex_name_hash(std::string_view name);
/// The number of the vertex named `name` (byte for byte) among the vertices
/// indexed in `x`, whose records are `vertices` (by number), or -1.
int32_t vertex_name_find(const vertex_name_index& x,
                         const std::vector<std::unique_ptr<vertex>>& vertices,
                         std::string_view name, uint64_t hash);
/// Indexes the next vertex (number x.count), whose name has `hash`. May
/// throw std::bad_alloc.
void vertex_name_add(vertex_name_index& x, uint64_t hash);

/// One temporal network. Each unordered pair is stored once, in the row of
/// its smaller vertex number; rows keep the order of first occurrence.
struct graph {
  /// All vertices in descending `strcmp` order of their names (borrowed).
  std::vector<vertex*> vertices_by_name;
  /// All vertices indexed by number; the graph owns each vertex here.
  std::vector<std::unique_ptr<vertex>> vertices_by_number;
  /// The lookup by name over vertices_by_number, made by the reader and by
  /// graph_sort_vertices.
  vertex_name_index names;
  int32_t vertex_count = 0;
  /// Edge records while a file is read; distinct pairs (= adjacency.nnz) in
  /// a finished graph.
  int32_t edge_count = 0;
  /// The edge list used while reading; empty in a finished graph.
  std::vector<edge> edges;
  spmat adjacency;
};

// --- creation, growth and release ---------------------------------------------

std::unique_ptr<graph> graph_malloc();
/// Gives the graph two vertex tables of n slots each; vertex_count = n.
void graph_vertex_malloc(graph& g, int32_t n);
/// Resizes both vertex tables to n slots, keeping leading entries (vertices
/// in dropped by-number slots are released).
void graph_vertex_realloc(graph& g, int32_t n);
/// Gives the graph an edge list of n slots; edge_count = n.
void graph_edge_malloc(graph& g, int32_t n);
/// Resizes the edge list to n slots; edge_count is not changed.
void graph_edge_realloc(graph& g, int32_t n);
/// Releases the edge list; edge_count is not changed.
void graph_edge_delete(graph& g);
/// Releases a graph and everything it owns.
void graph_delete(std::unique_ptr<graph> g);
std::unique_ptr<vertex> vertex_malloc(const char* name, int32_t number);
std::unique_ptr<edge> edge_malloc(int32_t u, int32_t v, float t_start, float t_end);
/// A matrix with room for nnz entries, each an empty list with room for 4.
spmat spmat_malloc(int32_t rows, int32_t cols, int32_t nnz);
/// Resizes both event arrays to room for n events; capacity = n.
void dymatelt_realloc(dymatelt& d, int32_t n);

// --- lookups -------------------------------------------------------------------

/// Number of the vertex named `name` (byte for byte), or -1: a look-up in
/// the graph's name index, which every graph read from a file or sorted by
/// graph_sort_vertices has (expected O(1)); a graph whose by-name table was
/// filled by hand without it is searched by bisection of the descending
/// by-name table (O(log V)), with the same result.
int32_t graph_find_vertex_number(const graph& g, const char* name);
/// Name of vertex `number` (0 <= number < vertex_count; not checked).
const char* graph_find_vertex_name(const graph& g, int32_t number);
/// Position of the entry with column v in row u, or -1 (binary search that
/// expects the row's columns in descending order).
int32_t graph_find_edge(const graph& g, int32_t u, int32_t v);
int32_t graph_is_edge(const graph& g, int32_t a, int32_t b);
int edge_cmp(const edge* a, const edge* b);
/// Sorts the edge list into descending (u, v) order, stable.
void graph_sort_edges(graph& g);
int vertex_cmp(const vertex* a, const vertex* b);
/// Sorts vertices_by_name into descending name order, and indexes the names
/// of vertices_by_number for graph_find_vertex_number when the index does
/// not cover them yet. Allocation failure ends the run with a message.
void graph_sort_vertices(graph& g);

}  // namespace kx
