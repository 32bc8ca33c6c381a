// Files: the stream handle, line reading, file status and output files.
#include "base/files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/errors.h"
#include "base/text.h"

namespace kx {

namespace {

constexpr const char* kLineMessage = "Error allocating line buffer. Not enough memory?";

// Releases what getline(3) allocated.
struct free_deleter {
  void operator()(char* p) const { std::free(p); }
};

}  // namespace

kx_file kx_open(const char* path, const char* mode) { return kx_file(std::fopen(path, mode)); }

bool kx_read_line(std::FILE* file, std::string& line) {
  // getline(3) scans the stream's own buffer with memchr, about twice as fast
  // as a getc loop, and reports the length, so NUL bytes survive. Its buffer
  // is kept per thread and reused from line to line.
  thread_local std::unique_ptr<char, free_deleter> buffer;
  thread_local std::size_t capacity = 0;
  char* raw = buffer.release();
  errno = 0;
  const ssize_t length = getline(&raw, &capacity, file);
  buffer.reset(raw);
  if (length < 0) {
    if (errno == ENOMEM) {
      kx_error("%s", kLineMessage);
      kx_quit(1);
    }
    line.clear();
    return false;
  }
  kx_try_alloc(kLineMessage, [&] { line.assign(raw, static_cast<std::size_t>(length)); });
  return true;
}

std::unique_ptr<char[]> read_line(std::FILE* file) {
  if (std::feof(file)) return nullptr;
  std::string line;
  if (!kx_read_line(file, line)) return nullptr;
  // The result is a C string, so a line holding a NUL byte ends there.
  std::size_t len = std::strlen(line.c_str());
  while (len > 0 && is_space(line[len - 1])) --len;
  if (len == 0) return nullptr;
  // Leading white space stays, so the caller owns exactly what it gets.
  return kx_try_alloc(kLineMessage, [&] {
    auto copy = std::make_unique<char[]>(len + 1);
    std::memcpy(copy.get(), line.data(), len);
    copy[len] = '\0';
    return copy;
  });
}

int is_dir(const char* path) {
  struct stat status {};
  if (stat(path, &status) != 0) return -1;
  return S_ISDIR(status.st_mode) ? 1 : 0;
}

int file_exists(const char* path) { return kx_open(path, "r") != nullptr ? 1 : 0; }

bool output_file::open(const char* path, const char* mode) {
  file_ = kx_open(path, mode);
  return file_ != nullptr;
}

bool output_file::finish() {
  if (file_ == nullptr) return false;
  const bool write_failed = std::ferror(file_.get()) != 0;
  const bool close_failed = std::fclose(file_.release()) != 0;
  return !write_failed && !close_failed;
}

void output_open_or_quit(output_file& out, const char* writer, const char* path, const char* mode) {
  if (!out.open(path, mode)) {
    std::printf("%s: Couldn't open file: %s\n", writer, path);
    kx_quit(1);
  }
}

void output_finish_or_quit(output_file& out, const char* writer, const char* path) {
  if (!out.finish()) {
    std::printf("%s: Couldn't write file: %s\n", writer, path);
    kx_quit(1);
  }
}

}  // namespace kx
