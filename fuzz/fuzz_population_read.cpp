// Population file reader: any bytes as a population file in a directory
// that also holds the two networks and a few valid alignment files, read as
// a population of 4 members (2 elite) with each orientation.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fixtures.h"
#include "scoring/alignment.h"
#include "scoring/carrier.h"
#include "search/population.h"
#include "search/population_read.h"

using namespace kx;

namespace {

void write_alignment_files() {
  static const bool written = [] {
    // -G first (swapped 0) and -H first (swapped 1), and one that is short.
    fuzz_write("a1.txt", "a x\nb y\nc z\nd w\n");
    fuzz_write("a2.txt", "a b\nb a\nc w\nd x\n");
    fuzz_write("b1.txt", "x a\ny b\nz c\nw d\n");
    fuzz_write("b2.txt", "b a\na b\nw c\nx d\n");
    fuzz_write("short.txt", "a x\n");
    return true;
  }();
  (void)written;
}

void check_population(const population& p) {
  for (int32_t i = 0; i < p.size; ++i) {
    const alignment& a = *p.members[static_cast<size_t>(i)];
    const int32_t n = a.range->vertex_count;
    std::vector<bool> seen(static_cast<size_t>(n), false);
    for (const int32_t v : a.perm->values) {
      if (v < 0 || v >= n || seen[static_cast<size_t>(v)]) __builtin_trap();
      seen[static_cast<size_t>(v)] = true;
    }
    if (a.computed != 1) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fuzz_networks& net = fuzz_fixed_networks();
  write_alignment_files();
  // Entries are taken relative to the scratch directory; ".." would let the
  // input name files elsewhere on the machine (devices among them).
  for (size_t i = 0; i + 1 < size; ++i) {
    if (data[i] == '.' && data[i + 1] == '.') return 0;
  }
  const std::string path = fuzz_write("population.txt", data, size);
  std::unique_ptr<carrier> c = carrier_create(*net.g, *net.h, 3, 1.0f, nullptr);
  for (const int32_t swapped : {0, 1}) {
    fuzz_run([&] {
      std::unique_ptr<population> p =
          population_read(*c, 4, 2, 1, *net.g, *net.h, path.c_str(), 1, swapped);
      check_population(*p);
      population_delete(std::move(p));
    });
  }
  carrier_delete(std::move(c));
  return 0;
}
