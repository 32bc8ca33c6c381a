// Diagnostic printers of networks and sparse matrices (standard output),
// for inspecting the data structures; the program does not call them.
#pragma once

#include <cstdint>

#include "model/graph.h"

namespace kx {

void edge_print(int32_t a, int32_t b);
void vertex_print(const vertex* v);
void graph_print_vertices(const graph& g);
void graph_print_edges(const graph& g);
void graph_print_events(const graph& g);
void print_spmat(const spmat& A);

}  // namespace kx
