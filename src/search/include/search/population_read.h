// The initial population from files: a population file lists alignment
// files, one per line, relative to its own directory.
#pragma once

#include <cstdint>
#include <memory>

#include "scoring/carrier.h"
#include "search/population.h"

namespace kx {

/// A scored, ordered population whose first members are read from the
/// alignment files listed in `path` (names relative to its directory); the
/// members without an entry are random. With `anchors`, every member holds
/// them (population_hold_anchors): a member read with other images for
/// anchored vertices is changed to hold them, and one line on standard
/// error says how many members were.
std::unique_ptr<population> population_read(const carrier& c, int32_t size, int32_t elite_count,
                                            int32_t generations, const graph& domain,
                                            const graph& range, const char* path, int32_t threads,
                                            int32_t swapped, const anchor_set* anchors = nullptr);
/// The same in seeded mode (population_seed(p, seed) before anything is
/// drawn): the random completion of the alignment read into slot k draws
/// from stream_for(seed, kx_stream_read, k), the members without an entry
/// are shuffled by population_shuffle and the ordering's pivots come from
/// the main stream.
std::unique_ptr<population> population_read(const carrier& c, int32_t size, int32_t elite_count,
                                            int32_t generations, const graph& domain,
                                            const graph& range, const char* path, int32_t threads,
                                            int32_t swapped, uint64_t seed,
                                            const anchor_set* anchors = nullptr);

}  // namespace kx
