// Conserved duration: how long the two event lists of a composite entry are
// active at once, and how long only one of them is.
#pragma once

#include <cstdint>

namespace kx {

/// Overlap and exclusive time of two start-sorted disjoint interval lists.
/// Time complexity: O(len1 + len2); allocates nothing.
void conserved_duration(int32_t len1, const float* starts1, const float* ends1, int32_t len2,
                        const float* starts2, const float* ends2, float* overlap, float* exclusive);
/// The same sweep over one start-sorted list; the program does not call it.
void conserved_duration(int32_t n, const float* starts, const float* ends, float* overlap,
                        float* exclusive);

}  // namespace kx
