// The sparse similarity store and its file writer.
#include "scoring/similarity.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/errors.h"
#include "base/output.h"

namespace kx {

// Sizes the sparse similarity store in memory and writes it out as text, one line per positive
// score with the -G network's name first. Row u owns the entries start[u] .. start[u + 1] - 1, so
// the offsets number rows + 1: 2 rows with 3 entries take 3 * 8 + 3 * 8 = 48 bytes. Failures end
// the run, so a returned line count means the file was finished.
double similarity_rows_bytes(int64_t rows, int64_t entries) {
  return static_cast<double>(rows + 1) * sizeof(int64_t) +
         static_cast<double>(entries) * (sizeof(int32_t) + sizeof(float));
}

int64_t similarity_rows_write(const char* path, const similarity_rows& s, const graph& domain,
                              const graph& range, bool swapped) {
  // Checked before the file is opened, so a mismatch creates no output; the loop below indexes the
  // domain's names by row.
  if (s.rows != domain.vertex_count || s.cols != range.vertex_count) {
    kx_error("Similarity of %d x %d vertices does not fit %d x %d vertices: %s", s.rows, s.cols,
             domain.vertex_count, range.vertex_count, path);
    kx_quit(1);
  }
  output_file out;
  if (!out.open(path, "w")) {
    kx_error("Couldn't create similarity file beside %s: %s", path, std::strerror(errno));
    kx_quit(1);
  }
  std::FILE* const f = out.get();
  int64_t lines = 0;
  for (int32_t u = 0; u < s.rows; ++u) {
    const char* const own = domain.vertices_by_number[static_cast<size_t>(u)]->name.c_str();
    for (int64_t e = s.start[static_cast<size_t>(u)]; e < s.start[static_cast<size_t>(u) + 1];
         ++e) {
      const float score = s.score[static_cast<size_t>(e)];
      // Written as a negation so that a NaN score is skipped too; skipped entries are not in the
      // returned count.
      if (!(score > 0.0f)) continue;
      const char* const other =
          range.vertices_by_number[static_cast<size_t>(s.col[static_cast<size_t>(e)])]
              ->name.c_str();
      // %.9g gives every float back exactly when it is read.
      std::fprintf(f, "%s %s %.9g\n", swapped ? other : own, swapped ? own : other,
                   static_cast<double>(score));
      ++lines;
    }
  }
  if (!out.finish()) {
    kx_error("Couldn't write similarity file: %s", path);
    kx_quit(1);
  }
  return lines;
}

}  // namespace kx
