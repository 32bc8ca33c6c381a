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
/// "Graph %s read. %d vertices, %d edges.\n". Every failure is fatal.
/// Time complexity: O(lines * log V + intervals * log intervals).
std::unique_ptr<graph> graph_read(const char* path);
/// Reads every line of `file` into the empty graph `g` and finishes it.
void graph_edge_list_read(graph& g, std::FILE* file, const char* path);

}  // namespace kx
