// Truth file reader (--truth): any bytes as the known alignment of G (4
// vertices) onto H (6 vertices), read once with each orientation.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fixtures.h"
#include "scoring/truth.h"

using namespace kx;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fuzz_networks& net = fuzz_fixed_networks();
  const std::string path = fuzz_write("truth.txt", data, size);
  for (const int32_t swapped : {0, 1}) {
    fuzz_run([&] {
      const truth_mapping t = truth_read(*net.g, *net.h, swapped, path.c_str());
      // One entry per domain vertex; the named images distinct range vertices.
      if (t.image.size() != static_cast<size_t>(net.g->vertex_count)) __builtin_trap();
      std::vector<bool> seen(static_cast<size_t>(net.h->vertex_count), false);
      for (const int32_t r : t.image) {
        if (r == -1) continue;
        if (r < 0 || r >= net.h->vertex_count || seen[static_cast<size_t>(r)]) __builtin_trap();
        seen[static_cast<size_t>(r)] = true;
      }
    });
  }
  return 0;
}
