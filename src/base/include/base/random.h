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

// --- the names of the streams of a seeded run ------------------------------
//
// Every stream of a seeded run is stream_for(seed, a, b): `a` names the
// purpose (for the children, together with the generation), `b` the slot,
// member or child within it. This is the one registry of purposes: each has
// a range of `a` of its own, listed in kx_stream_purposes, and the names
// below are made only from those ranges, so that no two purposes can draw
// from the same stream. A new purpose takes a new row and a range that
// overlaps no other (a test checks that they are disjoint).

/// One purpose and the range first_a .. last_a of the `a` of its streams.
struct stream_purpose {
  const char* name;
  uint64_t first_a;
  uint64_t last_a;
};

enum stream_purpose_row : int32_t {
  kx_purpose_child = 0,
  kx_purpose_main,
  kx_purpose_shuffle,
  kx_purpose_read,
  kx_purpose_seed_member,
  kx_purpose_polish,
  kx_purpose_anneal,
  kx_purpose_count
};

inline constexpr stream_purpose kx_stream_purposes[kx_purpose_count] = {
    // Child k of generation g (1 .. 2^31 - 1): stream_for(seed, g, k).
    {"child", 0, (uint64_t{1} << 31) - 1},
    // The main thread's draws (quicksort pivots), b = 0.
    {"main", uint64_t{1} << 62, uint64_t{1} << 62},
    // The initial shuffle of slot b.
    {"shuffle", (uint64_t{1} << 62) + 1, (uint64_t{1} << 62) + 1},
    // The random completion of the alignment file read into slot b.
    {"read", (uint64_t{1} << 62) + 2, (uint64_t{1} << 62) + 2},
    // Member b seeded from the node similarity (--init).
    {"seed member", (uint64_t{1} << 62) + 3, (uint64_t{1} << 62) + 3},
    // The polish of slot b in polish round r (-1 for the final polish, else
    // the generation): a = first_a + r + 1.
    {"polish", uint64_t{1} << 63, (uint64_t{1} << 63) + (uint64_t{1} << 31)},
    // Annealing chain b (--anneal): its moves and the polish of its start.
    {"anneal", (uint64_t{1} << 62) + 4, (uint64_t{1} << 62) + 4},
};

/// The `a` of the streams of the children of generation g (g >= 0).
constexpr uint64_t kx_stream_child(int32_t generation) {
  return kx_stream_purposes[kx_purpose_child].first_a + static_cast<uint64_t>(generation);
}
constexpr uint64_t kx_stream_main = kx_stream_purposes[kx_purpose_main].first_a;
constexpr uint64_t kx_stream_shuffle = kx_stream_purposes[kx_purpose_shuffle].first_a;
constexpr uint64_t kx_stream_read = kx_stream_purposes[kx_purpose_read].first_a;
constexpr uint64_t kx_stream_seed_member = kx_stream_purposes[kx_purpose_seed_member].first_a;
constexpr uint64_t kx_stream_anneal = kx_stream_purposes[kx_purpose_anneal].first_a;
/// The `a` of the polish streams of round r (-1 .. 2^31 - 1).
constexpr uint64_t kx_stream_polish(int64_t round) {
  return kx_stream_purposes[kx_purpose_polish].first_a + static_cast<uint64_t>(round + 1);
}

}  // namespace kx
