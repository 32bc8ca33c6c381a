// The records of the quality extensions say what they allocate: the polish
// indexes and workspace, the candidate lists and the seeding scratch
// exactly; the signature features and the similarity at the most they hold
// at once.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "counting_allocator.h"
#include "model/graph_read.h"
#include "quality/anchor_similarity.h"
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
  const auto x = polish_indexes_build(*d, *r);
  EXPECT_EQ(static_cast<double>(counting::live_bytes() - before), polish_indexes_bytes(*d, *r));
  before = counting::live_bytes();
  const auto w = polish_workspace_malloc(*x);
  EXPECT_EQ(static_cast<double>(counting::live_bytes() - before), polish_workspace_bytes(*d, *r));

  worker_team team(3);
  similarity_rows rows;
  rows.rows = 300;
  rows.cols = 420;
  rows.start.push_back(0);
  for (int32_t u = 0; u < 300; ++u) {
    for (int32_t v = u % 3; v < 420; v += 3) {
      rows.col.push_back(v);
      rows.score.push_back(static_cast<float>((u + v) % 97));
    }
    rows.start.push_back(static_cast<int64_t>(rows.col.size()));
  }
  for (const int32_t k : {16, 500}) {
    before = counting::live_bytes();
    candidate_lists c;
    candidate_lists_build(rows, k, team, c);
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

    // The similarity: the function bounds the most it holds at once, the
    // result included, and not by much (it counts the scratch of rows whose
    // nearest are tied, which these networks do not need).
    similarity_rows sim;
    const signature_options o = signature_defaults();
    before = counting::live_bytes();
    counting::reset_peak();
    signature_similarity(*d, *r, o, t, sim);
    const double held = static_cast<double>(counting::peak_bytes() - before);
    const double stated = signature_similarity_bytes(*d, *r, o, hands);
    EXPECT_GE(stated, held);
    EXPECT_LE(stated, 1.5 * held);
    {
      // The feature space kept beside the rows (for the anchors' prior).
      similarity_rows again;
      signature_space space;
      signature_similarity(*d, *r, o, t, again, &space);
      before = counting::live_bytes();
      const double with_space = static_cast<double>(before);
      space = signature_space{};
      EXPECT_EQ(with_space - static_cast<double>(counting::live_bytes()),
                signature_space_bytes(*d, *r, o));
    }

    // The similarity spread from anchors: no more than its function says,
    // and not far below it (its scratch is sized once, before the rounds).
    anchor_set anchors;
    for (int32_t u = 0; u < 300; u += 10) {
      anchors.domain.push_back(u);
      anchors.range.push_back(u + 7);
      anchors.by_range.push_back(static_cast<int32_t>(anchors.by_range.size()));
    }
    before = counting::live_bytes();
    counting::reset_peak();
    {
      anchor_rows rows;
      anchor_similarity(*d, *r, anchors, anchor_defaults(), anchor_prior{}, t, rows);
    }
    const double peak = static_cast<double>(counting::peak_bytes() - before);
    const double said = anchor_similarity_bytes(*d, *r, anchor_defaults(), hands);
    EXPECT_GE(said, peak);
    EXPECT_LE(said, 1.25 * peak);
  }
}
