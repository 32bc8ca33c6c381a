// The known correct alignment.
#include "scoring/truth.h"

#include <cstdio>
#include <limits>
#include <string>

#include "base/errors.h"
#include "pair_reader.h"

namespace kx {

namespace {

// Turns known pairs into an array holding the correct range vertex of each domain vertex, then
// counts how often an alignment agrees with it. A file and pairs in memory share one reading loop
// and differ only in the reader built for them. Repeats stay disallowed for this kind, so that
// loop has no case for them.
constexpr pair_file_kind kTruthFile{"truth", "Truth",
                                    "Error reading truth file: %s is a directory.",
                                    "Error allocating truth mapping. Not enough memory?"};

/// Every pair of `pairs`; `path` names a file whose last name may be
/// unpaired (null for pairs given in memory, which never are).
truth_mapping read_mapping(pair_reader& pairs, const graph& domain, const char* path) {
  truth_mapping t;
  // Starting at -1 marks every vertex as unknown; those that no pair names keep it.
  kx_try_alloc(kTruthFile.alloc_message,
               [&] { t.image.assign(static_cast<size_t>(domain.vertex_count), -1); });
  for (;;) {
    int32_t d = -1;
    int32_t r = -1;
    const pair_reader::result got = pairs.next(d, r);
    if (got == pair_reader::result::end) break;
    if (got == pair_reader::result::unpaired) {
      kx_error("Error in truth file: %s. The last name %s has no partner.", path,
               pairs.last_token().c_str());
      kx_quit(1);
    }
    t.image[static_cast<size_t>(d)] = r;
  }
  return t;
}

}  // namespace

truth_mapping truth_read(const graph& domain, const graph& range, int32_t swapped,
                         const char* path) {
  pair_reader pairs(kTruthFile, path, domain, range, swapped);
  return read_mapping(pairs, domain, path);
}

truth_mapping truth_from_pairs(const graph& domain, const graph& range, int32_t swapped,
                               std::span<const std::string> first_names,
                               std::span<const std::string> second_names) {
  pair_reader pairs(kTruthFile, first_names, second_names, domain, range, swapped);
  return read_mapping(pairs, domain, nullptr);
}

// Share of all domain vertices, known or not. With total 10, known 4 and matched 3 this gives 0.3,
// while known_fraction gives 0.75. An empty domain gives NaN, not 0.
double truth_share::fraction() const {
  if (total == 0) return std::numeric_limits<double>::quiet_NaN();
  return static_cast<double>(matched) / static_cast<double>(total);
}

double truth_share::known_fraction() const {
  if (known == 0) return std::numeric_limits<double>::quiet_NaN();
  return static_cast<double>(matched) / static_cast<double>(known);
}

// The truth must come from the same domain and range, since vertices are compared by number.
truth_share truth_correctness(const alignment& a, const truth_mapping& truth) {
  truth_share s;
  s.total = a.domain->vertex_count;
  for (int32_t d = 0; d < s.total; ++d) {
    const int32_t want = truth.image[static_cast<size_t>(d)];
    // An unknown vertex still counts in total, so it lowers fraction() but not known_fraction().
    if (want == -1) continue;
    ++s.known;
    if (a.perm->values[static_cast<size_t>(d)] == want) ++s.matched;
  }
  return s;
}

}  // namespace kx
