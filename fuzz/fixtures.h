// Two small fixed networks for the targets whose files name vertices: G has
// 4 vertices, H has 6, and the names a and b occur in both, so that a file
// read with the wrong orientation still finds some names.
#pragma once

#include <memory>
#include <string>

#include "fuzz_support.h"
#include "model/graph.h"
#include "model/graph_read.h"

namespace kx {

inline const char* const kFuzzNetworkG = "0 1 a b\n1 2 b c\n2 3 c d\n0 5 d a\n";
inline const char* const kFuzzNetworkH = "0 1 x y\n1 2 y z\n2 3 z a\n3 4 a b\n4 5 b w\n1 1.5 w x\n";

struct fuzz_networks {
  std::unique_ptr<graph> g;  ///< 4 vertices: a b c d
  std::unique_ptr<graph> h;  ///< 6 vertices: x y z a b w
};

/// The two networks, read once per process.
inline const fuzz_networks& fuzz_fixed_networks() {
  static const fuzz_networks networks = [] {
    fuzz_setup();
    fuzz_networks n;
    n.g = graph_read(fuzz_write("g.txt", kFuzzNetworkG).c_str());
    n.h = graph_read(fuzz_write("h.txt", kFuzzNetworkH).c_str());
    return n;
  }();
  return networks;
}

}  // namespace kx
