// Network file reader in every format: the first byte chooses the format
// (and whether the csv columns are named), the rest is the file, which may
// also be compressed data.
#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"
#include "model/graph.h"
#include "model/graph_read.h"

using namespace kx;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_setup();
  if (size == 0) return 0;
  network_options options;
  options.format_given = (data[0] & 0x10) != 0;
  switch (data[0] % 3) {
    case 0: options.format = network_format::contacts; break;
    case 1: options.format = network_format::sociopatterns; break;
    default: options.format = network_format::csv; break;
  }
  if ((data[0] & 0x20) != 0) options.columns = "t,i,j";
  if ((data[0] & 0x40) != 0) options.window = 0.5;
  if ((data[0] & 0x80) != 0) options.time_shift = 1e9;
  const std::string path = fuzz_write("network.txt", data + 1, size - 1);
  fuzz_run([&] {
    std::unique_ptr<graph> g = graph_read(path.c_str(), options);
    if (g->edge_count != g->adjacency.nnz) __builtin_trap();
    graph_delete(std::move(g));
  });
  return 0;
}
