// Alignment file reader: any bytes as an alignment file of G (4 vertices)
// onto H (6 vertices), read once with each orientation.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fixtures.h"
#include "scoring/alignment.h"
#include "scoring/alignment_file.h"

using namespace kx;

namespace {

// The reader must leave a permutation of the range's vertices.
void check_permutation(const alignment& a) {
  const int32_t n = a.range->vertex_count;
  const std::vector<int32_t>& values = a.perm->values;
  if (values.size() != static_cast<size_t>(n)) __builtin_trap();
  std::vector<bool> seen(static_cast<size_t>(n), false);
  for (const int32_t v : values) {
    if (v < 0 || v >= n || seen[static_cast<size_t>(v)]) __builtin_trap();
    seen[static_cast<size_t>(v)] = true;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fuzz_networks& net = fuzz_fixed_networks();
  const std::string path = fuzz_write("alignment.txt", data, size);
  for (const int32_t swapped : {0, 1}) {
    fuzz_run([&] {
      std::unique_ptr<alignment> a = alignment_calloc(*net.g, *net.h);
      alignment_read(*a, path.c_str(), swapped);
      if (a->swapped != swapped) __builtin_trap();
      check_permutation(*a);
      alignment_delete(std::move(a));
    });
  }
  return 0;
}
