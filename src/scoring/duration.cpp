// Conserved duration: one sweep over two start-sorted interval lists.
#include "scoring/duration.h"

namespace kx {

namespace {

/// One step of the duration sweep: the interval s .. e, taken in start order,
/// against the pending segment b .. a (time under exactly one interval not
/// yet accounted for). Adds to the exclusive sum X and the overlap sum O,
/// each difference formed first, and moves the pending segment on.
inline void sweep_interval(float s, float e, float& b, float& a, float& X, float& O) {
  if (s >= a) {
    X += a - b;
    b = s;
    a = e;
  } else {
    X += s - b;
    if (e < a) {
      O += e - s;
      b = e;
    } else {
      O += a - s;
      b = a;
      a = e;
    }
  }
}

}  // namespace

void conserved_duration(int32_t len1, const float* starts1, const float* ends1, int32_t len2,
                        const float* starts2, const float* ends2, float* overlap,
                        float* exclusive) {
  int32_t i = 0;
  int32_t j = 0;
  float b;  // pending segment b .. a
  float a;
  if (len1 > 0 && (len2 <= 0 || !(starts2[0] < starts1[0]))) {
    b = starts1[0];
    a = ends1[0];
    i = 1;
  } else if (len2 > 0) {
    b = starts2[0];
    a = ends2[0];
    j = 1;
  } else {
    *overlap = 0.0f;
    *exclusive = 0.0f;
    return;
  }
  float X = 0.0f;
  float O = 0.0f;
  while (i < len1 || j < len2) {
    float s;
    float e;
    if (j < len2 && (i >= len1 || starts2[j] < starts1[i])) {
      s = starts2[j];
      e = ends2[j];
      ++j;
    } else {
      s = starts1[i];
      e = ends1[i];
      ++i;
    }
    sweep_interval(s, e, b, a, X, O);
  }
  *overlap = O;
  *exclusive = (a - b) + X;
}

void conserved_duration(int32_t n, const float* starts, const float* ends, float* overlap,
                        float* exclusive) {
  if (n <= 0) {
    *overlap = 0.0f;
    *exclusive = 0.0f;
    return;
  }
  if (n == 1) {
    *overlap = 0.0f;
    *exclusive = ends[0] - starts[0];
    return;
  }
  float b = starts[0];
  float a = ends[0];
  float X = 0.0f;
  float O = 0.0f;
  for (int32_t k = 1; k < n; ++k) {
    const float s = starts[k];
    const float e = ends[k];
    sweep_interval(s, e, b, a, X, O);
  }
  *overlap = O;
  *exclusive = (a - b) + X;
}

}  // namespace kx
