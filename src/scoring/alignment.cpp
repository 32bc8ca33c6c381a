// The alignment record and its small operations.
#include "scoring/alignment.h"

#include <cstdio>

#include "base/errors.h"

namespace kx {

// Creates alignment records, estimates their size, and shuffles, breeds and ranks them. A record
// owns its permutation but only points to the two graphs, so both must outlive it. The permutation
// spans every range vertex, and the shuffle and the crossover work on that alone: the stored
// scores stay as they were.
std::unique_ptr<alignment> alignment_calloc(const graph& domain, const graph& range) {
  if (domain.vertex_count > range.vertex_count) {
    std::printf("alignment_malloc: Size of domain is larger than size of range\n");
    return nullptr;
  }
  auto a = kx_try_alloc("Error allocating alignment. Not enough memory?",
                        [] { return std::make_unique<alignment>(); });
  a->domain = &domain;
  a->range = &range;
  a->perm = permutation_calloc(range.vertex_count);
  if (range.edge_count <= kx_memo_max_entries) {
    kx_try_alloc("Error allocating alignment. Not enough memory?", [&] {
      a->memo.assign(static_cast<size_t>(range.edge_count), duration_memo{});
      return 0;
    });
  }
  return a;
}

// The same limit on range edges as in alignment_calloc decides whether the memo counts, so the two
// must change together. The domain adds nothing, because the permutation is sized by the range.
double alignment_bytes(const graph& /*domain*/, const graph& range) {
  const double memo = range.edge_count <= kx_memo_max_entries
                          ? static_cast<double>(range.edge_count) * sizeof(duration_memo)
                          : 0.0;
  return sizeof(alignment) + permutation_bytes(range.vertex_count) + memo;
}

void alignment_delete(std::unique_ptr<alignment> a) { a.reset(); }

void alignment_randomize(alignment& a) {
  permutation_randomize(*a.perm);
  a.parents = {};
}

void alignment_randomize(alignment& a, draw_source draws) { permutation_randomize(*a.perm, draws); }

void alignment_tensor(alignment& child, const alignment& first, const alignment& second,
                      tensor_aux_space& space) {
  alignment_tensor(child, first, second, space, draw_source{});
}

void alignment_tensor(alignment& child, const alignment& first, const alignment& second,
                      tensor_aux_space& space, draw_source draws) {
  tensor(*child.perm, *first.perm, *second.perm, space, draws);
}

int alignment_compare(const alignment& a, const alignment& b, const carrier* /*c*/) {
  // Scores of 0.25 for a and 0.75 for b give 0.5, hence 1 - 0 = 1, so a sort by this puts higher
  // scores first.
  const float difference = b.score - a.score;
  return (difference > 0.0f) - (difference < 0.0f);
}

}  // namespace kx
