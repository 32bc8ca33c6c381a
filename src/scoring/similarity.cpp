// The similarity store's file writer.
#include "scoring/similarity.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/errors.h"
#include "base/output.h"

namespace kx {

void similarity_write(const char* path, const zeroed_array<float>& matrix, const graph& rows,
                      const graph& cols) {
  const int64_t nr = rows.vertex_count;
  const int64_t nc = cols.vertex_count;
  if (static_cast<int64_t>(matrix.size()) != nr * nc) {
    kx_error("Similarity matrix of %lld entries does not fit %lld x %lld vertices: %s",
             static_cast<long long>(matrix.size()), static_cast<long long>(nr),
             static_cast<long long>(nc), path);
    kx_quit(1);
  }
  output_file out;
  if (!out.open(path, "w")) {
    kx_error("Couldn't create similarity file beside %s: %s", path, std::strerror(errno));
    kx_quit(1);
  }
  std::FILE* const f = out.get();
  for (int64_t r = 0; r < nr; ++r) {
    const char* name1 = rows.vertices_by_number[static_cast<size_t>(r)]->name.c_str();
    const float* row = matrix.data() + r * nc;
    for (int64_t c = 0; c < nc; ++c) {
      if (row[c] > 0.0f) {
        std::fprintf(f, "%s %s %.9g\n", name1,
                     cols.vertices_by_number[static_cast<size_t>(c)]->name.c_str(),
                     static_cast<double>(row[c]));
      }
    }
  }
  if (!out.finish()) {
    kx_error("Couldn't write similarity file: %s", path);
    kx_quit(1);
  }
}

}  // namespace kx
