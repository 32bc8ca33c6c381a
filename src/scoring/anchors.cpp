// Known pairs held fixed in every alignment.
#include "scoring/anchors.h"

#include <algorithm>
#include <numeric>

#include "base/errors.h"
#include "pair_reader.h"

namespace kx {

namespace {
// Holds a set of domain-range pairs fixed in a permutation. Pairs from a file or from memory go
// through read_anchors into one anchor_set, sorted by domain vertex and carrying a second index
// sorted by range vertex; anchor_image and anchor_preimage run binary searches on these two
// orders. anchors_hold uses the second search to send anchored images to their places, and
// anchors_held checks for that state. Code that changes a set must keep both orders, or the
// searches miss pairs.
constexpr const char* kAllocMessage = "Error allocating anchors. Not enough memory?";
}  // namespace

namespace {

constexpr pair_file_kind kAnchorsFile{
    "anchors", "Anchors", "Error reading anchors file: %s is a directory.", kAllocMessage, true};

/// The set of the pairs `pairs` gives (a pair given twice counts once).
anchor_set read_anchors(pair_reader& pairs, const char* path) {
  std::vector<std::pair<int32_t, int32_t>> read;
  for (;;) {
    int32_t d = -1;
    int32_t r = -1;
    const pair_reader::result got = pairs.next(d, r);
    if (got == pair_reader::result::end) break;
    if (got == pair_reader::result::repeat) continue;
    if (got == pair_reader::result::unpaired) {
      kx_error("Error in anchors file: %s. The last name %s has no partner.", path,
               pairs.last_token().c_str());
      kx_quit(1);
    }
    kx_try_alloc(kAllocMessage, [&] { read.emplace_back(d, r); });
  }
  pairs.close();
  std::sort(read.begin(), read.end());
  anchor_set a;
  kx_try_alloc(kAllocMessage, [&] {
    a.domain.resize(read.size());
    a.range.resize(read.size());
    a.by_range.resize(read.size());
  });
  for (size_t i = 0; i < read.size(); ++i) {
    a.domain[i] = read[i].first;
    a.range[i] = read[i].second;
  }
  std::iota(a.by_range.begin(), a.by_range.end(), 0);
  // by_range holds positions of pairs, not vertices. The pairs 4-1 and 2-7 give domain 2 4, range
  // 7 1 and by_range 1 0.
  std::sort(a.by_range.begin(), a.by_range.end(), [&a](int32_t x, int32_t y) {
    return a.range[static_cast<size_t>(x)] < a.range[static_cast<size_t>(y)];
  });
  return a;
}

}  // namespace

anchor_set anchors_read(const graph& domain, const graph& range, int32_t swapped,
                        const char* path) {
  pair_reader pairs(kAnchorsFile, path, domain, range, swapped);
  return read_anchors(pairs, path);
}

anchor_set anchors_from_pairs(const graph& domain, const graph& range, int32_t swapped,
                              std::span<const std::string> first_names,
                              std::span<const std::string> second_names) {
  pair_reader pairs(kAnchorsFile, first_names, second_names, domain, range, swapped);
  return read_anchors(pairs, "(pairs given in memory)");
}

// Counts the three int32_t arrays of a set, so 10 anchors take 120 bytes.
double anchor_set_bytes(int32_t count) {
  return 3.0 * static_cast<double>(count) * sizeof(int32_t);
}

int32_t anchor_image(const anchor_set& a, int32_t d) {
  const auto at = std::lower_bound(a.domain.begin(), a.domain.end(), d);
  // The search stops at the first anchored vertex not below d, which may be a later one: with
  // anchors at 2 and 4, asking for 3 lands on 4, hence the equality test.
  if (at == a.domain.end() || *at != d) return -1;
  return a.range[static_cast<size_t>(at - a.domain.begin())];
}

int32_t anchor_preimage(const anchor_set& a, int32_t r) {
  const auto at = std::lower_bound(
      a.by_range.begin(), a.by_range.end(), r,
      [&a](int32_t pair, int32_t value) { return a.range[static_cast<size_t>(pair)] < value; });
  if (at == a.by_range.end() || a.range[static_cast<size_t>(*at)] != r) return -1;
  return a.domain[static_cast<size_t>(*at)];
}

// Every anchored domain vertex must be a place of p. Values are only exchanged, so p stays a
// permutation.
int32_t anchors_hold(permutation& p, const anchor_set& a) {
  if (a.domain.empty()) return 0;
  int32_t* v = p.values.data();
  int32_t exchanges = 0;
  // Each exchange puts one image at its place for good (no later exchange
  // touches a place that holds its own image), so there are at most as
  // many exchanges as anchors.
  for (int32_t s = 0; s < p.degree; ++s) {
    // An exchange brings a new image to s that may be anchored elsewhere too, so s is looked at
    // again before moving on. With anchors 0-2 and 1-0, the values 1 2 0 become 2 1 0 at s = 1 and
    // 2 0 1 at s = 2.
    for (;;) {
      const int32_t d = anchor_preimage(a, v[s]);
      if (d < 0 || d == s) break;
      std::swap(v[s], v[d]);
      ++exchanges;
    }
  }
  return exchanges;
}

bool anchors_held(const permutation& p, const anchor_set& a) {
  for (size_t i = 0; i < a.domain.size(); ++i) {
    if (p.values[static_cast<size_t>(a.domain[i])] != a.range[i]) return false;
  }
  return true;
}

}  // namespace kx
