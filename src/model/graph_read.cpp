// The network file reader.
#include "model/graph_read.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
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

/// One contact as read, its times still in double precision: they become
/// single precision only once the origin they are measured from is known.
struct timed_contact {
  int32_t u = 0;
  int32_t v = 0;
  double t_start = 0.0;
  double t_end = 0.0;
};

/// One network file read but not yet finished into a graph.
struct network_text {
  const char* path = nullptr;
  /// The vertices in order of first appearance, and the graph's name index
  /// over them: both become the finished graph's.
  std::vector<std::unique_ptr<vertex>> vertices;
  vertex_name_index names;
  std::vector<timed_contact> contacts;
  double earliest = std::numeric_limits<double>::infinity();  ///< smallest start
  double latest = -std::numeric_limits<double>::infinity();   ///< largest end
  long long latest_line = 0;
};

// The line as the reader took it (a C string: a NUL byte ends it), shown
// fit for a one-line message.
[[noreturn]] void fail_line(const char* format, const char* path, long long line_number,
                            const char* line) {
  kx_error(format, path, line_number, printable_excerpt(line).c_str());
  kx_quit(1);
}

// The number of `name`, given the next free number when the name is new.
int32_t number_vertex(network_text& net, std::string_view name) {
  const uint64_t hash = vertex_name_hash(name);
  const int32_t found = vertex_name_find(net.names, net.vertices, name, hash);
  if (found >= 0) return found;
  return kx_try_alloc(kVertexNameMessage, [&] {
    if (net.vertices.size() == static_cast<std::size_t>(INT32_MAX)) {
      throw std::length_error("too many vertices");
    }
    const auto number = static_cast<int32_t>(net.vertices.size());
    auto v = std::make_unique<vertex>();
    v->name.assign(name);
    v->number = number;
    net.vertices.push_back(std::move(v));
    vertex_name_add(net.names, hash);
    return number;
  });
}

// A time that single precision cannot hold as a finite number.
bool beyond_single(double t) { return !std::isfinite(static_cast<float>(t)); }

// Reads every contact line of `file`. Times are parsed in double; each must
// be a finite number in single precision too.
void read_contacts(network_text& net, std::FILE* file, const char* path) {
  net.path = path;
  kx_refuse_unreadable_input(file, "Network", path,
                             "Error reading network file: %s is a directory.");
  kx_try_alloc(kEdgeSetMessage, [&] { net.contacts.reserve(kInitialEdgeRoom); });
  std::string line;
  long long line_number = 0;
  while (kx_read_line(file, line)) {
    ++line_number;
    // The line is taken as a C string: a NUL byte ends it.
    const char* text = line.c_str();
    const char* first = skip_space(text);
    if (*first == '\0' || *first == '#' || *first == '%') continue;
    double t_start = 0.0;
    double t_end = 0.0;
    std::string_view name1;
    std::string_view name2;
    const char* p = scan_double(text, t_start);
    if (p != nullptr) p = scan_double(p, t_end);
    if (p != nullptr) p = scan_token(p, name1);
    if (p != nullptr) p = scan_token(p, name2);
    if (p == nullptr) {
      fail_line("Error reading network file: %s, line %lld: %s", path, line_number, text);
    }
    if (t_start > t_end) {
      fail_line("Network file: %s, line %lld: t_start > t_end: %s", path, line_number, text);
    }
    const int32_t a = number_vertex(net, name1);
    const int32_t b = number_vertex(net, name2);
    if (a == b) continue;
    // A NaN passes the order test, and an infinite time turns durations into
    // NaN (inf - inf): either would poison the time-aware score. A
    // self-contact adds no edge, so its times never count.
    if (beyond_single(t_start) || beyond_single(t_end)) {
      fail_line("Network file: %s, line %lld: times must be finite numbers: %s", path, line_number,
                text);
    }
    if (net.contacts.size() == static_cast<std::size_t>(INT32_MAX)) {
      kx_error("%s", kEdgeSetMessage);
      kx_quit(1);
    }
    kx_try_alloc(kEdgeSetMessage, [&] {
      net.contacts.push_back(timed_contact{std::min(a, b), std::max(a, b), t_start, t_end});
    });
    net.earliest = std::min(net.earliest, t_start);
    if (t_end > net.latest) {
      net.latest = t_end;
      net.latest_line = line_number;
    }
  }
  if (std::ferror(file)) {
    kx_error("Error reading network file: %s", path);
    kx_quit(1);
  }
}

// The number of distinct vertex pairs among the contacts, which is the edge
// count of the finished graph: rows of the smaller vertex, then a mark per
// column. Time complexity: O(vertices + contacts).
int32_t distinct_pairs(const network_text& net) {
  const std::size_t n = net.vertices.size();
  std::vector<int32_t> start;
  std::vector<int32_t> column;
  std::vector<int32_t> mark;
  std::vector<int32_t> fill;
  kx_try_alloc(kEdgeSetMessage, [&] {
    start.assign(n + 1, 0);
    column.resize(net.contacts.size());
    mark.assign(n, -1);
    fill.resize(n);
  });
  for (const timed_contact& c : net.contacts) ++start[static_cast<std::size_t>(c.u) + 1];
  for (std::size_t r = 0; r < n; ++r) start[r + 1] += start[r];
  std::copy(start.begin(), start.end() - 1, fill.begin());
  for (const timed_contact& c : net.contacts) {
    column[static_cast<std::size_t>(fill[static_cast<std::size_t>(c.u)]++)] = c.v;
  }
  int32_t distinct = 0;
  for (std::size_t r = 0; r < n; ++r) {
    for (int32_t k = start[r]; k < start[r + 1]; ++k) {
      int32_t& m = mark[static_cast<std::size_t>(column[static_cast<std::size_t>(k)])];
      if (m != static_cast<int32_t>(r)) {
        m = static_cast<int32_t>(r);
        ++distinct;
      }
    }
  }
  return distinct;
}

// Finishes `net` into the empty graph `g`, every time measured from
// `origin` and then rounded to single precision. Refuses a network whose
// durations could not be summed in single precision.
void finish_graph(graph& g, network_text& net, double origin) {
  if (!net.contacts.empty() && beyond_single(net.latest - origin)) {
    kx_error(
        "Network file: %s, line %lld: the time %.15g lies too far from the earliest time (%.15g) "
        "for single precision.",
        net.path, net.latest_line, net.latest, origin);
    kx_quit(1);
  }
  const auto m = static_cast<int32_t>(net.contacts.size());
  kx_try_alloc(kEdgeSetMessage, [&] {
    g.edges.clear();
    g.edges.reserve(static_cast<std::size_t>(std::max(m, 1)));
  });
  for (const timed_contact& c : net.contacts) {
    g.edges.push_back(edge{c.u, c.v, static_cast<float>(c.t_start - origin),
                           static_cast<float>(c.t_end - origin)});
  }
  g.edge_count = m;
  std::vector<timed_contact>().swap(net.contacts);

  // The vertex records and their name index become the graph's as they are.
  const auto n = static_cast<int32_t>(net.vertices.size());
  graph_vertex_malloc(g, n);
  for (int32_t i = 0; i < n; ++i) {
    g.vertices_by_name[static_cast<std::size_t>(i)] =
        net.vertices[static_cast<std::size_t>(i)].get();
  }
  g.vertices_by_number = std::move(net.vertices);
  g.names = std::move(net.names);
  graph_sort_vertices(g);

  g.adjacency = edge_set_to_spmat(g.edges.data(), n, g.edge_count);
  graph_edge_delete(g);
  g.edge_count = g.adjacency.row_start[static_cast<std::size_t>(g.adjacency.rows)];

  // The time-aware score sums the durations of both networks in single
  // precision; keeping each network's total to a quarter of the largest
  // float leaves room for both and for rounding, so no sum overflows into
  // inf (and the score into NaN).
  double total = 0.0;
  for (const dymatelt& d : g.adjacency.values) {
    for (int32_t i = 0; i < d.len; ++i) {
      total += static_cast<double>(d.end[static_cast<std::size_t>(i)]) -
               static_cast<double>(d.start[static_cast<std::size_t>(i)]);
    }
  }
  if (total > static_cast<double>(std::numeric_limits<float>::max()) / 4) {
    kx_error(
        "Network file: %s: the contacts last %g time units in all, more than single precision "
        "can add up; give the times in a larger unit.",
        net.path, total);
    kx_quit(1);
  }
}

kx_file open_network(const char* path) {
  kx_file guard = kx_open(path, "r");
  if (guard == nullptr) {
    kx_error("Couldn't open network file: %s", path);
    kx_quit(1);
  }
  // A larger stream buffer saves system calls on big files.
  std::setvbuf(guard.get(), nullptr, _IOFBF, 1 << 16);
  return guard;
}

// Reads one file's text; the stream is closed on a fatal error too.
void read_network_text(network_text& net, const char* path) {
  kx_file guard = open_network(path);
  read_contacts(net, guard.get(), path);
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
  auto g = graph_malloc();
  {
    kx_file guard = open_network(path);
    graph_edge_list_read(*g, guard.get(), path);
  }
  std::printf("Graph %s read. %d vertices, %d edges.\n", path, g->vertex_count, g->edge_count);
  return g;
}

void graph_edge_list_read(graph& g, std::FILE* file, const char* path) {
  network_text net;
  read_contacts(net, file, path);
  finish_graph(g, net, 0.0);
}

network_pair graph_read_pair(const char* first_path, const char* second_path) {
  network_text first;
  network_text second;
  const auto announce = [](const network_text& net) {
    const int32_t pairs = distinct_pairs(net);
    std::printf("Graph %s read. %d vertices, %d edges.\n", net.path,
                static_cast<int32_t>(net.vertices.size()), pairs);
    // With no contact there is no edge to conserve and no time to share:
    // every score would be 0/0.
    if (pairs == 0) {
      kx_error("Network file %s holds no contact between two vertices; there is nothing to align.",
               net.path);
      kx_quit(1);
    }
  };
  read_network_text(first, first_path);
  announce(first);
  read_network_text(second, second_path);
  announce(second);

  network_pair out;
  out.origin = std::min(first.earliest, second.earliest);
  out.first = graph_malloc();
  out.second = graph_malloc();
  finish_graph(*out.first, first, out.origin);
  finish_graph(*out.second, second, out.origin);
  return out;
}

}  // namespace kx
