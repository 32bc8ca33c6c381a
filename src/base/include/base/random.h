// Random numbers: the process-wide generator of unseeded runs (std::rand,
// shared by every thread) and the counter-based SplitMix64 streams of
// seeded runs, one small state per stream, so that every child of every
// generation can draw from a stream of its own and a seeded run's draws do
// not depend on which thread makes them.
#pragma once

#include <cstdint>

namespace kx {

/// One draw from the process-wide generator (`std::rand`), 0 .. 2^31 - 1.
/// Draws from several threads share one sequence; a mutex makes each draw a
/// single race-free step.
int kx_rand();
/// Seeds the process-wide generator (`std::srand`) under the same mutex.
void kx_srand(unsigned int seed);

/// The SplitMix64 output function: a bijective mix of one 64-bit word.
constexpr uint64_t kx_mix64(uint64_t z) {
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

/// One SplitMix64 stream.
struct stream {
  uint64_t state = 0;

  /// The next 64-bit value.
  uint64_t next() { return kx_mix64(state += 0x9e3779b97f4a7c15ULL); }
  /// A value in 0 .. 2^31 - 1, the range of the process-wide generator, so
  /// that seeded and unseeded runs share every algorithm that draws.
  int32_t next31() { return static_cast<int32_t>(next() >> 33); }
};

/// Where an algorithm that draws takes its numbers from: the process-wide
/// generator (the default, `own` null) or one stream. Copies share the
/// stream they point at, so a draw_source is passed by value.
struct draw_source {
  stream* own = nullptr;

  /// The next number in 0 .. 2^31 - 1.
  int32_t next() const { return own != nullptr ? own->next31() : static_cast<int32_t>(kx_rand()); }
};

/// The stream of `seed` for one purpose: `a` and `b` name it (for example a
/// generation and a child slot). Distinct (seed, a, b) give unrelated streams.
constexpr stream stream_for(uint64_t seed, uint64_t a, uint64_t b) {
  const uint64_t s = kx_mix64(kx_mix64(kx_mix64(seed + 0x9e3779b97f4a7c15ULL) + a) + b);
  return stream{s};
}

/// The names of the streams of a seeded run, one registry for every purpose
/// (the `a` of stream_for(seed, a, b)). Child k of generation g draws from
/// stream_for(seed, g, k); the names below are those no generation number
/// can take: the main-thread stream (quicksort pivots), the initial
/// shuffles and the completion of alignments read from files.
constexpr uint64_t kx_stream_main = uint64_t{1} << 62;
constexpr uint64_t kx_stream_shuffle = (uint64_t{1} << 62) + 1;
/// Seeded runs: the random completion of alignment files read into slots.
constexpr uint64_t kx_stream_read = (uint64_t{1} << 62) + 2;
/// The quality extensions: member j seeded from the node similarity, and
/// the polish of slot k in polish round r (kx_stream_polish + r).
constexpr uint64_t kx_stream_seed_member = 0x5eed;
constexpr uint64_t kx_stream_polish = 0x9011;

}  // namespace kx
