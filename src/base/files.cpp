// Files: the stream handle, line reading, file status and input kinds.
#include "base/files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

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

void kx_refuse_long_line(const input_place& where) {
  kx_error("%s file: %s, line %lld: the line is longer than %zu bytes, the most a line may hold.",
           where.kind, where.path, where.line, kx_line_cap);
  kx_quit(1);
}

bool kx_read_line(std::FILE* file, std::string& line, const input_place& where) {
  // Byte by byte from the stream's own buffer (no lock per byte), so that
  // no byte after the line is taken from the stream and the length is
  // checked before the line can grow past the cap.
  line.clear();
  int c = getc_unlocked(file);
  if (c == EOF) return false;
  kx_try_alloc(kLineMessage, [&] {
    for (; c != EOF; c = getc_unlocked(file)) {
      if (c == '\n') {
        line.push_back('\n');
        break;
      }
      if (line.size() == kx_line_cap) kx_refuse_long_line(where);
      line.push_back(static_cast<char>(c));
    }
  });
  return true;
}

bool read_token(std::FILE* file, std::string& token, input_place& where, const char* message) {
  token.clear();
  int c = getc_unlocked(file);
  for (; c != EOF && is_space(static_cast<char>(c)); c = getc_unlocked(file)) {
    if (c == '\n') ++where.line;
  }
  if (c == EOF) return false;
  kx_try_alloc(message, [&] {
    for (; c != EOF && !is_space(static_cast<char>(c)); c = getc_unlocked(file)) {
      if (token.size() == kx_line_cap) {
        kx_error("%s file: %s, line %lld: a name longer than %zu bytes, the most a name may hold.",
                 where.kind, where.path, where.line, kx_line_cap);
        kx_quit(1);
      }
      token.push_back(static_cast<char>(c));
    }
  });
  // The blank that ended the token is consumed; a line break counts.
  if (c == '\n') ++where.line;
  return true;
}

std::unique_ptr<char[]> read_line(std::FILE* file) {
  if (std::feof(file)) return nullptr;
  // getline(3) takes a line of any length, as this function always has.
  char* raw = nullptr;
  std::size_t capacity = 0;
  errno = 0;
  const ssize_t got = getline(&raw, &capacity, file);
  const std::unique_ptr<char, free_deleter> owned(raw);
  if (got < 0) {
    if (errno == ENOMEM) {
      kx_error("%s", kLineMessage);
      kx_quit(1);
    }
    return nullptr;
  }
  // The result is a C string, so a line holding a NUL byte ends there.
  std::size_t len = std::strlen(raw);
  while (len > 0 && is_space(raw[len - 1])) --len;
  if (len == 0) return nullptr;
  // Leading white space stays, so the caller owns exactly what it gets.
  return kx_try_alloc(kLineMessage, [&] {
    auto copy = std::make_unique<char[]>(len + 1);
    std::memcpy(copy.get(), raw, len);
    copy[len] = '\0';
    return copy;
  });
}

uint64_t kx_file_size(const char* path) {
  struct stat status {};
  if (stat(path, &status) != 0 || !S_ISREG(status.st_mode)) return UINT64_MAX;
  return static_cast<uint64_t>(status.st_size);
}

input_kind kx_input_kind(std::FILE* file) {
  input_kind kind;
  const int fd = fileno(file);
  struct stat status {};
  if (fd < 0 || fstat(fd, &status) != 0) return kind;
  if (S_ISDIR(status.st_mode)) {
    kind.directory = true;
    return kind;
  }
  if (!S_ISREG(status.st_mode)) return kind;
  unsigned char head[10] = {};
  const ssize_t got = pread(fd, head, sizeof head, 0);
  const auto starts_with = [&](std::initializer_list<unsigned char> bytes, ssize_t at) {
    if (got < at + static_cast<ssize_t>(bytes.size())) return false;
    return std::equal(bytes.begin(), bytes.end(), head + at);
  };
  // gzip: magic and the deflate method; bzip2: "BZh", the block size digit
  // and the magic of a first block or of an empty stream's end, so that a
  // text file whose first name merely starts with "BZh" is not taken for one.
  const bool bzip2 = starts_with({'B', 'Z', 'h'}, 0) && got >= 4 && head[3] >= '1' &&
                     head[3] <= '9' &&
                     (starts_with({0x31, 0x41, 0x59, 0x26, 0x53, 0x59}, 4) ||
                      starts_with({0x17, 0x72, 0x45, 0x38, 0x50, 0x90}, 4));
  if (starts_with({0x1f, 0x8b, 0x08}, 0)) {
    kind.compression = "gzip";
    kind.decompress = "gunzip";
  } else if (bzip2) {
    kind.compression = "bzip2";
    kind.decompress = "bunzip2";
  } else if (starts_with({0xfd, '7', 'z', 'X', 'Z', 0x00}, 0)) {
    kind.compression = "xz";
    kind.decompress = "unxz";
  } else if (starts_with({0x28, 0xb5, 0x2f, 0xfd}, 0)) {
    kind.compression = "zstd";
    kind.decompress = "unzstd";
  }
  return kind;
}

void kx_refuse_unreadable_input(std::FILE* file, const char* kind, const char* path,
                                const char* directory_format) {
  const input_kind k = kx_input_kind(file);
  if (k.compression != nullptr && !kx_decompresses(k.compression)) {
    kx_error("%s file %s is %s-compressed; decompress it first (%s %s).", kind, path, k.compression,
             k.decompress, path);
    kx_quit(1);
  }
  if (k.directory && directory_format != nullptr) {
    kx_error(directory_format, path);
    kx_quit(1);
  }
}

void kx_quit_read_error(std::FILE* file, const char* format, const char* path) {
  std::string message;
  kx_try_alloc(kLineMessage, [&] {
    format_into(message, format, path);
    const std::string why = kx_input_failure(file);
    if (!why.empty()) message += ": " + why;
  });
  kx_error("%s", message.c_str());
  kx_quit(1);
}

void kx_refuse_if_damaged(std::FILE* file, const char* format, const char* path) {
  if (!kx_is_decompressing(file)) return;
  if (kx_input_failure(file).empty()) {
    // Read and dropped in blocks: the rest need not be lines at all.
    char rest[65536];
    while (!std::ferror(file) && std::fread(rest, 1, sizeof rest, file) == sizeof rest) {
    }
  }
  if (!kx_input_failure(file).empty()) kx_quit_read_error(file, format, path);
}

int is_dir(const char* path) {
  struct stat status {};
  if (stat(path, &status) != 0) return -1;
  return S_ISDIR(status.st_mode) ? 1 : 0;
}

int file_exists(const char* path) { return kx_open(path, "r") != nullptr ? 1 : 0; }

}  // namespace kx
