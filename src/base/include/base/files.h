// Input files: the handle that owns every stream the program opens, line
// reading, file status, and what kind of file an input is. Output files are
// written through base/output.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace kx {

/// Closes a stream when its owner goes, so that a reader or writer that
/// stops at a fatal error leaves no stream open behind it.
struct kx_file_closer {
  void operator()(std::FILE* f) const {
    if (f != nullptr) std::fclose(f);
  }
};
using kx_file = std::unique_ptr<std::FILE, kx_file_closer>;

/// Opens `path` with `mode` into the project's handle (null on failure).
kx_file kx_open(const char* path, const char* mode);

/// Opens the input file `path` for reading (null on failure, errno set).
/// A regular file compressed by gzip, bzip2, xz or zstd (known by its
/// first bytes) is decompressed as it is read, when the build has that
/// format's library; concatenated streams read as one. A damaged or cut-off
/// file makes the stream fail (ferror), and kx_input_failure says why.
/// Every reader of the program opens its file here.
kx_file kx_open_input(const char* path);
/// Why reading the stream `file` from kx_open_input failed, e.g. "the gzip
/// data ends early (cut off?)"; "" when it has not failed or is no
/// decompressing stream.
std::string kx_input_failure(std::FILE* file);
/// Ends the run after a read error on `file`: the message `format` (one
/// %s, the path), followed by ": <why>" when kx_input_failure knows why.
[[noreturn]] void kx_quit_read_error(std::FILE* file, const char* format, const char* path);
/// Before a reader refuses what it read from `file`: a compressed file whose
/// data is damaged can give garbage before its check fails, so when the
/// rest of the stream (read and dropped here) fails, the run ends with the
/// read error (kx_quit_read_error) instead. Does nothing for other streams.
void kx_refuse_if_damaged(std::FILE* file, const char* format, const char* path);
/// Whether `file` is a decompressing stream of kx_open_input.
bool kx_is_decompressing(std::FILE* file);
/// Whether this build reads files of `compression` ("gzip", "bzip2", "xz",
/// "zstd") directly.
bool kx_decompresses(const char* compression);

/// The longest line, line break not counted, that any reader of the program
/// takes: 1 MiB. No file the program reads has lines anywhere near it, and
/// a file without line breaks (a binary file, /dev/zero) would otherwise be
/// read into memory until the memory runs out.
inline constexpr std::size_t kx_line_cap = std::size_t{1} << 20;

/// Where a reader is, for its messages: the kind of file ("Network"), its
/// path, and the number of the line being read (1 for the first).
struct input_place {
  const char* kind;
  const char* path;
  long long line;
};

/// Ends the run with "<Kind> file: <path>, line <n>: the line is longer than
/// 1048576 bytes, the most a line may hold."
[[noreturn]] void kx_refuse_long_line(const input_place& where);

/// Reads one whole line into `line` (the line break kept when present),
/// reading no byte beyond it. Returns false at end of file with nothing read.
/// NUL bytes in the line are kept. A line longer than kx_line_cap ends the
/// run (kx_refuse_long_line with `where`).
bool kx_read_line(std::FILE* file, std::string& line, const input_place& where);

/// The next white-space separated token of a stream into `token`; false
/// when none is left. `where.line` counts the line breaks passed, so that it
/// names the line the token is on. A token longer than kx_line_cap ends the
/// run with "<Kind> file: <path>, line <n>: a name longer than 1048576 bytes,
/// the most a name may hold."; one too long for the memory with `message`.
bool read_token(std::FILE* file, std::string& token, input_place& where, const char* message);

/// A newly allocated copy of the next line without its trailing white space,
/// or null at end of file or for a line of white space only. A NUL byte ends
/// the line's text. The program does not call it.
std::unique_ptr<char[]> read_line(std::FILE* file);
/// 1 when `path` names a directory, 0 for anything else, -1 when its status
/// cannot be obtained. The program does not call it.
int is_dir(const char* path);
/// 1 when `path` can be opened for reading, else 0. The program does not
/// call it.
int file_exists(const char* path);

/// The size in bytes of the regular file `path`, or UINT64_MAX when it is
/// no regular file or its status cannot be obtained.
uint64_t kx_file_size(const char* path);

/// What an input file is, as far as a reader must know before it parses:
/// a directory (which opens, but reads as an error), a file compressed by a
/// common tool (recognised by its magic bytes), or anything else.
struct input_kind {
  bool directory = false;
  const char* compression = nullptr;  ///< "gzip", "bzip2", "xz", "zstd" or null
  const char* decompress = nullptr;   ///< the command that undoes it, e.g. "gunzip"
};
/// Looks at the opened stream `file` without moving its position: its
/// status, and for a regular file its first bytes (read with pread). Pipes
/// and devices are never taken for compressed files.
input_kind kx_input_kind(std::FILE* file);
/// Ends the run when the opened input `file` is compressed in a format this
/// build cannot read (kx_open_input decompresses the others), with
/// "<Kind> file <path> is gzip-compressed; decompress it first (gunzip
/// <path>)." (kind e.g. "Network"), or when it is a directory, with
/// `directory_format` (one %s, the path) when that is not null.
void kx_refuse_unreadable_input(std::FILE* file, const char* kind, const char* path,
                                const char* directory_format);

}  // namespace kx
