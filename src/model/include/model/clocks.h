// The offset between the clocks of two networks, estimated from their
// activity over time.
#pragma once

#include <span>

namespace kx {

/// One contact's time interval, in double precision.
struct time_interval {
  double start = 0.0;
  double end = 0.0;
};

/// The offset that best lines up the activity of `b` with that of `a`.
struct clock_estimate {
  double shift = 0.0;       ///< add to every time of b
  double resolution = 0.0;  ///< the step of the shifts tried (the data's time grid)
  double agreement = 0.0;   ///< cosine of the two activity series at the shift, 0..1
};

/// Estimates the shift s that maximises the correlation of the activity of
/// `a` (the number of its contacts active at each moment) with that of `b`
/// moved by s. The activity is first binned and correlated at every bin
/// offset at once (a fast Fourier transform whose length grows with the
/// number of contacts, at most 2^20); the best bin offsets are then
/// checked, and refined down to the data's resolution, by the exact
/// integral of the product of the two activities. Shifts are tried on the
/// grid that keeps both files' time grids aligned: when every time is a
/// whole number the resolution is the greatest common divisor of the time
/// steps of both, otherwise the smallest gap between two distinct times.
/// Ties go to the smallest shift. Both lists must be non-empty.
/// Time complexity: O(C log C) for C contacts, plus the bins' transform.
clock_estimate clock_offset_estimate(std::span<const time_interval> a,
                                     std::span<const time_interval> b);

}  // namespace kx
