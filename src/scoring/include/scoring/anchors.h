// Known pairs (--anchors): domain vertices whose images are given, held
// fixed in every alignment a run makes. The set takes memory in proportion
// to the number of pairs; lookups are binary searches.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "model/graph.h"
#include "model/permutation.h"

namespace kx {

/// Pairs of a domain vertex and its range vertex, one to one. `domain` is
/// increasing and range[i] is the image of domain[i]; `by_range` lists the
/// pair positions in increasing order of their range vertex.
struct anchor_set {
  std::vector<int32_t> domain;
  std::vector<int32_t> range;
  std::vector<int32_t> by_range;
  int32_t count() const { return static_cast<int32_t>(domain.size()); }
};

/// Reads an anchors file: pairs of names in the alignment file format (the
/// -G network's name first; `swapped` is 1 when the domain is the -H
/// network), as many as it has. A pair given twice counts once. A name that
/// is no vertex of its network, a vertex paired with two different
/// partners or a name without a partner ends the run with a one-line
/// message. Draws no random number.
anchor_set anchors_read(const graph& domain, const graph& range, int32_t swapped, const char* path);

/// The same set from pairs of names held in memory (first_names[i] of the
/// -G network with second_names[i] of the -H network), with the same checks
/// and messages.
anchor_set anchors_from_pairs(const graph& domain, const graph& range, int32_t swapped,
                              std::span<const std::string> first_names,
                              std::span<const std::string> second_names);

/// The heap bytes of an anchor set of `count` pairs.
double anchor_set_bytes(int32_t count);

/// The image of domain vertex d, or -1 when d is not anchored.
int32_t anchor_image(const anchor_set& a, int32_t d);
/// The anchored domain vertex whose image is range vertex r, or -1.
int32_t anchor_preimage(const anchor_set& a, int32_t r);
/// Whether domain vertex d is anchored.
inline bool anchor_holds(const anchor_set& a, int32_t d) { return anchor_image(a, d) >= 0; }

/// Moves the anchors' images into place in `p` (p.values[d] = image of d for
/// every anchored d) by exchanging each with the value at its place; the
/// other values keep their relative arrangement as far as those exchanges
/// allow. Returns the number of exchanges (0 when p already held every
/// anchor). Allocates nothing; time O(degree * log(anchors)).
int32_t anchors_hold(permutation& p, const anchor_set& a);
/// Whether p maps every anchored domain vertex onto its image.
bool anchors_held(const permutation& p, const anchor_set& a);

}  // namespace kx
