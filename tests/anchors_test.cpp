// Known pairs (anchors): the reader and its refusals, and holding them in a
// permutation.
#include "scoring/anchors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "model/permutation.h"
#include "reference_scorer.h"
#include "test_support.h"

using namespace kx;

namespace {

using testing::ExitedWithCode;

//   domain  a b c d        range  v w x y z
struct anchor_pair : testing::Test {
  std::unique_ptr<graph> domain = make_graph({"a", "b", "c", "d"}, {{0, 1, {{0.0f, 1.0f}}}});
  std::unique_ptr<graph> range =
      make_graph({"v", "w", "x", "y", "z"}, {{2, 3, {{0.0f, 1.0f}}}, {0, 4, {{0.0f, 1.0f}}}});
  temp_dir dir;
};

TEST_F(anchor_pair, ReadsPairsInEitherOrientationAndARepeatOnce) {
  // The -G name first: with the domain as -G, then with the domain as -H.
  const std::string straight = dir.write("straight.txt", "c x\na z\nc x\n");
  const anchor_set s = anchors_read(*domain, *range, 0, straight.c_str());
  EXPECT_EQ(s.domain, (std::vector<int32_t>{0, 2}));
  EXPECT_EQ(s.range, (std::vector<int32_t>{4, 2}));
  EXPECT_EQ(s.by_range, (std::vector<int32_t>{1, 0}));
  const std::string turned = dir.write("turned.txt", "x c\nz a\n");
  const anchor_set t = anchors_read(*domain, *range, 1, turned.c_str());
  EXPECT_EQ(t.domain, s.domain);
  EXPECT_EQ(t.range, s.range);

  EXPECT_EQ(anchor_image(s, 0), 4);
  EXPECT_EQ(anchor_image(s, 1), -1);
  EXPECT_EQ(anchor_preimage(s, 2), 2);
  EXPECT_EQ(anchor_preimage(s, 3), -1);
  EXPECT_TRUE(anchor_holds(s, 2));
  EXPECT_FALSE(anchor_holds(s, 3));

  const std::string empty = dir.write("empty.txt", "\n");
  EXPECT_EQ(anchors_read(*domain, *range, 0, empty.c_str()).count(), 0);
}

TEST_F(anchor_pair, RefusesContradictionsAndUnknownNamesWithOneLine) {
  struct bad_file {
    const char* name;
    std::string text;
    int32_t swapped;
    std::string tail;  // what follows "Error in anchors file: <path>. " (a regex)
  };
  const std::vector<bad_file> cases = {
      {"domain_twice", "a x\nb y\na z\n", 0,
       "Vertex a of the -G network is paired with both x and z\\."},
      {"range_twice", "a x\nb x\n", 0, "Vertex x of the -H network is paired with both a and b\\."},
      {"domain_twice_swapped", "x a\ny a\n", 1,
       "Vertex a of the -H network is paired with both x and y\\."},
      {"unknown", "a x\nb nowhere\n", 0, "Unknown vertex names: b or nowhere\\."},
      {"wrong_side", "x a\n", 0, "Unknown vertex names: x or a\\."},
      {"no_partner", "a x\nb\n", 0, "The last name b has no partner\\."},
  };
  for (const bad_file& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.write(std::string(c.name) + ".txt", c.text);
    EXPECT_EXIT(anchors_read(*domain, *range, c.swapped, path.c_str()), ExitedWithCode(1),
                "^Error in anchors file: " + path + "\\. " + c.tail + "\n$");
  }
  const std::string missing = dir.file("missing.txt");
  EXPECT_EXIT(anchors_read(*domain, *range, 0, missing.c_str()), ExitedWithCode(1),
              "^Couldn't open anchors file: " + missing + "\n$");
  EXPECT_EXIT(anchors_read(*domain, *range, 0, dir.path().c_str()), ExitedWithCode(1),
              "^Error reading anchors file: " + dir.path() + " is a directory\\.\n$");
}

TEST(AnchorsHold, EveryPermutationEndsHoldingTheAnchorsWithFewExchanges) {
  // Anchors on a third of the first 40 places of a permutation of 60; each
  // permutation is drawn at random and then held.
  anchor_set a;
  std::mt19937 gen(11);
  std::vector<int32_t> images(60);
  std::iota(images.begin(), images.end(), 0);
  std::shuffle(images.begin(), images.end(), gen);
  for (int32_t d = 0; d < 40; d += 3) {
    a.domain.push_back(d);
    a.range.push_back(images[static_cast<size_t>(d)]);
  }
  a.by_range.resize(a.domain.size());
  std::iota(a.by_range.begin(), a.by_range.end(), 0);
  std::sort(a.by_range.begin(), a.by_range.end(), [&](int32_t x, int32_t y) {
    return a.range[static_cast<size_t>(x)] < a.range[static_cast<size_t>(y)];
  });
  for (int round = 0; round < 200; ++round) {
    permutation p;
    p.degree = 60;
    p.values.resize(60);
    std::iota(p.values.begin(), p.values.end(), 0);
    std::shuffle(p.values.begin(), p.values.end(), gen);
    const std::vector<int32_t> before = p.values;
    const int32_t exchanges = anchors_hold(p, a);
    ASSERT_TRUE(anchors_held(p, a));
    EXPECT_LE(exchanges, a.count());
    // Still a permutation, and a place that held no anchor's image and is
    // not an anchored place keeps its value.
    std::vector<int32_t> sorted = p.values;
    std::sort(sorted.begin(), sorted.end());
    for (int32_t i = 0; i < 60; ++i) ASSERT_EQ(sorted[static_cast<size_t>(i)], i);
    for (int32_t s = 0; s < 60; ++s) {
      if (anchor_preimage(a, before[static_cast<size_t>(s)]) < 0 && !anchor_holds(a, s)) {
        EXPECT_EQ(p.values[static_cast<size_t>(s)], before[static_cast<size_t>(s)]);
      }
    }
    EXPECT_EQ(anchors_hold(p, a), 0);  // nothing left to do
  }
}

}  // namespace
