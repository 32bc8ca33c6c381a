// The similarity store: a node similarity matrix of the domain x range kind
// that the carrier holds, written as a node comparison file that the
// readers of scoring/carrier.h read back unchanged.
#pragma once

#include "base/zeroed.h"
#include "model/graph.h"

namespace kx {

/// Writes the positive entries of `matrix` (rows x cols as similarity_compute
/// made it) as "name1 name2 value" lines that matrix_read_evals reads back
/// into the same matrix bit for bit. The file is written whole or not at all,
/// as every output file is (base/output.h). Failure ends the run with a
/// one-line message and status 1.
void similarity_write(const char* path, const zeroed_array<float>& matrix, const graph& rows,
                      const graph& cols);

}  // namespace kx
