// Input files compressed by gzip, bzip2, xz or zstd, read through a stdio
// stream that decompresses as it goes (glibc's fopencookie), so that every
// reader keeps reading a FILE*. Each format is there when the build found
// its library (KX_HAVE_ZLIB, KX_HAVE_BZIP2, KX_HAVE_LZMA, KX_HAVE_ZSTD).
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/errors.h"
#include "base/files.h"

#if KX_HAVE_ZLIB
#include <zlib.h>
#endif
#if KX_HAVE_BZIP2
#include <bzlib.h>
#endif
#if KX_HAVE_LZMA
#include <lzma.h>
#endif
#if KX_HAVE_ZSTD
#include <zstd.h>
#endif

namespace kx {

namespace {

constexpr const char* kDecoderMessage = "Error allocating decompressor. Not enough memory?";
constexpr std::size_t kInputBytes = 1 << 16;

/// One decompressor: turns compressed bytes into plain ones, one step at a
/// time, and says where a stream ends so that concatenated streams (as
/// `cat a.gz b.gz` or parallel compressors make them) read as one.
class codec {
 public:
  enum class state { more, stream_end, error };
  virtual ~codec() = default;
  /// Consumes up to `in_len` bytes of `in` (`used`) and writes up to
  /// `out_len` bytes to `out` (`made`). `input_finished` is true when no
  /// more input follows the bytes given.
  virtual state step(const unsigned char* in, std::size_t in_len, std::size_t& used, char* out,
                     std::size_t out_len, std::size_t& made, bool input_finished) = 0;
  /// Whether the bytes after a finished stream begin another stream of this
  /// format; then `restart` prepares for it.
  virtual bool starts_stream(const unsigned char* p, std::size_t n) const = 0;
  virtual bool restart() = 0;
  /// What went wrong, after state::error.
  const std::string& error() const { return error_; }

 protected:
  std::string error_;
};

#if KX_HAVE_ZLIB
class gzip_codec final : public codec {
 public:
  bool init() { return inflateInit2(&z_, 15 + 16) == Z_OK && (ready_ = true); }
  ~gzip_codec() override {
    if (ready_) inflateEnd(&z_);
  }
  state step(const unsigned char* in, std::size_t in_len, std::size_t& used, char* out,
             std::size_t out_len, std::size_t& made, bool) override {
    z_.next_in = const_cast<unsigned char*>(in);
    z_.avail_in = static_cast<uInt>(in_len);
    z_.next_out = reinterpret_cast<unsigned char*>(out);
    z_.avail_out = static_cast<uInt>(out_len);
    const int r = inflate(&z_, Z_NO_FLUSH);
    used = in_len - z_.avail_in;
    made = out_len - z_.avail_out;
    if (r == Z_STREAM_END) return state::stream_end;
    if (r == Z_OK || r == Z_BUF_ERROR) return state::more;
    error_ = z_.msg != nullptr ? z_.msg : zError(r);
    return state::error;
  }
  bool starts_stream(const unsigned char* p, std::size_t n) const override {
    return n >= 2 && p[0] == 0x1f && p[1] == 0x8b;
  }
  bool restart() override { return inflateReset(&z_) == Z_OK; }

 private:
  z_stream z_{};
  bool ready_ = false;
};
#endif

#if KX_HAVE_BZIP2
class bzip2_codec final : public codec {
 public:
  bool init() { return BZ2_bzDecompressInit(&s_, 0, 0) == BZ_OK && (ready_ = true); }
  ~bzip2_codec() override {
    if (ready_) BZ2_bzDecompressEnd(&s_);
  }
  state step(const unsigned char* in, std::size_t in_len, std::size_t& used, char* out,
             std::size_t out_len, std::size_t& made, bool) override {
    s_.next_in = reinterpret_cast<char*>(const_cast<unsigned char*>(in));
    s_.avail_in = static_cast<unsigned>(in_len);
    s_.next_out = out;
    s_.avail_out = static_cast<unsigned>(out_len);
    const int r = BZ2_bzDecompress(&s_);
    used = in_len - s_.avail_in;
    made = out_len - s_.avail_out;
    if (r == BZ_STREAM_END) return state::stream_end;
    if (r == BZ_OK) return state::more;
    error_ = r == BZ_MEM_ERROR ? "not enough memory" : "the bzip2 data is damaged";
    return state::error;
  }
  bool starts_stream(const unsigned char* p, std::size_t n) const override {
    return n >= 3 && p[0] == 'B' && p[1] == 'Z' && p[2] == 'h';
  }
  bool restart() override {
    BZ2_bzDecompressEnd(&s_);
    s_ = bz_stream{};
    ready_ = BZ2_bzDecompressInit(&s_, 0, 0) == BZ_OK;
    return ready_;
  }

 private:
  bz_stream s_{};
  bool ready_ = false;
};
#endif

#if KX_HAVE_LZMA
class xz_codec final : public codec {
 public:
  // LZMA_CONCATENATED reads every stream of the file and its padding.
  bool init() {
    return lzma_stream_decoder(&s_, UINT64_MAX, LZMA_CONCATENATED) == LZMA_OK && (ready_ = true);
  }
  ~xz_codec() override {
    if (ready_) lzma_end(&s_);
  }
  state step(const unsigned char* in, std::size_t in_len, std::size_t& used, char* out,
             std::size_t out_len, std::size_t& made, bool input_finished) override {
    s_.next_in = in;
    s_.avail_in = in_len;
    s_.next_out = reinterpret_cast<uint8_t*>(out);
    s_.avail_out = out_len;
    const lzma_ret r = lzma_code(&s_, input_finished ? LZMA_FINISH : LZMA_RUN);
    used = in_len - s_.avail_in;
    made = out_len - s_.avail_out;
    switch (r) {
      case LZMA_STREAM_END: return state::stream_end;
      case LZMA_OK: return state::more;
      // No progress at the end of the input: the data stops early.
      case LZMA_BUF_ERROR:
        if (made > 0 || used > 0) return state::more;
        error_ = "the xz data ends early (cut off?)";
        break;
      case LZMA_MEM_ERROR:
      case LZMA_MEMLIMIT_ERROR: error_ = "not enough memory"; break;
      case LZMA_FORMAT_ERROR: error_ = "not in the xz format"; break;
      case LZMA_OPTIONS_ERROR: error_ = "the xz data uses options this library lacks"; break;
      default: error_ = "the xz data is damaged"; break;
    }
    return state::error;
  }
  bool starts_stream(const unsigned char*, std::size_t) const override { return false; }
  bool restart() override { return false; }

 private:
  lzma_stream s_ = LZMA_STREAM_INIT;
  bool ready_ = false;
};
#endif

#if KX_HAVE_ZSTD
class zstd_codec final : public codec {
 public:
  bool init() { return (d_ = ZSTD_createDCtx()) != nullptr; }
  ~zstd_codec() override { ZSTD_freeDCtx(d_); }
  state step(const unsigned char* in, std::size_t in_len, std::size_t& used, char* out,
             std::size_t out_len, std::size_t& made, bool) override {
    ZSTD_inBuffer ib{in, in_len, 0};
    ZSTD_outBuffer ob{out, out_len, 0};
    const std::size_t r = ZSTD_decompressStream(d_, &ob, &ib);
    used = ib.pos;
    made = ob.pos;
    if (ZSTD_isError(r)) {
      error_ = ZSTD_getErrorName(r);
      return state::error;
    }
    // 0: a frame is decoded and flushed whole.
    return r == 0 ? state::stream_end : state::more;
  }
  // The library reads the next frame (or skippable frame) itself and
  // refuses bytes that are none.
  bool starts_stream(const unsigned char*, std::size_t n) const override { return n > 0; }
  bool restart() override { return true; }

 private:
  ZSTD_DCtx* d_ = nullptr;
};
#endif

/// The state behind one decompressing stream: the compressed file, its
/// input buffer, the codec, and what went wrong.
struct inflow {
  kx_file raw;
  std::unique_ptr<codec> decoder;
  const char* format = "";
  std::vector<unsigned char> in;
  std::size_t pos = 0;
  std::size_t len = 0;
  bool raw_end = false;   ///< the compressed file has no more bytes
  bool between = false;   ///< a stream has ended; another may follow
  bool finished = false;  ///< every stream has ended
  bool failed = false;
  std::string failure;        ///< why reading failed
  std::FILE* self = nullptr;  ///< the stream handed out, for kx_input_failure
};

// The live decompressing streams, so that a reader can ask why one failed.
std::mutex registry_mutex;
std::vector<inflow*> registry;

// A fatal error ends the process without unwinding, so the readers' handles
// never close their streams: close what is left when the process exits, so
// that the decompressors' memory goes back before the registry does.
void close_live_streams() {
  std::vector<std::FILE*> live;
  {
    const std::lock_guard<std::mutex> lock(registry_mutex);
    for (const inflow* s : registry) live.push_back(s->self);
  }
  for (std::FILE* f : live) std::fclose(f);
}

bool refill(inflow& s) {
  s.pos = 0;
  s.len = std::fread(s.in.data(), 1, s.in.size(), s.raw.get());
  if (s.len == 0) {
    if (std::ferror(s.raw.get())) {
      s.failure = std::string("cannot read the compressed file: ") + std::strerror(errno);
      return false;
    }
    s.raw_end = true;
  }
  return true;
}

ssize_t fail(inflow& s, std::size_t total, std::string why) {
  if (s.failure.empty()) s.failure = std::move(why);
  s.failed = true;
  if (total > 0) return static_cast<ssize_t>(total);
  errno = EIO;
  return -1;
}

// After a stream has ended: another stream of the format, or zero bytes
// (the padding some archivers add), or the end of the file. Anything else
// is not data this reader understands, so it refuses the file rather than
// dropping what follows. False when the file is refused.
bool after_stream(inflow& s) {
  for (;;) {
    if (s.pos == s.len) {
      if (s.raw_end) {
        s.finished = true;
        return true;
      }
      if (!refill(s)) return false;
      continue;
    }
    if (s.in[s.pos] != 0) break;
    ++s.pos;
  }
  const std::size_t left = s.len - s.pos;
  // A magic number cut by the end of the buffer: move it to the front.
  if (left < 4 && !s.raw_end) {
    std::memmove(s.in.data(), s.in.data() + s.pos, left);
    const std::size_t got = std::fread(s.in.data() + left, 1, s.in.size() - left, s.raw.get());
    s.pos = 0;
    s.len = left + got;
    if (got == 0 && std::ferror(s.raw.get())) {
      s.failure = std::string("cannot read the compressed file: ") + std::strerror(errno);
      return false;
    }
    if (got == 0) s.raw_end = true;
  }
  if (!s.decoder->starts_stream(s.in.data() + s.pos, s.len - s.pos)) {
    s.failure = std::string("unexpected bytes after the end of the ") + s.format + " data";
    return false;
  }
  if (!s.decoder->restart()) {
    s.failure = "not enough memory";
    return false;
  }
  s.between = false;
  return true;
}

ssize_t inflow_read(void* cookie, char* buffer, std::size_t size) {
  inflow& s = *static_cast<inflow*>(cookie);
  if (s.failed) {
    errno = EIO;
    return -1;
  }
  std::size_t total = 0;
  while (total < size && !s.failed) {
    if (s.between) {
      if (total > 0) break;
      if (!after_stream(s)) return fail(s, total, s.failure);
      if (s.finished) break;
    }
    if (s.finished) break;
    if (s.pos == s.len && !s.raw_end) {
      if (!refill(s)) return fail(s, total, s.failure);
    }
    const bool last = s.pos == s.len && s.raw_end;
    std::size_t used = 0;
    std::size_t made = 0;
    const codec::state st = s.decoder->step(s.in.data() + s.pos, s.len - s.pos, used,
                                            buffer + total, size - total, made, last);
    s.pos += used;
    total += made;
    if (st == codec::state::error) return fail(s, total, s.decoder->error());
    if (st == codec::state::stream_end) {
      s.between = true;
      continue;
    }
    if (used == 0 && made == 0) {
      // The codec needs more than the file holds.
      if (last)
        return fail(s, total, std::string("the ") + s.format + " data ends early (cut off?)");
      if (s.pos < s.len) return fail(s, total, std::string("the ") + s.format + " data is damaged");
    }
    if (total > 0) break;
  }
  return static_cast<ssize_t>(total);
}

int inflow_close(void* cookie) {
  std::unique_ptr<inflow> s(static_cast<inflow*>(cookie));
  {
    const std::lock_guard<std::mutex> lock(registry_mutex);
    std::erase(registry, s.get());
  }
  return 0;
}

template <class Codec>
std::unique_ptr<codec> make_codec() {
  auto c = kx_try_alloc(kDecoderMessage, [] { return std::make_unique<Codec>(); });
  if (!c->init()) {
    kx_error("%s", kDecoderMessage);
    kx_quit(1);
  }
  return c;
}

// The codec for a compression name, or null when this build has none.
std::unique_ptr<codec> codec_for(const char* compression) {
  const std::string name = compression;
#if KX_HAVE_ZLIB
  if (name == "gzip") return make_codec<gzip_codec>();
#endif
#if KX_HAVE_BZIP2
  if (name == "bzip2") return make_codec<bzip2_codec>();
#endif
#if KX_HAVE_LZMA
  if (name == "xz") return make_codec<xz_codec>();
#endif
#if KX_HAVE_ZSTD
  if (name == "zstd") return make_codec<zstd_codec>();
#endif
  return nullptr;
}

}  // namespace

bool kx_decompresses(const char* compression) {
  const std::string name = compression != nullptr ? compression : "";
  return (KX_HAVE_ZLIB && name == "gzip") || (KX_HAVE_BZIP2 && name == "bzip2") ||
         (KX_HAVE_LZMA && name == "xz") || (KX_HAVE_ZSTD && name == "zstd");
}

kx_file kx_open_input(const char* path) {
  kx_file raw = kx_open(path, "r");
  if (raw == nullptr) return raw;
  const input_kind kind = kx_input_kind(raw.get());
  if (kind.compression == nullptr || !kx_decompresses(kind.compression)) return raw;
  auto s = kx_try_alloc(kDecoderMessage, [] {
    auto state = std::make_unique<inflow>();
    state->in.resize(kInputBytes);
    return state;
  });
  s->decoder = codec_for(kind.compression);
  s->format = kind.compression;
  s->raw = std::move(raw);
  const cookie_io_functions_t functions{inflow_read, nullptr, nullptr, inflow_close};
  std::FILE* f = fopencookie(s.get(), "r", functions);
  if (f == nullptr) {
    kx_error("%s", kDecoderMessage);
    kx_quit(1);
  }
  s->self = f;
  {
    const std::lock_guard<std::mutex> lock(registry_mutex);
    kx_try_alloc(kDecoderMessage, [&] { registry.push_back(s.get()); });
    static const bool closing_at_exit = std::atexit(close_live_streams) == 0;
    (void)closing_at_exit;
  }
  s.release();  // the stream owns it now; inflow_close frees it
  return kx_file(f);
}

bool kx_is_decompressing(std::FILE* file) {
  const std::lock_guard<std::mutex> lock(registry_mutex);
  return std::any_of(registry.begin(), registry.end(),
                     [&](const inflow* s) { return s->self == file; });
}

std::string kx_input_failure(std::FILE* file) {
  const std::lock_guard<std::mutex> lock(registry_mutex);
  for (const inflow* s : registry) {
    if (s->self == file) return s->failure;
  }
  return "";
}

}  // namespace kx
