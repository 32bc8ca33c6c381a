// Whitespace triple reader of node comparison data.
#include "fuzz_matrix_triples.h"
#include "scoring/carrier.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return kx::fuzz_triples(data, size, "nodes.txt", kx::matrix_read_evals);
}
