// A model file may include its own layer's headers and those below it.
#include "base/errors.h"
#include "model/graph.h"

int kx_probe_control() { return kx::graph_find_vertex_number(kx::graph{}, "a"); }
