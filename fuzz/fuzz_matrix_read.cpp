// Dense matrix reader. The first two bytes choose the expected shape (0 to 3
// rows and columns); the rest is the file.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_support.h"
#include "scoring/carrier.h"

using namespace kx;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_setup();
  if (size < 2) return 0;
  const int32_t rows = data[0] % 4;
  const int32_t cols = data[1] % 4;
  const std::string path = fuzz_write("matrix.txt", data + 2, size - 2);
  fuzz_run([&] {
    const std::vector<float> m = matrix_read(path.c_str(), rows, cols);
    if (m.size() != static_cast<size_t>(rows) * static_cast<size_t>(cols)) __builtin_trap();
    for (const float x : m) {
      if (std::isnan(x) || x < 0.0f) __builtin_trap();
    }
  });
  return 0;
}
