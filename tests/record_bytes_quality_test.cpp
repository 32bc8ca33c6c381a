// The records of the quality extensions say what they allocate: the polish
// workspace, the candidate lists and the seeding scratch exactly; the
// signature features and the similarity at the most they hold at once.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "counting_allocator.h"
#include "model/graph_read.h"
#include "quality/polish.h"
#include "quality/seeding.h"
#include "quality/signatures.h"
#include "test_support.h"

using namespace kx;

namespace {

std::unique_ptr<graph> read_network(const temp_dir& dir, const char* name, int vertices, int pairs,
                                    unsigned seed) {
  testing::internal::CaptureStdout();
  auto g = graph_read(dir.write(name, random_network_text(vertices, pairs, seed, false)).c_str());
  testing::internal::GetCapturedStdout();
  return g;
}

}  // namespace

TEST(RecordBytes, EachQualityRecordAllocatesWhatItsByteFunctionSays) {
  temp_dir dir;
  const auto d = read_network(dir, "d.txt", 300, 2500, 3);
  const auto r = read_network(dir, "r.txt", 420, 3000, 4);

  int64_t before = counting::live_bytes();
  const auto w = polish_workspace_malloc(*d, *r);
  EXPECT_EQ(static_cast<double>(counting::live_bytes() - before), polish_workspace_bytes(*d, *r));

  worker_team team(3);
  std::vector<float> matrix(300 * 420);
  for (size_t k = 0; k < matrix.size(); ++k) matrix[k] = static_cast<float>(k % 97);
  for (const int32_t k : {16, 500}) {
    before = counting::live_bytes();
    candidate_lists c;
    candidate_lists_build(matrix.data(), 300, 420, k, team, c);
    EXPECT_EQ(static_cast<double>(counting::live_bytes() - before),
              candidate_lists_bytes(300, 420, k));
    before = counting::live_bytes();
    seeding_workspace s;
    seeding_workspace_init(s, c);
    EXPECT_EQ(static_cast<double>(counting::live_bytes() - before),
              seeding_workspace_bytes(300, 420, k));
  }

  // The features: the most held at once is what the function says.
  for (const int32_t hands : {1, 3}) {
    SCOPED_TRACE(std::to_string(hands) + " hands");
    worker_team t(hands);
    const time_frame frame = signature_frame(*d, *r);
    std::vector<float> features;
    before = counting::live_bytes();
    counting::reset_peak();
    signature_features(*r, frame, t, features);
    EXPECT_EQ(static_cast<double>(counting::peak_bytes() - before),
              signature_features_bytes(*r, hands));

    // The similarity: its matrix is zeroed pages (calloc), which are not
    // counted here, so the count with the matrix added may exceed what is
    // held at once by at most the matrix, and by no more than the
    // calibration's differences (one per row at most) fall short of it.
    zeroed_array<float> sim;
    const signature_options o = signature_defaults();
    before = counting::live_bytes();
    counting::reset_peak();
    similarity_compute(*d, *r, o, t, sim);
    const double held = static_cast<double>(counting::peak_bytes() - before) +
                        static_cast<double>(sim.size() * sizeof(float));
    const double stated = similarity_bytes(*d, *r, o, hands);
    EXPECT_GE(stated, held);
    EXPECT_LE(stated - held, 300 * sizeof(float));
  }
}
