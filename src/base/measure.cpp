// The measure table.
#include "base/measure.h"

#include <cstring>

namespace kx {

// Maps measure names to their index in one table and back; an unmatched name gives -1, an
// out-of-range code null.
int32_t measure_from_name(const char* name) {
  for (int32_t code = 0; code < kx_measure_count; ++code) {
    if (std::strcmp(name, kx_measure_names[code]) == 0) return code;
  }
  return -1;
}

const char* measure_name(int32_t code) {
  return code >= 0 && code < kx_measure_count ? kx_measure_names[code] : nullptr;
}

}  // namespace kx
