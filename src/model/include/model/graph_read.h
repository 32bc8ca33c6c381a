// The network file reader: one contact per line ("t_start t_end name1
// name2"), comments and blank lines skipped, vertices numbered in order of
// first appearance; the result is a finished graph.
#pragma once

#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "model/graph.h"

namespace kx {

/// One contact as read, its times still in double precision: they become
/// single precision only once the origin they are measured from is known.
struct timed_contact {
  int32_t u = 0;  ///< the smaller vertex number
  int32_t v = 0;
  double t_start = 0.0;
  double t_end = 0.0;
};

/// A vertex that a self-contact named first: it was numbered before the
/// contact at `position`. Kept so that the contacts can be given back with
/// every vertex in its place.
struct lone_vertex {
  int64_t position = 0;
  int32_t vertex = 0;
  double t_start = 0.0;
  double t_end = 0.0;
};

/// A network read (or given in memory) but not yet finished into a graph:
/// its vertex names in number order and its contacts between two vertices.
struct network_text {
  /// The file's path, or what names a network given in memory.
  std::string label;
  /// Whether the contacts came from a file (messages then say "line", else
  /// "contact").
  bool from_file = true;
  /// The vertices in order of first appearance, and the graph's name index
  /// over them: both become the finished graph's.
  std::vector<std::unique_ptr<vertex>> vertices;
  vertex_name_index names;
  std::vector<timed_contact> contacts;
  std::vector<lone_vertex> lone;
  double earliest = std::numeric_limits<double>::infinity();  ///< smallest start
  double latest = -std::numeric_limits<double>::infinity();   ///< largest end
  long long latest_line = 0;  ///< the line (or contact) of the largest end
  /// Contacts offered so far, self-contacts included (the number in messages).
  long long offered = 0;
};

/// The four fields of one contact line; the names point into the line.
struct contact_line {
  float t_start = 0.0f;
  float t_end = 0.0f;
  std::string_view name1;
  std::string_view name2;
};
/// Parses the C string `line` exactly as sscanf(line, " %f %f %s %s ", ...)
/// converts it, but with names of any length. False when fewer than four
/// fields convert.
bool graph_parse_contact_line(const char* line, contact_line& out);

/// Reads a network file into a finished graph and prints
/// "Graph %s read. %d vertices, %d edges.\n". Every failure is fatal. Times
/// are parsed in double precision and stored in single precision as they
/// stand (origin 0), so a single file's scores do not depend on any other
/// file. Large absolute times (UNIX seconds) lose their last digits here;
/// a run reads its two networks with graph_read_pair instead. A file with
/// no contact gives an empty graph.
/// Time complexity: O(lines * log V + intervals * log intervals).
std::unique_ptr<graph> graph_read(const char* path);
/// Reads every line of `file` into the empty graph `g` and finishes it
/// (origin 0, as graph_read).
void graph_edge_list_read(graph& g, std::FILE* file, const char* path);

/// The two networks of a run, their times measured from one origin.
struct network_pair {
  std::unique_ptr<graph> first;   ///< the -G network
  std::unique_ptr<graph> second;  ///< the -H network
  double origin = 0.0;            ///< subtracted from every time of both
};
/// Reads the two networks of a run. The time-aware score depends only on
/// differences of times, so every time of both files is measured from the
/// smallest start time of the two (in double precision) before it is
/// rounded to single precision: UNIX-second times keep their seconds, and
/// whole-number times below 2^24 store the same differences as before.
/// Prints the "Graph %s read." line of each file in order, and refuses a
/// network with no contact between two vertices. Every failure is fatal.
network_pair graph_read_pair(const char* first_path, const char* second_path);

// --- networks in memory ----------------------------------------------------------
//
// The same rules for a network whose contacts come from a file or from a
// caller (the Python module): the reader and the caller both hand every
// contact to network_text_add, and a pair is finished at one origin.

/// Reads every contact line of the network file `path` (not yet finished).
/// Prints nothing; every failure is fatal, with the reader's messages.
network_text network_text_read(const char* path);
/// An empty network given in memory, named `label` in messages.
network_text network_text_new(const std::string& label);
/// Adds one contact of the network given in memory, checked as a file's
/// line is: t_start <= t_end, times finite in single precision (unless the
/// contact is a self-contact, which only numbers its vertex), and names
/// that a network file can hold (non-empty, no white space, no NUL byte).
/// Failures are fatal: "Network LABEL, contact K: ..." (K counts from 1).
void network_text_add(network_text& net, double t_start, double t_end, std::string_view name1,
                      std::string_view name2);
/// Numbers `name` (as a self-contact does) when it is new.
void network_text_vertex(network_text& net, std::string_view name);
/// The number of distinct vertex pairs among the contacts: the edge count
/// of the finished graph. Time complexity: O(vertices + contacts).
int32_t network_text_pairs(const network_text& net);
/// Finishes copies of two networks into the pair of a run, as
/// graph_read_pair does after reading (one origin, the same refusals), but
/// prints nothing. The networks stay as they are.
network_pair network_text_pair(const network_text& first, const network_text& second);

}  // namespace kx
