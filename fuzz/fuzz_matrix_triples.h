// Body of the two node-data triple targets.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fixtures.h"

namespace kx {

/// Feeds the bytes to `reader` as a node data file of G (rows) against H
/// (columns) and checks the matrix: every entry a number, none negative.
template <class Reader>
int fuzz_triples(const uint8_t* data, size_t size, const char* file_name, Reader reader) {
  const fuzz_networks& net = fuzz_fixed_networks();
  const std::string path = fuzz_write(file_name, data, size);
  fuzz_run([&] {
    const std::vector<float> m = reader(path.c_str(), *net.g, *net.h);
    const auto cells =
        static_cast<size_t>(net.g->vertex_count) * static_cast<size_t>(net.h->vertex_count);
    if (m.size() != cells) __builtin_trap();
    for (const float x : m) {
      if (std::isnan(x) || x < 0.0f) __builtin_trap();
    }
  });
  return 0;
}

}  // namespace kx
