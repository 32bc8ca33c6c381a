// The network file reader: one contact per line ("t_start t_end name1
// name2"), comments and blank lines skipped, vertices numbered in order of
// first appearance; the result is a finished graph.
#pragma once

#include <cstdio>
#include <string_view>

#include "model/graph.h"

namespace kx {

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

}  // namespace kx
