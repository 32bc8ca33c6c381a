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
#include "model/clocks.h"
#include "network_lines.h"

namespace kx {

namespace {

constexpr const char* kEdgeSetMessage = "Error allocating edge set. Not enough memory?";
constexpr const char* kVertexNameMessage = "Error allocating vertex name. Not enough memory?";
constexpr int32_t kInitialEdgeRoom = 1024;

// A compressed file whose data is damaged can give lines of garbage before
// its check fails: such a file is reported as damaged, not by its line.
void refuse_if_damaged(std::FILE* file, const char* path) {
  kx_refuse_if_damaged(file, "Error reading network file: %s", path);
}

// The line as the reader took it (a C string: a NUL byte ends it), shown
// fit for a one-line message.
[[noreturn]] void fail_line(std::FILE* file, const char* format, const char* path,
                            long long line_number, const char* line) {
  refuse_if_damaged(file, path);
  kx_error(format, path, line_number, printable_excerpt(line).c_str());
  kx_quit(1);
}

// The same with the reason the line cannot be read, before the line.
[[noreturn]] void fail_line_because(std::FILE* file, const char* path, long long line_number,
                                    const std::string& reason, const char* line) {
  refuse_if_damaged(file, path);
  kx_error("Error reading network file: %s, line %lld: %s: %s", path, line_number, reason.c_str(),
           printable_excerpt(line).c_str());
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

/// What is wrong with one contact, if anything.
enum class contact_fault { none, reversed, not_finite };

// Adds one contact, numbered `number` in messages: numbers its vertices and
// keeps it unless it is a self-contact. A NaN passes the order test, and an
// infinite time turns durations into NaN (inf - inf): either would poison
// the time-aware score. A self-contact adds no edge, so its times never
// count. Nothing is kept after a fault (which is fatal).
contact_fault add_contact(network_text& net, double t_start, double t_end, std::string_view name1,
                          std::string_view name2, long long number) {
  if (t_start > t_end) return contact_fault::reversed;
  const std::size_t known = net.vertices.size();
  const int32_t a = number_vertex(net, name1);
  const int32_t b = number_vertex(net, name2);
  if (a == b) {
    if (net.vertices.size() > known) {
      kx_try_alloc(kVertexNameMessage, [&] {
        net.lone.push_back(
            lone_vertex{static_cast<int64_t>(net.contacts.size()), a, t_start, t_end});
      });
    }
    return contact_fault::none;
  }
  if (beyond_single(t_start) || beyond_single(t_end)) return contact_fault::not_finite;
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
    net.latest_line = number;
  }
  return contact_fault::none;
}

// Reads every contact line of `file` in the format of `options`. Times are
// parsed in double and shifted by the options' time shift; each must be a
// finite number in single precision too.
void read_contacts(network_text& net, std::FILE* file, const char* path,
                   const network_options& options) {
  net.label = path;
  net.from_file = true;
  kx_refuse_unreadable_input(file, "Network", path,
                             "Error reading network file: %s is a directory.");
  kx_try_alloc(kEdgeSetMessage, [&] { net.contacts.reserve(kInitialEdgeRoom); });
  const std::unique_ptr<line_parser> parser = line_parser_for(options);
  std::string line;
  std::string reason;
  parsed_contact c;
  long long line_number = 0;
  while (kx_read_line(file, line, input_place{"Network", path, line_number + 1})) {
    ++line_number;
    // The line is taken as a C string: a NUL byte ends it.
    const char* text = line.c_str();
    reason.clear();
    const line_kind kind = parser->parse(text, line_number, c, reason);
    if (kind == line_kind::skip) continue;
    if (kind == line_kind::refused) fail_line_because(file, path, line_number, reason, text);
    if (kind == line_kind::order) {
      fail_line(file, "Network file: %s, line %lld: t_start > t_end: %s", path, line_number, text);
    }
    const double t_start = c.t_start + options.time_shift;
    const double t_end = c.t_end + options.time_shift;
    if (add_contact(net, t_start, t_end, c.name1, c.name2, line_number) ==
        contact_fault::not_finite) {
      fail_line(file, "Network file: %s, line %lld: times must be finite numbers: %s", path,
                line_number, text);
    }
  }
  if (std::ferror(file)) kx_quit_read_error(file, "Error reading network file: %s", path);
  const file_refusal refusal = parser->finish();
  if (refusal.line_number > 0) {
    fail_line_because(file, path, refusal.line_number, refusal.reason, refusal.line.c_str());
  }
}

// Whether a network file could hold `name` as one of a line's names: a run
// of bytes without white space (and without NUL, which ends a C string).
bool file_name_ok(std::string_view name) {
  if (name.empty()) return false;
  return std::none_of(name.begin(), name.end(), [](char c) { return c == '\0' || is_space(c); });
}

// How messages name a network: "Network file: PATH" or "Network LABEL".
std::string network_named(const network_text& net) {
  return kx_try_alloc(kVertexNameMessage,
                      [&] { return (net.from_file ? "Network file: " : "Network ") + net.label; });
}

// The contact of a network given in memory, shown as a network file line.
std::string contact_text(double t_start, double t_end, std::string_view name1,
                         std::string_view name2) {
  std::string text;
  kx_try_alloc(kVertexNameMessage, [&] {
    format_into(text, "%.15g %.15g ", t_start, t_end);
    text += name1;
    text += ' ';
    text += name2;
  });
  return printable_excerpt(text);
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

// Says once, on standard error, how many contacts of `net` last noticeably
// longer or shorter once their times are measured from `origin` and stored
// in single precision: far from the origin, single precision keeps fewer
// digits than the durations need (times spread over 1e15 leave a 20-unit
// contact 0 or 1.3e8 long). A change below 1/1000 of the duration, such as
// the rounding of a decimal fraction, is not counted.
void report_changed_durations(const network_text& net, double origin) {
  long long changed = 0;
  for (const timed_contact& c : net.contacts) {
    const double exact = c.t_end - c.t_start;
    const double stored = static_cast<double>(static_cast<float>(c.t_end - origin) -
                                              static_cast<float>(c.t_start - origin));
    if (std::fabs(stored - exact) > 1e-3 * exact) ++changed;
  }
  if (changed == 0) return;
  kx_error(
      "%s: %lld of %zu contact durations change by more than 0.1%% when their times, measured "
      "from %.15g, are stored in single precision.",
      network_named(net).c_str(), changed, net.contacts.size(), origin);
}

// Finishes `net` into the empty graph `g`, every time measured from
// `origin` and then rounded to single precision. Refuses a network whose
// durations could not be summed in single precision.
void finish_graph(graph& g, network_text& net, double origin) {
  if (!net.contacts.empty() && beyond_single(net.latest - origin)) {
    kx_error(
        "%s, %s %lld: the time %.15g lies too far from the earliest time (%.15g) for single "
        "precision.",
        network_named(net).c_str(), net.from_file ? "line" : "contact", net.latest_line, net.latest,
        origin);
    kx_quit(1);
  }
  report_changed_durations(net, origin);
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
        "%s: the contacts last %g time units in all, more than single precision can add up; give "
        "the times in a larger unit.",
        network_named(net).c_str(), total);
    kx_quit(1);
  }
}

kx_file open_network(const char* path) {
  kx_file guard = kx_open_input(path);
  if (guard == nullptr) {
    kx_error("Couldn't open network file: %s", path);
    kx_quit(1);
  }
  // A larger stream buffer saves system calls on big files.
  std::setvbuf(guard.get(), nullptr, _IOFBF, 1 << 16);
  return guard;
}

// Reads one file's text; the stream is closed on a fatal error too.
void read_network_text(network_text& net, const char* path, const network_options& options) {
  kx_file guard = open_network(path);
  read_contacts(net, guard.get(), path, options);
}

// Adds `shift` to every time of a network read but not finished.
void shift_times(network_text& net, double shift, const char* path) {
  if (shift == 0.0) return;
  for (timed_contact& c : net.contacts) {
    c.t_start += shift;
    c.t_end += shift;
    if (beyond_single(c.t_start) || beyond_single(c.t_end)) {
      kx_error("Network file: %s: shifted by %.17g, its times are no longer finite numbers.", path,
               shift);
      kx_quit(1);
    }
  }
  net.earliest += shift;
  net.latest += shift;
}

std::vector<time_interval> intervals_of(const network_text& net) {
  return kx_try_alloc("Error allocating clock estimate. Not enough memory?", [&] {
    std::vector<time_interval> v;
    v.reserve(net.contacts.size());
    for (const timed_contact& c : net.contacts) v.push_back({c.t_start, c.t_end});
    return v;
  });
}

// With no contact there is no edge to conserve and no time to share: every
// score would be 0/0.
void refuse_without_pairs(const network_text& net, int32_t pairs) {
  if (pairs == 0) {
    kx_error("%s %s holds no contact between two vertices; there is nothing to align.",
             net.from_file ? "Network file" : "Network", net.label.c_str());
    kx_quit(1);
  }
}

// Finishes the two networks (which give up their contacts) at their common
// earliest time into `out`.
void finish_pair(network_pair& out, network_text& first, network_text& second) {
  out.first_earliest = first.earliest;
  out.first_latest = first.latest;
  out.second_earliest = second.earliest;
  out.second_latest = second.latest;
  out.origin = std::min(first.earliest, second.earliest);
  out.first = graph_malloc();
  out.second = graph_malloc();
  finish_graph(*out.first, first, out.origin);
  finish_graph(*out.second, second, out.origin);
}

}  // namespace

const char* network_format_name(network_format f) {
  switch (f) {
    case network_format::contacts: return "contacts";
    case network_format::sociopatterns: return "sociopatterns";
    case network_format::csv: return "csv";
  }
  return "contacts";
}

bool network_format_from_name(std::string_view name, network_format& out) {
  for (const network_format f :
       {network_format::contacts, network_format::sociopatterns, network_format::csv}) {
    if (name == network_format_name(f)) {
      out = f;
      return true;
    }
  }
  return false;
}

std::unique_ptr<graph> graph_read(const char* path) { return graph_read(path, network_options{}); }

std::unique_ptr<graph> graph_read(const char* path, const network_options& options) {
  auto g = graph_malloc();
  {
    kx_file guard = open_network(path);
    network_text net;
    read_contacts(net, guard.get(), path, options);
    finish_graph(*g, net, 0.0);
  }
  std::printf("Graph %s read. %d vertices, %d edges.\n", path, g->vertex_count, g->edge_count);
  return g;
}

void graph_edge_list_read(graph& g, std::FILE* file, const char* path) {
  network_text net;
  read_contacts(net, file, path, network_options{});
  finish_graph(g, net, 0.0);
}

network_pair graph_read_pair(const char* first_path, const char* second_path) {
  return graph_read_pair(first_path, second_path, pair_options{});
}

network_pair graph_read_pair(const char* first_path, const char* second_path,
                             const pair_options& options) {
  network_text first;
  network_text second;
  const auto announce = [](const network_text& net) {
    const int32_t pairs = distinct_pairs(net);
    std::printf("Graph %s read. %d vertices, %d edges.\n", net.label.c_str(),
                static_cast<int32_t>(net.vertices.size()), pairs);
    refuse_without_pairs(net, pairs);
  };
  read_network_text(first, first_path, options.first);
  announce(first);
  read_network_text(second, second_path, options.second);
  announce(second);

  network_pair out;
  out.second_shift = options.second.time_shift;
  if (options.align_clocks) {
    // Estimated from the times as read (and shifted as asked), in double
    // precision, before any is rounded to single precision.
    const std::vector<time_interval> a = intervals_of(first);
    const std::vector<time_interval> b = intervals_of(second);
    const clock_estimate e = clock_offset_estimate(a, b);
    shift_times(second, e.shift, second_path);
    out.second_shift += e.shift;
    out.shift_estimated = true;
    out.clock_resolution = e.resolution;
    out.clock_agreement = e.agreement;
  }
  finish_pair(out, first, second);
  return out;
}

network_text network_text_read(const char* path, const network_options& options) {
  network_text net;
  read_network_text(net, path, options);
  return net;
}

network_text network_text_new(const std::string& label) {
  network_text net;
  kx_try_alloc(kVertexNameMessage, [&] { net.label = label; });
  net.from_file = false;
  return net;
}

namespace {

[[noreturn]] void fail_contact(const network_text& net, long long number, const char* what,
                               double t_start, double t_end, std::string_view name1,
                               std::string_view name2) {
  kx_error("Network %s, contact %lld: %s: %s", net.label.c_str(), number, what,
           contact_text(t_start, t_end, name1, name2).c_str());
  kx_quit(1);
}

}  // namespace

void network_text_add(network_text& net, double t_start, double t_end, std::string_view name1,
                      std::string_view name2) {
  const long long number = ++net.offered;
  // Every output file names vertices as blank-separated tokens, so a name
  // that no network file could hold would not read back.
  if (!file_name_ok(name1) || !file_name_ok(name2)) {
    fail_contact(net, number,
                 "a vertex name must be a non-empty run of bytes without white space or NUL",
                 t_start, t_end, name1, name2);
  }
  switch (add_contact(net, t_start, t_end, name1, name2, number)) {
    case contact_fault::none: break;
    case contact_fault::reversed:
      fail_contact(net, number, "t_start > t_end", t_start, t_end, name1, name2);
    case contact_fault::not_finite:
      fail_contact(net, number, "times must be finite numbers", t_start, t_end, name1, name2);
  }
}

void network_text_vertex(network_text& net, std::string_view name) {
  if (!file_name_ok(name)) {
    kx_error(
        "Network %s, vertex \"%s\": a vertex name must be a non-empty run of bytes without "
        "white space or NUL",
        net.label.c_str(), printable_excerpt(name, 60).c_str());
    kx_quit(1);
  }
  const std::size_t known = net.vertices.size();
  const int32_t v = number_vertex(net, name);
  if (net.vertices.size() > known) {
    kx_try_alloc(kVertexNameMessage, [&] {
      net.lone.push_back(lone_vertex{static_cast<int64_t>(net.contacts.size()), v, 0.0, 0.0});
    });
  }
}

int32_t network_text_pairs(const network_text& net) { return distinct_pairs(net); }

namespace {

// A copy of `net` with vertex records of its own, which finishing it may
// take over.
network_text copy_of(const network_text& net) {
  return kx_try_alloc(kEdgeSetMessage, [&] {
    network_text copy;
    copy.label = net.label;
    copy.from_file = net.from_file;
    copy.vertices.reserve(net.vertices.size());
    for (const auto& v : net.vertices) copy.vertices.push_back(std::make_unique<vertex>(*v));
    copy.names = net.names;
    copy.contacts = net.contacts;
    copy.lone = net.lone;
    copy.earliest = net.earliest;
    copy.latest = net.latest;
    copy.latest_line = net.latest_line;
    copy.offered = net.offered;
    return copy;
  });
}

}  // namespace

network_pair network_text_pair(const network_text& first, const network_text& second) {
  refuse_without_pairs(first, distinct_pairs(first));
  refuse_without_pairs(second, distinct_pairs(second));
  network_text a = copy_of(first);
  network_text b = copy_of(second);
  network_pair out;
  finish_pair(out, a, b);
  return out;
}

}  // namespace kx
