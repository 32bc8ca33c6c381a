// The conserved common subgraph of an alignment, in the simple interaction
// format: one line per edge that both networks have under the alignment.
#pragma once

#include "scoring/alignment.h"
#include "scoring/composite.h"

namespace kx {

/// Writes every conserved edge as "%s=%s i %s=%s\n". Returns the result of
/// closing the file (EOF as well when a write failed).
int alignment_common_subgraph_write(const alignment& a, const char* path, compute_aux_space& space);

}  // namespace kx
