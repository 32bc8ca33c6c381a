// Every record of the scoring layer (and the permutation and crossover
// records below it) says what it allocates: its byte function, beside its
// constructor, must equal what the constructor really asks for, so that
// the memory estimate, which sums these functions, forgets no buffer.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "counting_allocator.h"
#include "model/crossover.h"
#include "model/graph_read.h"
#include "model/permutation.h"
#include "scoring/alignment.h"
#include "scoring/carrier.h"
#include "scoring/composite.h"
#include "scoring/scoring.h"
#include "test_support.h"

using namespace kx;

namespace {

/// What `make` returns, and in `bytes` the live heap bytes it left behind.
template <class F>
auto measured(F&& make, double& bytes) {
  const int64_t before = counting::live_bytes();
  auto record = make();
  bytes = static_cast<double>(counting::live_bytes() - before);
  return record;
}

struct networks {
  temp_dir dir;
  std::unique_ptr<graph> domain;
  std::unique_ptr<graph> range;
  networks(int nd, int nr, int pairs) {
    domain = graph_read(dir.write("d.txt", random_network_text(nd, pairs, 1, false)).c_str());
    range = graph_read(dir.write("r.txt", random_network_text(nr, pairs, 2, false)).c_str());
  }
};

}  // namespace

TEST(RecordBytes, EachScoringRecordAllocatesWhatItsByteFunctionSays) {
  // A range small enough for memos and one too large for them.
  for (const int pairs : {3000, 40000}) {
    SCOPED_TRACE(std::to_string(pairs) + " pairs");
    testing::internal::CaptureStdout();
    networks n(300, 400, pairs);
    testing::internal::GetCapturedStdout();
    const graph& d = *n.domain;
    const graph& r = *n.range;

    double bytes = 0.0;
    const auto p = measured([&] { return permutation_calloc(977); }, bytes);
    EXPECT_EQ(bytes, permutation_bytes(977));
    const auto cycles = measured([&] { return cycle_representation_calloc(977); }, bytes);
    EXPECT_EQ(bytes, cycle_representation_bytes(977));
    const auto tensor = measured([&] { return tensor_aux_space_malloc(977); }, bytes);
    EXPECT_EQ(bytes, tensor_aux_space_bytes(977));
    const auto a = measured([&] { return alignment_calloc(d, r); }, bytes);
    EXPECT_EQ(bytes, alignment_bytes(d, r));

    // The first scoring record makes the plan; the next shares it, and gets
    // the arrays of a whole composite only when one is built in it.
    const auto first = measured([&] { return compute_aux_space_malloc(d, r); }, bytes);
    EXPECT_EQ(bytes, compute_aux_space_bytes(d, r, true));
    const auto shared =
        measured([&] { return compute_aux_space_malloc(d, r, first.get()); }, bytes);
    EXPECT_EQ(bytes, compute_aux_space_bytes(d, r, false));
    const int64_t before = counting::live_bytes();
    composite_arrays_ready(*shared, d, r);
    EXPECT_EQ(static_cast<double>(counting::live_bytes() - before), composite_arrays_bytes(d, r));

    // Scoring and building the composite allocate nothing more.
    std::unique_ptr<carrier> c = carrier_create(d, r, 3, 1.0f, nullptr);
    const int64_t scored = counting::live_bytes();
    alignment_compute(*a, *c, *shared);
    alignment_composite_graph(*a, *shared);
    EXPECT_EQ(counting::live_bytes(), scored);
    EXPECT_EQ(static_cast<double>(sizeof(carrier)), carrier_bytes(d, r, false, 0));
  }
}
