// The known correct alignment of a test pair (--truth), and the share of the
// domain vertices that an alignment maps as it does.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "model/graph.h"
#include "scoring/alignment.h"

namespace kx {

/// A known mapping: image[d] is the range vertex that domain vertex d truly
/// corresponds to, or -1 when the file does not name d.
struct truth_mapping {
  std::vector<int32_t> image;
};

/// Reads an alignment file (pairs of names, the -G network's name first;
/// `swapped` is 1 when the domain is the -H network) as a known mapping.
/// Draws no random number. Pairs may be fewer than the domain's vertices;
/// a name that is no vertex, a vertex named twice or an odd number of names
/// ends the run with a one-line message.
truth_mapping truth_read(const graph& domain, const graph& range, int32_t swapped,
                         const char* path);

/// The same from pairs given in memory: pair k names first_names[k] of the
/// -G network and second_names[k] of the -H network, checked as a file's
/// pairs are ("Error in truth, pair K. ...").
truth_mapping truth_from_pairs(const graph& domain, const graph& range, int32_t swapped,
                               std::span<const std::string> first_names,
                               std::span<const std::string> second_names);

/// How many domain vertices `a` maps onto their true image, of how many,
/// and of how many the truth names (a truth file may name fewer pairs than
/// the domain has vertices).
struct truth_share {
  int32_t matched = 0;
  int32_t total = 0;
  int32_t known = 0;
  /// matched / total in double precision (NaN for an empty domain).
  double fraction() const;
  /// matched / known in double precision (NaN when the truth names none).
  double known_fraction() const;
};
truth_share truth_correctness(const alignment& a, const truth_mapping& truth);

}  // namespace kx
