// The clock offset of two networks from their activity over time.
#include "model/clocks.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <numeric>
#include <utility>
#include <vector>

#include "base/errors.h"

namespace kx {

namespace {

constexpr const char* kClockMessage = "Error allocating clock estimate. Not enough memory?";
constexpr double kPi = 3.14159265358979323846;

using complex = std::complex<double>;

/// The earliest start and the latest end of a list.
std::pair<double, double> bounds(std::span<const time_interval> list) {
  double lo = list[0].start;
  double hi = list[0].end;
  for (const time_interval& t : list) {
    lo = std::min(lo, t.start);
    hi = std::max(hi, t.end);
  }
  return {lo, hi};
}

/// Whether every time of the list is a whole number that double precision
/// holds exactly.
bool whole_times(std::span<const time_interval> list) {
  const auto whole = [](double v) { return std::fabs(v) < 4.0e15 && v == std::floor(v); };
  return std::all_of(list.begin(), list.end(),
                     [&](const time_interval& t) { return whole(t.start) && whole(t.end); });
}

/// The greatest common divisor of the steps between the whole-number
/// times of a list and its earliest time (0 when all times are equal).
int64_t time_step(std::span<const time_interval> list, double earliest) {
  int64_t g = 0;
  for (const time_interval& t : list) {
    g = std::gcd(g, static_cast<int64_t>(t.start - earliest));
    g = std::gcd(g, static_cast<int64_t>(t.end - earliest));
  }
  return g;
}

/// The smallest positive gap between two distinct times of a list (0 when
/// all times are equal).
double smallest_gap(std::span<const time_interval> list) {
  std::vector<double> times = kx_try_alloc(kClockMessage, [&] {
    std::vector<double> v;
    v.reserve(list.size() * 2);
    for (const time_interval& t : list) {
      v.push_back(t.start);
      v.push_back(t.end);
    }
    return v;
  });
  std::sort(times.begin(), times.end());
  double gap = 0.0;
  for (std::size_t k = 1; k < times.size(); ++k) {
    const double d = times[k] - times[k - 1];
    if (d > 0.0 && (gap == 0.0 || d < gap)) gap = d;
  }
  return gap;
}

/// One network's activity as a step function: its change points in time
/// order, each with the change of the number of active contacts.
struct activity {
  std::vector<double> time;
  std::vector<int32_t> change;
};

activity activity_of(std::span<const time_interval> list) {
  std::vector<std::pair<double, int32_t>> events = kx_try_alloc(kClockMessage, [&] {
    std::vector<std::pair<double, int32_t>> v;
    v.reserve(list.size() * 2);
    for (const time_interval& t : list) {
      if (t.end > t.start) {
        v.emplace_back(t.start, 1);
        v.emplace_back(t.end, -1);
      }
    }
    return v;
  });
  std::sort(events.begin(), events.end());
  activity a;
  kx_try_alloc(kClockMessage, [&] {
    a.time.reserve(events.size());
    a.change.reserve(events.size());
  });
  for (const auto& [t, d] : events) {
    if (!a.time.empty() && a.time.back() == t) {
      a.change.back() += d;
    } else {
      a.time.push_back(t);
      a.change.push_back(d);
    }
  }
  return a;
}

/// The integral over time of a(t) * b(t - shift): the exact correlation of
/// two activities at one shift. Time complexity: O(change points).
double correlation_at(const activity& a, const activity& b, double shift) {
  std::size_t i = 0;
  std::size_t j = 0;
  double level_a = 0.0;
  double level_b = 0.0;
  double sum = 0.0;
  double now = 0.0;
  bool started = false;
  while (i < a.time.size() || j < b.time.size()) {
    const double ta = i < a.time.size() ? a.time[i] : INFINITY;
    const double tb = j < b.time.size() ? b.time[j] + shift : INFINITY;
    const double t = std::min(ta, tb);
    if (started) sum += level_a * level_b * (t - now);
    started = true;
    now = t;
    if (ta == t) level_a += a.change[i++];
    if (tb == t) level_b += b.change[j++];
  }
  return sum;
}

/// In-place radix-2 transform of `x` (its size a power of two), forward
/// (e^-2 pi i jk/n) or inverse without the 1/n factor.
void fft(std::vector<complex>& x, const std::vector<complex>& roots, bool inverse) {
  const std::size_t n = x.size();
  for (std::size_t i = 1, j = 0; i < n; ++i) {
    std::size_t bit = n >> 1;
    for (; (j & bit) != 0; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(x[i], x[j]);
  }
  for (std::size_t len = 2; len <= n; len <<= 1) {
    const std::size_t step = n / len;
    for (std::size_t i = 0; i < n; i += len) {
      for (std::size_t k = 0; k < len / 2; ++k) {
        const complex w = inverse ? std::conj(roots[k * step]) : roots[k * step];
        const complex u = x[i + k];
        const complex v = x[i + k + len / 2] * w;
        x[i + k] = u + v;
        x[i + k + len / 2] = u - v;
      }
    }
  }
}

/// The number of contacts of `list` active in each bin of width `width`
/// from `base`: a contact counts in every bin its interval [start, end)
/// meets, a contact of no length in the bin of its moment.
void bin_activity(std::span<const time_interval> list, double base, double width, std::size_t bins,
                  std::vector<complex>& out) {
  std::vector<double> diff =
      kx_try_alloc(kClockMessage, [&] { return std::vector<double>(bins + 1, 0.0); });
  const auto clamp = [&](double v) {
    return static_cast<std::size_t>(std::clamp(v, 0.0, static_cast<double>(bins - 1)));
  };
  for (const time_interval& t : list) {
    const std::size_t first = clamp(std::floor((t.start - base) / width));
    std::size_t last = first;
    if (t.end > t.start) {
      const double end_bin = std::ceil((t.end - base) / width) - 1.0;
      last = std::max(first, clamp(end_bin));
    }
    diff[first] += 1.0;
    diff[last + 1] -= 1.0;
  }
  double level = 0.0;
  for (std::size_t k = 0; k < bins; ++k) {
    level += diff[k];
    out[k] = complex(level, 0.0);
  }
}

/// The step of the grid of shifts: a shift of s0 + k * r keeps both time
/// grids aligned (the greatest common step of whole times, else the
/// smallest gap between times; 1 when there is none).
double shift_resolution(std::span<const time_interval> a, double a_lo,
                        std::span<const time_interval> b, double b_lo) {
  double r = 0.0;
  if (whole_times(a) && whole_times(b)) {
    r = static_cast<double>(std::gcd(time_step(a, a_lo), time_step(b, b_lo)));
  } else {
    const double ga = smallest_gap(a);
    const double gb = smallest_gap(b);
    r = ga == 0.0 ? gb : (gb == 0.0 ? ga : std::min(ga, gb));
  }
  return r > 0.0 ? r : 1.0;
}

/// The bins of the binned correlation: m grid steps each, so that both
/// series fit a transform of at most `cap` points (the cap grows with the
/// number of contacts); na and nb bins, a transform of n points.
struct binning {
  double m = 1.0;
  double width = 0.0;
  std::size_t na = 0;
  std::size_t nb = 0;
  std::size_t n = 1;
};

binning binning_for(std::size_t contacts, double a_span, double b_span, double r) {
  std::size_t cap = 4096;
  while (cap < (std::size_t{1} << 20) && cap < contacts * 32) cap <<= 1;
  binning g;
  g.m = std::max(1.0, std::ceil((a_span + b_span) / (r * static_cast<double>(cap - 4))));
  for (;;) {
    const double w = g.m * r;
    g.na = static_cast<std::size_t>(std::floor(a_span / w)) + 1;
    g.nb = static_cast<std::size_t>(std::floor(b_span / w)) + 1;
    if (g.na + g.nb <= cap) break;
    g.m *= 2.0;
  }
  g.width = g.m * r;
  while (g.n < g.na + g.nb) g.n <<= 1;
  return g;
}

/// One bin offset of the binned correlation: lag j moves b's bin i onto
/// a's bin i + j.
struct lag {
  double value;
  int64_t j;
};

/// The binned correlation of the two activities at every lag, by the
/// transform; its best `keep` lags first.
std::vector<lag> best_lags(std::span<const time_interval> a, double a_lo,
                           std::span<const time_interval> b, double b_lo, const binning& g,
                           std::size_t& keep) {
  const std::size_t n = g.n;
  std::vector<complex> fa;
  std::vector<complex> fb;
  std::vector<complex> roots;
  kx_try_alloc(kClockMessage, [&] {
    fa.assign(n, complex(0.0, 0.0));
    fb.assign(n, complex(0.0, 0.0));
    roots.resize(n / 2 + 1);
  });
  for (std::size_t k = 0; k < roots.size(); ++k) {
    const double angle = -2.0 * kPi * static_cast<double>(k) / static_cast<double>(n);
    roots[k] = complex(std::cos(angle), std::sin(angle));
  }
  bin_activity(a, a_lo, g.width, g.na, fa);
  bin_activity(b, b_lo, g.width, g.nb, fb);
  fft(fa, roots, false);
  fft(fb, roots, false);
  for (std::size_t k = 0; k < n; ++k) fa[k] *= std::conj(fb[k]);
  std::vector<complex>().swap(fb);
  fft(fa, roots, true);
  std::vector<complex>().swap(roots);
  std::vector<lag> lags = kx_try_alloc(kClockMessage, [&] {
    std::vector<lag> v;
    v.reserve(g.na + g.nb);
    for (std::size_t k = 0; k < g.na; ++k) v.push_back({fa[k].real(), static_cast<int64_t>(k)});
    for (std::size_t k = 1; k < g.nb; ++k) {
      v.push_back({fa[n - k].real(), -static_cast<int64_t>(k)});
    }
    return v;
  });
  std::vector<complex>().swap(fa);
  keep = std::min<std::size_t>(8, lags.size());
  std::partial_sort(lags.begin(), lags.begin() + static_cast<std::ptrdiff_t>(keep), lags.end(),
                    [](const lag& x, const lag& y) { return x.value > y.value; });
  return lags;
}

}  // namespace

clock_estimate clock_offset_estimate(std::span<const time_interval> a,
                                     std::span<const time_interval> b) {
  clock_estimate out;
  if (a.empty() || b.empty()) return out;
  const auto [a_lo, a_hi] = bounds(a);
  const auto [b_lo, b_hi] = bounds(b);
  const double r = shift_resolution(a, a_lo, b, b_lo);
  out.resolution = r;
  const double s0 = a_lo - b_lo;
  const binning g = binning_for(a.size() + b.size(), a_hi - a_lo, b_hi - b_lo, r);
  std::size_t keep = 0;
  const std::vector<lag> lags = best_lags(a, a_lo, b, b_lo, g, keep);

  // Check the candidates exactly and refine each to the grid step: lag j
  // is a shift of s0 + j * width.
  const activity act_a = activity_of(a);
  const activity act_b = activity_of(b);
  const auto steps_shift = [&](int64_t steps) { return s0 + static_cast<double>(steps) * r; };
  const auto better = [](double value, double shift, double best_value, double best_shift) {
    const double tol = 1e-12 * std::max(std::fabs(value), std::fabs(best_value));
    if (value > best_value + tol) return true;
    return value >= best_value - tol && std::fabs(shift) < std::fabs(best_shift);
  };
  const auto step_count = static_cast<int64_t>(g.m);
  double best_value = -1.0;
  double best_shift = 0.0;
  for (std::size_t c = 0; c < keep; ++c) {
    int64_t at = lags[c].j * step_count;
    double at_value = correlation_at(act_a, act_b, steps_shift(at));
    for (int64_t step = step_count; step > 1;) {
      step = (step + 1) / 2;
      for (const int64_t next : {at - step, at + step}) {
        const double v = correlation_at(act_a, act_b, steps_shift(next));
        if (better(v, steps_shift(next), at_value, steps_shift(at))) {
          at = next;
          at_value = v;
        }
      }
    }
    if (best_value < 0.0 || better(at_value, steps_shift(at), best_value, best_shift)) {
      best_value = at_value;
      best_shift = steps_shift(at);
    }
  }
  out.shift = best_shift;
  const double self_a = correlation_at(act_a, act_a, 0.0);
  const double self_b = correlation_at(act_b, act_b, 0.0);
  out.agreement = self_a > 0.0 && self_b > 0.0 ? best_value / std::sqrt(self_a * self_b) : 0.0;
  return out;
}

}  // namespace kx
