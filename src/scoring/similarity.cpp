// The similarity store's file writer.
#include "scoring/similarity.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/errors.h"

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
  // The temporary file sits beside the target, so that the rename stays on
  // one file system and either the old or the whole new file is there.
  std::string temp = kx_try_alloc("Error allocating file name. Not enough memory?",
                                  [&] { return std::string(path) + ".XXXXXX"; });
  const int fd = mkstemp(temp.data());
  if (fd < 0) {
    kx_error("Couldn't create similarity file beside %s: %s", path, std::strerror(errno));
    kx_quit(1);
  }
  fchmod(fd, 0644);  // mkstemp makes it private; a written matrix is an ordinary file
  std::FILE* f = fdopen(fd, "w");
  if (f == nullptr) {
    close(fd);
    unlink(temp.c_str());
    kx_error("Couldn't open similarity file %s", temp.c_str());
    kx_quit(1);
  }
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
  const bool failed = std::ferror(f) != 0 || std::fflush(f) != 0 || fsync(fileno(f)) != 0;
  const bool closed = std::fclose(f) == 0;
  if (failed || !closed || std::rename(temp.c_str(), path) != 0) {
    unlink(temp.c_str());
    kx_error("Couldn't write similarity file: %s", path);
    kx_quit(1);
  }
}

}  // namespace kx
