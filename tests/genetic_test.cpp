// The population: its ordering, the roulette draw and the parent choice, one
// generation, the worker threads, the statistics and the initial population
// from files.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/errors.h"
#include "base/random.h"
#include "model/adjacency.h"
#include "model/graph.h"
#include "model/graph_read.h"
#include "model/permutation.h"
#include "scoring/alignment.h"
#include "scoring/carrier.h"
#include "scoring/composite.h"
#include "scoring/scoring.h"
#include "search/generation.h"
#include "search/ordering.h"
#include "search/population.h"
#include "search/population_read.h"
#include "search/quality_members.h"
#include "search/stats.h"
#include "test_support.h"

using namespace kx;

namespace {

using members_t = std::vector<std::unique_ptr<alignment>>;

// Bare alignments that carry nothing but a score: enough for the ordering and
// the roulette, which read nothing else.
members_t with_scores(const std::vector<float>& scores) {
  // Members are appended in the order of the scores, so the index of a score is also the original
  // position that the ordering cases refer to.
  members_t m;
  for (const float s : scores) {
    m.push_back(std::make_unique<alignment>());
    m.back()->score = s;
  }
  return m;
}

// Records addresses rather than scores, so members with equal or NaN scores can still be told
// apart after the ordering has moved their owning pointers. The raw pointers own nothing and are
// valid only while the members live.
std::vector<const alignment*> identities(const members_t& m) {
  std::vector<const alignment*> v;
  for (const auto& a : m) v.push_back(a.get());
  return v;
}

// Both lists come by value because they are sorted here. Once sorted they are equal exactly when
// each address occurs equally often in both, so a member that was lost or doubled shows up.
bool same_set(std::vector<const alignment*> a, std::vector<const alignment*> b) {
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  return a == b;
}

// Each ordered comparison with NaN is false, so a score of this kind shows which way the ordering
// and the roulette go when neither "greater" nor "less" holds.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// The numbers kx_rand gives after kx_srand(seed): it wraps std::rand, so the
// sequence is std::rand's after std::srand(seed). Computed before the code
// under test runs, since it reseeds the shared generator.
std::vector<int> rand_sequence(unsigned seed, int count) {
  // The generator is left advanced by count numbers, so callers seed again with kx_srand before
  // the call they examine. Without that, the code would draw the numbers after these instead of
  // the same ones.
  std::srand(seed);
  std::vector<int> v;
  for (int i = 0; i < count; ++i) v.push_back(std::rand());
  return v;
}

/// The parent choice of one child on a wheel prepared over `m` with the
/// sum of its scores `sum`, drawing from the process-wide generator.
void choose_parents(const members_t& m, float sum, int32_t* first, int32_t* second) {
  // A fresh wheel is prepared on each call. Preparing it must draw nothing, since the callers
  // expect the first number after their seed to decide the first parent.
  roulette_wheel w;
  roulette_prepare(w, m.data(), static_cast<int32_t>(m.size()), sum);
  select_parents(w, draw_source{}, first, second);
}

}  // namespace

// --- ordering ---------------------------------------------------------------

TEST(GeneticOrdering, ShortRangesFollowTheirSpecialCases) {
  struct ordering_case {
    const char* name;
    std::vector<float> scores;
    std::vector<int> expected;  // original positions, best first
  };
  // Trace of the five-score case: 0.5 passes 0.3, giving positions 1, 0; the second 0.3 passes its
  // equal, giving 1, 2, 0; the second 0.5 passes everything, its equal included, giving 3, 1, 2,
  // 0; 0.1 stays last. The result is 3, 1, 2, 0, 4.
  const std::vector<ordering_case> cases = {
      {"two equal scores change places", {0.5f, 0.5f}, {1, 0}},
      {"two in order stay", {0.75f, 0.25f}, {0, 1}},
      {"two out of order change places", {0.25f, 0.75f}, {1, 0}},
      {"NaN pair changes places", {kNaN, 0.5f}, {1, 0}},
      // The later of two equal scores passes over the earlier one.
      {"insertion sort puts later ties first", {0.3f, 0.5f, 0.3f, 0.5f, 0.1f}, {3, 1, 2, 0, 4}},
      {"insertion sort of ten distinct",
       {0.1f, 0.9f, 0.2f, 0.8f, 0.3f, 0.7f, 0.4f, 0.6f, 0.5f, 0.0f},
       {1, 3, 5, 7, 8, 6, 4, 2, 0, 9}},
      {"three all equal reverse", {0.2f, 0.2f, 0.2f}, {2, 1, 0}},
      // A NaN compares equal to everything, so it passes over its neighbour.
      {"NaN moves left over a better score", {0.5f, kNaN, 0.2f}, {1, 0, 2}},
  };
  for (const auto& tc : cases) {
    members_t m = with_scores(tc.scores);
    const auto before = identities(m);
    quick_locally_insertion(m.data(), nullptr, static_cast<int32_t>(m.size()));
    // Each final slot is turned back into an original position by looking up its address. An
    // address that was not in the input would give before.size(), a number that no expected list
    // contains.
    std::vector<int> got;
    for (const auto& a : m) {
      got.push_back(
          static_cast<int>(std::find(before.begin(), before.end(), a.get()) - before.begin()));
    }
    EXPECT_EQ(got, tc.expected) << tc.name;
  }
}

// Drawing is observed from outside: after seeding with 77, the next kx_rand gives the first number
// of the sequence only if the ordering took none.
TEST(GeneticOrdering, RangesOfTenOrFewerDrawNoRandomNumberButLongerOnesDo) {
  const auto expected = rand_sequence(77, 1);
  members_t ten = with_scores(std::vector<float>(10, 0.5f));
  kx_srand(77);
  quick_locally_insertion(ten.data(), nullptr, 10);
  EXPECT_EQ(kx_rand(), expected[0]);

  // Eleven members are the shortest range past the limit. How many numbers are drawn is left open;
  // the test asks only that the generator has moved on from its first number.
  members_t eleven = with_scores({0.9f, 0.8f, 0.7f, 0.6f, 0.5f, 0.4f, 0.3f, 0.2f, 0.1f, 0.0f, 1.f});
  kx_srand(77);
  quick_locally_insertion(eleven.data(), nullptr, 11);
  EXPECT_NE(kx_rand(), expected[0]);
}

// With ties and NaN there is no single right order, so the test asks only that the same alignments
// come out. The lengths all exceed ten, which keeps them clear of the plain insertion sort.
TEST(GeneticOrdering, DegenerateScoresEndInSomeArrangementOfTheInput) {
  std::mt19937 gen(5);
  for (const int n : {11, 12, 13, 37, 200}) {
    for (const char* kind : {"equal", "nan", "mixed"}) {
      std::vector<float> scores(static_cast<size_t>(n), 0.25f);
      if (std::string(kind) == "nan") std::fill(scores.begin(), scores.end(), kNaN);
      if (std::string(kind) == "mixed") {
        // About one score in three becomes NaN, and the rest take one of 0, 0.25, 0.5 and 0.75, so
        // NaN and ties are mixed within one range.
        for (auto& s : scores) s = (gen() % 3 == 0) ? kNaN : static_cast<float>(gen() % 4) / 4.0f;
      }
      members_t m = with_scores(scores);
      const auto before = identities(m);
      // Seeding from the length makes the random numbers drawn by the ordering repeat from run to
      // run, so a failure can be reproduced from the printed length and kind.
      kx_srand(static_cast<unsigned>(n));
      sub_quick_locally_insertion(m.data(), nullptr, 0, n);
      EXPECT_TRUE(same_set(before, identities(m))) << n << " " << kind;
    }
  }
}

TEST(GeneticOrdering, RandomScoresComeOutBestFirst) {
  std::mt19937 gen(11);
  for (int round = 0; round < 300; ++round) {
    // Lengths go from 0 to 119, so empty ranges, insertion-sorted ones and longer ones can all
    // come up.
    const int n = static_cast<int>(gen() % 120);
    std::vector<float> scores(static_cast<size_t>(n));
    // Few distinct values in half the rounds, so that ties are common.
    const bool ties = round % 2 == 0;
    for (auto& s : scores) {
      s = ties ? static_cast<float>(gen() % 5) / 4.0f
               : std::uniform_real_distribution<float>(-1.0f, 1.0f)(gen);
    }
    members_t m = with_scores(scores);
    const auto before = identities(m);
    kx_srand(static_cast<unsigned>(round));
    quick_locally_insertion(m.data(), nullptr, n);
    // This has to come before the order check: a result that dropped one member and held another
    // twice could still be in falling order.
    ASSERT_TRUE(same_set(before, identities(m))) << round;
    for (int i = 1; i < n; ++i) {
      ASSERT_GE(m[static_cast<size_t>(i - 1)]->score, m[static_cast<size_t>(i)]->score)
          << "round " << round << " position " << i;
    }
  }
}

TEST(GeneticOrdering, PartitionStepSplitsAroundTheFirstElement) {
  std::mt19937 gen(3);
  for (int round = 0; round < 200; ++round) {
    // Lengths start at three because shorter ranges take the special case tested at the end, where
    // the scores play no part.
    const int n = 3 + static_cast<int>(gen() % 40);
    std::vector<float> scores(static_cast<size_t>(n));
    for (auto& s : scores) s = static_cast<float>(gen() % 6);
    members_t m = with_scores(scores);
    // The pivot is remembered by address. With only six possible scores many members share its
    // score, so the score alone could not show where it went.
    const alignment* pivot = m[0].get();
    // The range is half open, from 0 up to but not including n, and the result is the index at
    // which the former first element now stands.
    const int32_t at = partition(m.data(), nullptr, 0, n);
    ASSERT_EQ(m[static_cast<size_t>(at)].get(), pivot) << round;
    // Members equal to the pivot may fall on either side, which is why neither of these two checks
    // is strict.
    for (int i = 0; i < at; ++i) ASSERT_GE(m[static_cast<size_t>(i)]->score, pivot->score);
    for (int i = at + 1; i < n; ++i) ASSERT_LE(m[static_cast<size_t>(i)]->score, pivot->score);
  }
  // Ranges of at most two elements: exchanged whatever the scores.
  members_t two = with_scores({0.9f, 0.1f});
  const auto before = identities(two);
  // The pair 0.9, 0.1 was already best first and is exchanged all the same. The first element ends
  // at index 1, so the returned index still tells where it stands.
  EXPECT_EQ(partition(two.data(), nullptr, 0, 2), 1);
  EXPECT_EQ(two[0].get(), before[1]);
  members_t one = with_scores({0.5f});
  EXPECT_EQ(partition(one.data(), nullptr, 0, 1), 0);
}

// --- roulette and parent choice --------------------------------------------------

TEST(GeneticRoulette, DrawsTheSlotWhoseRunningWeightFirstExceedsTheDrawPoint) {
  // Weights 1.5, 0.5, 2.0 (score + 1), total 1.0 + 3 = 4.0; every step is
  // exact in single precision, so the slot follows from r alone:
  // d = r / 2^29 lies in [0, 1.5) -> 0, [1.5, 2) -> 1, [2, 4] -> 2.
  members_t m = with_scores({0.5f, -0.5f, 1.0f});
  // Collects the slots that came up, so that the test cannot pass with one of the three branches
  // never reached.
  std::set<int32_t> seen;
  for (unsigned seed = 1; seed <= 400; ++seed) {
    const auto r = rand_sequence(seed, 2);
    kx_srand(seed);
    const int32_t slot = roulette(m.data(), 3, 1.0f);
    // The conversion to float comes first because it rounds the 31-bit number to 24 significant
    // bits, which can move it across a slot boundary. Dividing by 2^29 equals scaling by 2^-31 and
    // multiplying by the total 4: r = 2^30 gives d = 2 and so slot 2.
    const double d = static_cast<double>(static_cast<float>(r[0])) / 536870912.0;
    const int32_t expected = d < 1.5 ? 0 : (d < 2.0 ? 1 : 2);
    ASSERT_EQ(slot, expected) << "seed " << seed;
    // Exactly one number was drawn.
    ASSERT_EQ(kx_rand(), r[1]) << "seed " << seed;
    seen.insert(slot);
  }
  EXPECT_EQ(seen.size(), 3u);
}

TEST(GeneticRoulette, FallsThroughToTheLastSlot) {
  // Weights of 0 never exceed the draw point.
  members_t zero = with_scores({-1.0f, -1.0f, -1.0f, -1.0f});
  // A stated sum larger than the members' weights leaves draw points past
  // the last running weight.
  members_t light = with_scores({0.0f, 0.0f});
  // Counts the draws beyond both running weights, so that the fall-through is known to have
  // happened. For example r = 2^30 gives d = 6, which neither 1 nor 2 exceeds.
  int past_end = 0;
  for (unsigned seed = 1; seed <= 200; ++seed) {
    const int r = rand_sequence(seed, 1)[0];
    kx_srand(seed);
    // The stated sum -4 plus four members makes a total of 0, so the draw point is 0 whatever
    // number is drawn. A running weight of 0 is not greater than 0, and the walk ends in slot 3.
    EXPECT_EQ(roulette(zero.data(), 4, -4.0f), 3);
    kx_srand(seed);
    const int32_t slot = roulette(light.data(), 2, 10.0f);  // total 12, running 1, 2
    const double d = static_cast<double>(static_cast<float>(r)) * 12.0 / 2147483648.0;
    EXPECT_EQ(slot, d < 1.0 ? 0 : 1) << seed;
    if (d >= 2.0) ++past_end;
  }
  EXPECT_GT(past_end, 0);
  kx_srand(1);
  // With no members there is no last slot to fall back on, and the result is -1, which is not a
  // usable index.
  EXPECT_EQ(roulette(zero.data(), 0, 0.0f), -1);
}

TEST(GeneticParents, NormalWeightsRepeatTheRouletteUntilTheSlotsDiffer) {
  // Five members of score 0: every weight is 1, the running weights are the
  // integers 1 .. 5 and a draw picks floor(d), d = r * 2^-31 * 5.
  members_t m = with_scores({0.0f, 0.0f, 0.0f, 0.0f, 0.0f});
  // For r = 2^30 this gives d = 2.5 and slot 2. The largest values of r round up to 2^31 as floats
  // and give d = 5 exactly, which no running weight exceeds, so they must go to the last slot, 4,
  // and not to 5.
  const auto slot_of = [](int r) {
    const float d = (static_cast<float>(r) * 0x1p-31f) * 5.0f;
    return d < 5.0f ? static_cast<int32_t>(d) : 4;
  };
  int redrawn = 0;
  for (unsigned seed = 1; seed <= 300; ++seed) {
    // The search for the second parent indexes this list without a bound check, so it has to be
    // longer than any run of repeated slots. A repeat has a chance of about one in five, which
    // makes forty numbers ample.
    const auto r = rand_sequence(seed, 40);
    const int32_t want_first = slot_of(r[0]);
    int draws = 1;
    int32_t want_second = want_first;
    while (want_second == want_first) want_second = slot_of(r[static_cast<size_t>(draws++)]);
    kx_srand(seed);
    // Both outputs start at an impossible slot, so a parent that was never written cannot pass for
    // a valid one.
    int32_t first = -1;
    int32_t second = -1;
    choose_parents(m, 0.0f, &first, &second);
    ASSERT_EQ(first, want_first) << seed;
    ASSERT_EQ(second, want_second) << seed;
    // Nothing else was drawn.
    ASSERT_EQ(kx_rand(), r[static_cast<size_t>(draws)]) << seed;
    // Two draws are the minimum, one for each parent. A third means that the second parent first
    // fell on the same slot, which is the case this test is for.
    if (draws > 2) ++redrawn;
  }
  EXPECT_GT(redrawn, 0);
}

// The redraw loop alone would never end when all draws land in one slot. These wheels include such
// cases, so the test shows that another way of choosing takes over.
TEST(GeneticParents, DegenerateWeightsNeverHangAndGiveDistinctParents) {
  struct degenerate_case {
    const char* name;
    std::vector<float> scores;
  };
  const std::vector<degenerate_case> cases = {
      {"a NaN score", {0.5f, kNaN, 0.25f, 0.0f}},
      {"all NaN", {kNaN, kNaN, kNaN}},
      {"an infinite score", {kInf, 0.5f, 0.5f}},
      {"a negative infinite score", {-kInf, 0.5f}},
      // Total weight 0: every draw point is 0, inside the first slot only.
      {"only the first slot can be drawn", {1.0f, -1.0f, -1.0f, -3.0f}},
      {"no slot has weight", {-1.0f, -1.0f, -1.0f}},
  };
  for (const auto& tc : cases) {
    members_t m = with_scores(tc.scores);
    const int32_t size = static_cast<int32_t>(m.size());
    // Added in single precision from the same scores, so a NaN or an infinity among them makes the
    // sum non-finite as well.
    float sum = 0.0f;
    for (const float s : tc.scores) sum += s;
    std::set<int32_t> firsts;
    std::set<int32_t> seconds;
    for (unsigned seed = 1; seed <= 200; ++seed) {
      kx_srand(seed);
      int32_t first = -1;
      int32_t second = -1;
      choose_parents(m, sum, &first, &second);
      ASSERT_GE(first, 0) << tc.name;
      ASSERT_LT(first, size) << tc.name;
      ASSERT_GE(second, 0) << tc.name;
      ASSERT_LT(second, size) << tc.name;
      ASSERT_NE(first, second) << tc.name;
      firsts.insert(first);
      seconds.insert(second);
    }
    // Whatever the weights, every slot other than a fixed first parent can
    // still become the second parent.
    EXPECT_GE(seconds.size(), static_cast<size_t>(size - 1)) << tc.name;
  }
  // Non-finite totals: both parents are uniform, one number each.
  members_t nan = with_scores({kNaN, 0.0f, 0.0f, 0.0f});
  for (unsigned seed = 1; seed <= 50; ++seed) {
    const auto r = rand_sequence(seed, 2);
    kx_srand(seed);
    int32_t first = -1;
    int32_t second = -1;
    choose_parents(nan, kNaN, &first, &second);
    const int32_t want_first = r[0] % 4;
    // The second parent is picked among the three remaining slots and moved up by one if it is at
    // or past the first. With first 1, the picks 0, 1, 2 become 0, 2, 3, so the two differ without
    // a redraw.
    int32_t want_second = r[1] % 3;
    if (want_second >= want_first) ++want_second;
    EXPECT_EQ(first, want_first);
    EXPECT_EQ(second, want_second);
  }
  // A single member can only pair with itself.
  members_t one = with_scores({0.5f});
  int32_t first = -1;
  int32_t second = -1;
  choose_parents(one, 0.5f, &first, &second);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 0);
}

namespace {

// Every distinct draw point of a wheel of total weight `total`, in
// increasing order of the draw: the floats that some r in 0 .. 2^31 - 1
// rounds to are 0 .. 2^24 and every float above that up to 2^31.
template <class Visit>
void for_each_draw_point(float total, Visit visit) {
  // Integers up to 2^24 are exact as floats, while above that several values of r round to one
  // float. Stepping from float to float therefore needs about 75 million visits instead of 2^31
  // and still misses no draw point.
  for (int32_t r = 0; r <= (1 << 24); ++r) visit(roulette_point(r, total));
  for (float f = std::nextafter(16777216.0f, 3e9f); f <= 2147483648.0f;
       f = std::nextafter(f, 3e9f)) {
    // The product is written out here because f goes up to 2^31, which does not fit the int32_t
    // that roulette_point takes. The order of the two multiplications has to match, since each one
    // may round.
    visit((f * 0x1p-31f) * total);
  }
}

// The walk at one draw point, written out: the first slot whose running
// weight exceeds d, else the last.
int32_t walk_at(const members_t& m, float d) {
  // The weights must be added in this order and in single precision, as rounding decides which
  // slot a nearby draw point falls in. Scores 0.5, -0.5, 1 run to 1.5, 2, 4: at d = 1.5 the first
  // slot does not exceed d, so the answer is slot 1. A NaN total exceeds nothing and leads to the
  // last slot.
  float running = 0.0f;
  for (size_t j = 0; j < m.size(); ++j) {
    const float weight = m[j]->score + 1.0f;
    running = (j == 0) ? weight : running + weight;
    if (running > d) return static_cast<int32_t>(j);
  }
  return static_cast<int32_t>(m.size()) - 1;
}

// The result, rounding included, is what roulette_prepare receives, and the number of members is
// added to it to get the total weight.
float sum_of(const members_t& m) {
  float sum = 0.0f;
  for (const auto& a : m) sum += a->score;
  return sum;
}

}  // namespace

// The flag in the wheel is compared with a brute-force answer: every draw point is walked and the
// slots it reaches are collected. That is about 75 million walks for each case, so new cases add
// noticeably to the running time.
TEST(GeneticParents, DrawableSlotsAreExactlyThoseSomeDrawPointReaches) {
  struct drawable_case {
    const char* name;
    std::vector<float> scores;
  };
  const std::vector<drawable_case> cases = {
      {"equal weights", {0.0f, 0.0f, 0.0f}},
      // Running 2, 2, 2, 2 of total 2: d = 2 (r rounding to 2^31) falls
      // through to the last slot, every other d lands in the first.
      {"first slot holds all weight", {1.0f, -1.0f, -1.0f, -1.0f}},
      // A weight below the resolution of the draw points.
      {"a sliver between two slots", {3.0e6f, 1.0e-7f - 1.0f, 3.0e6f}},
      {"only the first drawable", {1.0f, -1.0f, -1.0f, -3.0f}},
      {"no weight at all", {-1.0f, -1.0f, -1.0f}},
      {"negative weights", {0.5f, -2.5f, 1.0f, -1.5f}},
      {"negative total", {-3.0f, -0.5f, -2.0f}},
  };
  for (const auto& tc : cases) {
    members_t m = with_scores(tc.scores);
    const int32_t n = static_cast<int32_t>(m.size());
    const float sum = sum_of(m);
    std::set<int32_t> reached;
    for_each_draw_point(sum + static_cast<float>(n),
                        [&](float d) { reached.insert(walk_at(m, d)); });
    roulette_wheel w;
    roulette_prepare(w, m.data(), n, sum);
    // The flag holds when at least two slots can be reached. Only then is redrawing until the
    // parents differ certain to find a second slot; with one reachable slot it would repeat for
    // ever.
    EXPECT_EQ(w.others_drawable, reached.size() >= 2) << tc.name;
  }
  // The edges of the draw-point grid: the largest point is the total
  // itself, the next below it 2 - 2^-23 for a total of 2, and nothing lies
  // strictly between them.
  EXPECT_TRUE(roulette_hits(2.0f, 2.0f, kInf));
  // The arguments are the total, an inclusive lower bound and an exclusive upper bound. Here the
  // point 2 - 2^-23 is itself the lower bound and counts, whereas the interval from 1.5 to 1.5 is
  // empty although 1.5 is a draw point.
  EXPECT_TRUE(roulette_hits(2.0f, std::nextafter(2.0f, 0.0f), 2.0f));
  EXPECT_FALSE(roulette_hits(2.0f, std::nextafter(2.0f, 3.0f), kInf));
  EXPECT_FALSE(roulette_hits(2.0f, 1.5f, 1.5f));
  // A negative total turns the grid round: the points run from 0 down to -2, so -2 is reached and
  // nothing lies above 0.
  EXPECT_TRUE(roulette_hits(-2.0f, -2.0f, -1.999f));
  EXPECT_FALSE(roulette_hits(-2.0f, 0.0f + 1e-30f, kInf));
}

// The reference is the plain loop of roulette calls. The parents and the number of random draws
// must both agree with it, however long the run of redraws.
TEST(GeneticParents, DominantMemberRedrawsExactlyAsTheUncappedLoop) {
  // One member holds 20001 of 20004 weight: a second parent takes
  // thousands of redraws, far past any fixed cap.
  members_t m = with_scores({20000.0f, 0.0f, 0.0f, 0.0f});
  // The chance of leaving the heavy slot is 3 in 20004, so a second parent takes about 6700 draws
  // on average.
  const float sum = sum_of(m);
  roulette_wheel w;
  roulette_prepare(w, m.data(), 4, sum);
  // This must hold before going on, because the literal loop below ends only if some draw can
  // reach another slot.
  ASSERT_TRUE(w.others_drawable);
  int longest = 0;
  for (unsigned seed = 1; seed <= 30; ++seed) {
    // The literal loop: one roulette draw, then redraws until they differ.
    kx_srand(seed);
    const int32_t want_first = roulette(m.data(), 4, sum);
    int32_t want_second = roulette(m.data(), 4, sum);
    int draws = 2;
    while (want_second == want_first) {
      want_second = roulette(m.data(), 4, sum);
      ++draws;
    }
    // The number that follows the loop's last draw serves as a fingerprint of how many were used.
    // If select_parents took one more or one fewer, the same call after it would give a different
    // number.
    const int after = kx_rand();
    longest = std::max(longest, draws);
    kx_srand(seed);
    int32_t first = -1;
    int32_t second = -1;
    // The wheel was prepared once and serves all thirty seeds, so choosing parents must leave it
    // fit for the next choice.
    select_parents(w, draw_source{}, &first, &second);
    ASSERT_EQ(first, want_first) << seed;
    ASSERT_EQ(second, want_second) << seed;
    ASSERT_EQ(kx_rand(), after) << seed;
  }
  // Without at least one long run, a loop with a small cap on its redraws would pass this test
  // too.
  EXPECT_GT(longest, 64);
}

TEST(GeneticRoulette, PreparedWheelDrawsTheWalksSlot) {
  std::mt19937 gen(8);
  // Counts the prepared wheels marked as ordered and those that are not. The limits at the end
  // make sure that both kinds have been compared with the plain walk.
  int searched = 0;
  int walked = 0;
  for (int round = 0; round < 400; ++round) {
    const int n = 1 + static_cast<int>(gen() % 40);
    std::vector<float> scores(static_cast<size_t>(n));
    for (auto& s : scores) {
      switch (round % 4) {
        case 0: s = static_cast<float>(gen() % 3) - 1.0f; break;  // ties, zero weights
        case 1: s = std::uniform_real_distribution<float>(-1.0f, 1.0f)(gen); break;
        case 2: s = static_cast<float>(gen() % 5) * 0.25f; break;
        // Scores below -1 give negative weights, so the running weights can fall as well as rise
        // and the first one above d cannot be found by halving the range.
        default: s = std::uniform_real_distribution<float>(-3.0f, 1.0f)(gen); break;  // walk
      }
    }
    members_t m = with_scores(scores);
    const float sum = sum_of(m);
    const float total = sum + static_cast<float>(n);
    if (!std::isfinite(total)) continue;
    roulette_wheel w;
    roulette_prepare(w, m.data(), n, sum);
    (w.ordered ? searched : walked) += 1;
    // Draws from the shared generator against roulette() itself.
    const unsigned seed = static_cast<unsigned>(round) + 1;
    // Rounds give seeds 1 to 400 and k adds multiples of 1000, so no two of these draws share a
    // seed.
    for (int k = 0; k < 20; ++k) {
      kx_srand(seed + static_cast<unsigned>(k) * 1000u);
      const int32_t want = roulette(m.data(), n, sum);
      kx_srand(seed + static_cast<unsigned>(k) * 1000u);
      // Both calls start from the same seed, so they see the same random number and may differ
      // only in how they find the slot for it.
      ASSERT_EQ(roulette_draw(w, draw_source{}), want) << round;
    }
    // Draw points equal to a running weight (where one exists), their
    // neighbours on the grid, and random ones.
    for (int32_t j = 0; j < n; ++j) {
      const float target = w.running[static_cast<size_t>(j)];
      // The values 0 and 0x7fffffff give the two ends of the draw points. The shift leaves 31 of
      // the generator's 32 bits, so the random value fits a non-negative int32_t.
      std::vector<int32_t> draws = {0, 0x7fffffff, static_cast<int32_t>(gen() >> 1)};
      // The halving needs points that do not fall as r grows, hence the non-negative total, and at
      // least one point that reaches the target, hence the look at the largest r.
      if (total >= 0.0f && roulette_point(0x7fffffff, total) >= target) {
        int32_t a = 0;
        int32_t b = 0x7fffffff;
        while (a < b) {
          // Written as a difference because a + b can exceed the range of int32_t when both are
          // large.
          const int32_t mid = a + (b - a) / 2;
          if (roulette_point(mid, total) >= target) {
            b = mid;
          } else {
            a = mid + 1;
          }
        }
        // Now a is the smallest r whose point reaches the running weight. If the two are equal the
        // walk must pass on to a later slot, since a slot is taken only when its weight exceeds d;
        // this is where "greater" and "greater or equal" would differ.
        draws.insert(draws.end(), {a, std::max(a - 1, 0), std::min(a + 1, 0x7fffffff)});
      }
      for (const int32_t r : draws) {
        const float d = roulette_point(r, total);
        ASSERT_EQ(roulette_slot(w, d), walk_at(m, d)) << round << " slot " << j << " r " << r;
      }
    }
  }
  EXPECT_GT(searched, 100);
  EXPECT_GT(walked, 50);
}

// --- populations over real networks ---------------------------------------------

namespace {

// Two small networks written to files and read back, with the scoring
// context of the given measure.
struct networks {
  // The order of these members matters. They are destroyed in reverse, so the context goes before
  // the two graphs it was built from, and the directory goes last. Some tests also write further
  // files into it.
  temp_dir dir;
  std::unique_ptr<graph> domain;
  std::unique_ptr<graph> range;
  std::unique_ptr<carrier> context;

  networks(int domain_vertices, int range_vertices, int pairs, int measure = 3,
           bool edgeless = false) {
    // Fixed seeds, one for each network, give the same two networks in every run. With no extra
    // pairs and edges allowed, the text describes a ring.
    domain = graph_read(dir.write("d.txt", network(domain_vertices, pairs, 1, edgeless)).c_str());
    range = graph_read(dir.write("r.txt", network(range_vertices, pairs, 2, edgeless)).c_str());
    // The context is built from both graphs, so they have to be read first. The default measure is
    // the one whose scores become 0/0 when the networks have no edges.
    context = carrier_create(*domain, *range, measure, 1.0f, nullptr);
  }

  static std::string network(int vertices, int pairs, unsigned seed, bool edgeless) {
    return random_network_text(vertices, pairs, seed, edgeless);
  }
};

// Copies the first size members in slot order. The offspring area behind them is left out, because
// its contents are not part of the current population.
std::vector<std::vector<int32_t>> permutations_of(const population& p) {
  std::vector<std::vector<int32_t>> out;
  for (int32_t i = 0; i < p.size; ++i)
    out.push_back(p.members[static_cast<size_t>(i)]->perm->values);
  return out;
}

// The range test must come before the lookup in seen, which would otherwise be indexed out of
// bounds. With as many values as places, none out of range and none repeated, no value can be
// missing: 0, 2, 2 fails at the second 2. An empty list passes.
bool is_permutation(const std::vector<int32_t>& v) {
  std::vector<char> seen(v.size(), 0);
  for (const int32_t x : v) {
    if (x < 0 || static_cast<size_t>(x) >= v.size() || seen[static_cast<size_t>(x)]) return false;
    seen[static_cast<size_t>(x)] = 1;
  }
  return true;
}

// Every member is a permutation whose stored score is what a fresh scoring
// gives, and the population is ordered best first.
void expect_sound(const population& p, const networks& n) {
  // Scratch space of its own keeps this check from reading or disturbing the scratch of the
  // population's threads.
  auto space = compute_aux_space_malloc(*n.domain, *n.range);
  for (int32_t i = 0; i < p.size; ++i) {
    const alignment& a = *p.members[static_cast<size_t>(i)];
    ASSERT_TRUE(is_permutation(a.perm->values)) << i;
    ASSERT_EQ(a.computed, 1) << i;
    // The copy takes over the two graphs and a permutation of its own, but no score or counts, so
    // a stale value in the member cannot make the comparison succeed.
    alignment copy;
    copy.domain = a.domain;
    copy.range = a.range;
    copy.perm = std::make_unique<permutation>(*a.perm);
    alignment_compute(copy, *n.context, *space);
    // Equality is exact, as the same permutation must score the same to the last bit. NaN is not
    // equal to itself, so this check is of no use for networks without edges. A failed assertion
    // leaves only this function, and the calling test runs on.
    ASSERT_EQ(copy.score, a.score) << i;
    if (i > 0) {
      ASSERT_GE(p.members[static_cast<size_t>(i - 1)]->score, a.score) << i;
    }
  }
}

// RUSAGE_SELF covers all threads of the process, in user and system mode, so worker activity is
// counted even while the main thread sleeps.
double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

}  // namespace

TEST(GeneticPopulation, CreationLaysOutMembersOffspringScratchAndWorkers) {
  networks n(6, 9, 12);
  struct layout_case {
    int32_t size, elite, generations, threads, swapped;
  };
  for (const auto& lc :
       std::vector<layout_case>{{4, 1, 7, 1, 1}, {4, 4, 0, 3, 0}, {5, 0, 2, 2, 1}}) {
    auto p = population_malloc(*n.context, lc.size, lc.elite, lc.generations, *n.domain, *n.range,
                               lc.threads, lc.swapped);
    // Besides the size current members there is one place for each child of a generation. The
    // cases give 8 - 1 = 7, 8 - 4 = 4 and 10 - 0 = 10.
    const size_t total = static_cast<size_t>(2 * lc.size - lc.elite);
    ASSERT_EQ(p->members.size(), total);
    EXPECT_EQ(p->size, lc.size);
    EXPECT_EQ(p->elite_count, lc.elite);
    EXPECT_EQ(p->offspring_count, lc.size - lc.elite);
    EXPECT_EQ(p->spare.size(), static_cast<size_t>(lc.size - lc.elite));
    // There is one entry more than there are generations, each zero at the start, so even a
    // population with 0 generations has one.
    EXPECT_EQ(std::vector<float>(p->best_scores.begin(), p->best_scores.end()),
              std::vector<float>(static_cast<size_t>(lc.generations) + 1, 0.0f));
    EXPECT_EQ(p->tensor_spaces.size(), static_cast<size_t>(lc.threads));
    EXPECT_EQ(p->compute_spaces.size(), static_cast<size_t>(lc.threads));
    // The main thread is one of the hands: thread_count - 1 workers.
    EXPECT_EQ(p->team->hands(), lc.threads);
    EXPECT_EQ(p->wheel.running.size(), static_cast<size_t>(lc.size));
    // A set of addresses shows that each place owns an alignment of its own, in the offspring area
    // as well.
    std::set<const alignment*> distinct;
    for (const auto& a : p->members) {
      distinct.insert(a.get());
      EXPECT_EQ(a->computed, 0);
      EXPECT_EQ(a->swapped, lc.swapped);
      EXPECT_EQ(a->domain, n.domain.get());
      EXPECT_EQ(a->range, n.range.get());
      // The degree follows the range network, here nine vertices, and not the six of the domain.
      // The first six values place the domain vertices, and the rest keep the list a full
      // permutation.
      EXPECT_EQ(a->perm->degree, n.range->vertex_count);
    }
    EXPECT_EQ(distinct.size(), total);
    const std::string printed = capture_stdout([&] { population_print(*p); });
    // The printed form of a pointer depends on the C library, so the expected line is made with
    // the same conversion instead of being spelled out.
    char first_line[64];
    std::snprintf(first_line, sizeof first_line, "EC %p 0: -1\n",
                  static_cast<const void*>(p->members[0].get()));
    EXPECT_EQ(printed.substr(0, std::strlen(first_line)), first_line);
    // The line count includes the offspring area, so it is compared with the total and not with
    // the size.
    EXPECT_EQ(static_cast<size_t>(std::count(printed.begin(), printed.end(), '\n')), total);
    population_delete(std::move(p));
  }
}

TEST(GeneticThreads, KeepingTheBestEndsTheWorkersAndKeepsAScorableBest) {
  networks n(7, 9, 15);
  auto p = population_malloc(*n.context, 12, 5, 4, *n.domain, *n.range, 3, 0);
  // The order of these calls matters: seeding decides the random streams, shuffling uses them, and
  // sorting scores the members and puts the best first. A generation relies on that order, since
  // it keeps the elite from the front.
  population_seed(*p, 5);
  population_shuffle(*p, *n.context);
  population_sort(*p, *n.context);
  for (int g = 1; g <= 4; ++g) population_step_roulette(*p, *n.context, g);
  // The raw pointer can be used after the others are gone because the best alignment itself is
  // kept and not a copy. Its score and permutation are copied now for the comparison afterwards.
  const alignment* best = p->members[0].get();
  const float score = best->score;
  const std::vector<int32_t> perm = best->perm->values;
  population_keep_best(*p);
  // A null team means that the worker threads have been ended. One scoring scratch remains so that
  // the kept alignment can still be scored.
  EXPECT_EQ(p->team, nullptr);
  ASSERT_EQ(p->members.size(), 1u);
  EXPECT_EQ(p->members[0].get(), best);
  EXPECT_EQ(p->compute_spaces.size(), 1u);
  EXPECT_TRUE(p->tensor_spaces.empty() && p->spare.empty());
  EXPECT_EQ(p->best_scores.size(), 5u);
  // The first thread's scratch still scores the best as it was scored.
  p->members[0]->computed = 0;
  alignment_compute(*p->members[0], *n.context, *p->compute_spaces[0]);
  EXPECT_EQ(p->members[0]->score, score);
  EXPECT_EQ(p->members[0]->perm->values, perm);
}

// Twelve members with an elite of five breed seven children. The places 12 to 18 behind the
// population hold the alignments that the children replace.
TEST(GeneticPopulation, GenerationKeepsTheEliteAndMovesTheRestToTheOffspringArea) {
  networks n(7, 9, 15);
  kx_srand(2024);
  auto p = population_random(*n.context, 12, 5, 10, *n.domain, *n.range, 1, 0);
  expect_sound(*p, n);
  for (int g = 1; g <= 6; ++g) {
    // Addresses are noted before the step, because a generation changes which place owns which
    // alignment: places 0 to 4 are the elite, and 5 to 11 are to be replaced.
    std::vector<const alignment*> elite;
    std::vector<const alignment*> replaced;
    for (int32_t i = 0; i < 5; ++i) elite.push_back(p->members[static_cast<size_t>(i)].get());
    for (int32_t i = 5; i < 12; ++i) replaced.push_back(p->members[static_cast<size_t>(i)].get());
    const float best = p->members[0]->score;
    population_step_roulette(*p, *n.context, g);
    std::vector<const alignment*> now;
    for (int32_t i = 0; i < 12; ++i) now.push_back(p->members[static_cast<size_t>(i)].get());
    // The elite survive but may change places when the children are sorted in, so each one is
    // looked for among all twelve.
    for (const alignment* a : elite) EXPECT_NE(std::find(now.begin(), now.end(), a), now.end());
    std::vector<const alignment*> offspring;
    for (int32_t i = 12; i < 19; ++i) offspring.push_back(p->members[static_cast<size_t>(i)].get());
    // The replaced alignments are kept for reuse and not freed, so exactly these seven must stand
    // in the offspring area, in whatever order.
    EXPECT_TRUE(same_set(offspring, replaced));
    // The spare pointers are all null between generations, so the alignments are owned by the
    // members list alone at this point.
    EXPECT_TRUE(std::all_of(p->spare.begin(), p->spare.end(), [](const auto& a) { return !a; }));
    // The best member belongs to the elite and is carried over, so the top score can stay or rise
    // but not fall.
    EXPECT_GE(p->members[0]->score, best);
    expect_sound(*p, n);
  }
}

TEST(GeneticPopulation, OneThreadWithAKnownSeedRepeatsExactly) {
  networks n(8, 11, 20);
  // Seeding takes place inside the run, so both runs start from the same generator state. The
  // history holds each generation, which also catches runs that part ways and then meet again.
  const auto run = [&n] {
    kx_srand(99);
    auto p = population_random(*n.context, 14, 4, 8, *n.domain, *n.range, 1, 0);
    std::vector<std::vector<std::vector<int32_t>>> history{permutations_of(*p)};
    for (int g = 1; g <= 8; ++g) {
      population_step_roulette(*p, *n.context, g);
      history.push_back(permutations_of(*p));
    }
    return history;
  };
  const auto first = run();
  const auto second = run();
  EXPECT_EQ(first, second);
  EXPECT_NE(first.front(), first.back());  // the search did move
}

TEST(GeneticThreads, SeededRunsAreTheSameForEveryThreadCount) {
  networks n(8, 11, 20);
  // The seed is given to the population and not to the process-wide generator, so the random
  // numbers do not depend on which thread draws first.
  const auto run = [&n](uint64_t seed, int32_t threads) {
    auto p = population_malloc(*n.context, 14, 4, 6, *n.domain, *n.range, threads, 0);
    population_seed(*p, seed);
    population_shuffle(*p, *n.context);
    population_sort(*p, *n.context);
    std::vector<std::vector<std::vector<int32_t>>> history{permutations_of(*p)};
    for (int g = 1; g <= 6; ++g) {
      population_step_roulette(*p, *n.context, g);
      history.push_back(permutations_of(*p));
    }
    expect_sound(*p, n);
    return history;
  };
  // The last seed needs more than 32 bits, so the full width of the seed parameter is put to use.
  for (const uint64_t seed : {uint64_t{1}, uint64_t{42}, (uint64_t{1} << 40) + 3}) {
    const auto one = run(seed, 1);
    EXPECT_NE(one.front(), one.back()) << seed;  // the search did move
    // Ten children per generation do not divide evenly among 3 or 8 threads, so the shares are
    // unequal and the outcome must not depend on who breeds which child.
    for (const int32_t threads : {2, 3, 8}) {
      EXPECT_EQ(run(seed, threads), one) << "seed " << seed << ", " << threads << " threads";
    }
  }
  EXPECT_NE(run(1, 1), run(2, 1));
  // A seeded run leaves the process-wide generator alone.
  const int next = rand_sequence(5, 1)[0];
  kx_srand(5);
  run(3, 1);
  EXPECT_EQ(kx_rand(), next);
}

// With an elite as large as the population there are no children, and a step comes down to sorting
// members that are sorted already.
TEST(GeneticPopulation, FullEliteBreedsNothingAndDrawsNothing) {
  networks n(5, 6, 8);
  kx_srand(7);
  auto p = population_random(*n.context, 6, 6, 3, *n.domain, *n.range, 1, 0);
  const auto before = permutations_of(*p);
  const int next = rand_sequence(31, 1)[0];
  kx_srand(31);
  population_step_roulette(*p, *n.context, 1);
  // Six members: the ordering is an insertion sort and no child is bred.
  EXPECT_EQ(kx_rand(), next);
  // Equal scores change places when they are sorted, so the order may differ after the step.
  // Sorting both lists compares the contents only.
  auto after = permutations_of(*p);
  std::sort(after.begin(), after.end());
  auto sorted_before = before;
  std::sort(sorted_before.begin(), sorted_before.end());
  EXPECT_EQ(after, sorted_before);
}

TEST(GeneticPopulation, SingleMemberWithoutEliteStillBreeds) {
  networks n(4, 5, 6);
  // With two threads there are more hands than children, so one of them has nothing to breed.
  for (const int32_t threads : {1, 2}) {
    kx_srand(3);
    auto p = population_random(*n.context, 1, 0, 3, *n.domain, *n.range, threads, 0);
    // The permutation is copied, because the step moves this alignment to the offspring area and
    // puts the child in its place.
    const auto parent = p->members[0]->perm->values;
    population_step_roulette(*p, *n.context, 1);
    // The only member paired with itself: the child is a copy of it.
    EXPECT_EQ(p->members[0]->perm->values, parent);
    expect_sound(*p, n);
  }
}

// NaN scores make the total weight NaN and leave the ordering without a meaningful result. The
// test therefore asks only that each generation ends and that its members are still permutations.
TEST(GeneticPopulation, NaNScoresNeverHangAGeneration) {
  networks n(5, 7, 0, 3, true);  // no edges: every DS3 score is 0/0
  for (const int32_t threads : {1, 3}) {
    kx_srand(5);
    auto p = population_random(*n.context, 9, 3, 4, *n.domain, *n.range, threads, 0);
    // Confirms that the networks really give NaN; otherwise the generations below would test
    // nothing special.
    ASSERT_TRUE(std::isnan(p->members[0]->score));
    for (int g = 1; g <= 4; ++g) population_step_roulette(*p, *n.context, g);
    for (int32_t i = 0; i < p->size; ++i) {
      EXPECT_TRUE(is_permutation(p->members[static_cast<size_t>(i)]->perm->values));
    }
  }
}

TEST(GeneticThreads, ScoringMatchesOneThreadAndGenerationsStaySound) {
  networks n(10, 13, 30);
  kx_srand(41);
  auto single = population_random(*n.context, 20, 8, 5, *n.domain, *n.range, 1, 0);
  for (const int32_t threads : {2, 4, 7, 25}) {  // 25 > size and > offspring
    auto p = population_malloc(*n.context, 20, 8, 5, *n.domain, *n.range, threads, 0);
    // Every scoring thread reads one shared plan and writes its own record.
    for (const auto& space : p->compute_spaces) {
      EXPECT_EQ(space->plan, p->compute_spaces[0]->plan);
    }
    // Gives the new population the permutations of the one-thread population, so both have the
    // same twenty alignments to score and sort.
    for (int32_t i = 0; i < 20; ++i) {
      p->members[static_cast<size_t>(i)]->perm->values =
          single->members[static_cast<size_t>(i)]->perm->values;
    }
    population_sort(*p, *n.context);
    // Scores are compared slot by slot and permutations are not, because members with equal scores
    // may come out in a different order.
    for (int32_t i = 0; i < 20; ++i) {
      ASSERT_EQ(p->members[static_cast<size_t>(i)]->score,
                single->members[static_cast<size_t>(i)]->score)
          << threads << " threads, slot " << i;
    }
    for (int g = 1; g <= 5; ++g) {
      const float best = p->members[0]->score;
      population_step_roulette(*p, *n.context, g);
      EXPECT_GE(p->members[0]->score, best);
      expect_sound(*p, n);
    }
    population_delete(std::move(p));
  }
}

TEST(AnnealThreads, AnnealedMembersAreTheSameForEveryThreadCount) {
  networks n(30, 36, 90);
  const auto run = [&n](int32_t threads, int32_t chains) {
    auto p = population_malloc(*n.context, 12, 6, 0, *n.domain, *n.range, threads, 0);
    population_seed(*p, 5);
    population_shuffle(*p, *n.context);
    population_sort(*p, *n.context);
    const float before = p->members[0]->score;
    const std::unique_ptr<polish_indexes> ix = polish_indexes_build(*n.domain, *n.range);
    std::vector<std::unique_ptr<polish_workspace>> workspaces;
    // Each hand gets a workspace of its own, the main thread included, and a population without a
    // team still needs one.
    for (int32_t h = 0; h < (p->team != nullptr ? p->team->hands() : 1); ++h)
      workspaces.push_back(polish_workspace_malloc(*ix));
    anneal_plan plan;
    plan.chains = chains;
    plan.moves = 20000;
    plan.stretches = 5;
    anneal_report r;
    quality_anneal_members(*p, *n.context, workspaces, nullptr, plan, 77, r);
    // Chains are limited by the number of members, so asking for 20 with twelve members gives 12.
    EXPECT_EQ(r.chains, std::min(chains, 12));
    // The number of moves is the budget of all chains together. Twelve chains cannot share 20000
    // equally, yet the sum still has to be exact.
    EXPECT_EQ(r.moves_made, 20000);
    EXPECT_EQ(r.score_before, before);
    EXPECT_EQ(r.score_after, p->members[0]->score);
    EXPECT_GT(r.score_after, before);
    expect_sound(*p, n);
    return permutations_of(*p);
  };
  for (const int32_t chains : {1, 5, 20}) {
    SCOPED_TRACE(std::to_string(chains) + " chains");
    const auto one = run(1, chains);
    for (const int32_t threads : {3, 8}) {
      EXPECT_EQ(run(threads, chains), one) << threads << " threads";
    }
  }
}

// No child is bred here, so the workers are called on with nothing to do. A hand-off that was
// never completed would show up as a hang.
TEST(GeneticThreads, FullEliteWithWorkersCompletesEveryHandOff) {
  networks n(5, 6, 8);
  auto p = population_random(*n.context, 4, 4, 3, *n.domain, *n.range, 3, 0);
  for (int g = 1; g <= 3; ++g) population_step_roulette(*p, *n.context, g);
  expect_sound(*p, n);
}

TEST(GeneticThreads, WaitingWorkersUseNoProcessorTime) {
  networks n(6, 8, 12);
  auto p = population_random(*n.context, 16, 8, 2, *n.domain, *n.range, 8, 0);
  // One generation is run first, so the workers have been active and are now waiting for the next
  // piece of work.
  population_step_roulette(*p, *n.context, 1);
  // Eight hands are seven workers and the main thread. If the seven kept spinning for 0.3 seconds
  // they could use about 2 seconds of processor time, far above the limit of 0.05.
  const double cpu_before = cpu_seconds();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const double idle_cpu = cpu_seconds() - cpu_before;
  // Sixteen spinning workers would burn seconds here.
  EXPECT_LT(idle_cpu, 0.05);
}

TEST(GeneticThreads, ManyShortLivedPopulationsEndTheirWorkers) {
  networks n(4, 5, 5);
  for (int round = 0; round < 40; ++round) {
    auto p = population_malloc(*n.context, 3, 1, 1, *n.domain, *n.range, 4, 0);
    // Even rounds end the workers after a sort and a generation. Odd rounds end them before the
    // test has given them any work, so they must also stop straight from their first wait.
    if (round % 2 == 0) {
      for (int32_t i = 0; i < 3; ++i) alignment_randomize(*p->members[static_cast<size_t>(i)]);
      population_sort(*p, *n.context);
      population_step_roulette(*p, *n.context, 1);
    }
    population_delete(std::move(p));
  }
}

// --- statistics and population files ---------------------------------------------

TEST(GeneticStatistics, EntryQuotientsInSinglePrecisionToStandardOutputAndTheFile) {
  networks n(6, 8, 0);  // the domain is a ring: six edges
  ASSERT_EQ(n.domain->edge_count, 6);
  auto p = population_malloc(*n.context, 1, 1, 0, *n.domain, *n.range, 1, 0);
  alignment& a = *p->members[0];  // identity: every vertex keeps its name
  a.score = 0.5f;
  a.node_score = 0.25f;
  a.conserved_edges = 3;
  a.induced_edges = 4;
  a.composite_edges = 5;
  a.conserved_time = 1.0f;
  a.nonconserved_time = 7.0f;
  p->elapsed_time = 12.5;
  // The quotients follow from the values set above: 3 of 6 domain edges is 0.5, 3 / 4 is 0.75, 3 /
  // 5 is 0.6, and 1 / (1 + 7) is 0.125.
  const std::string entry =
      "score 0.500000\nnode_score 0.250000\nEC_score 0.500000\nICS_score 0.750000\n"
      "S3_score 0.600000\nDS3_score 0.125000\nnode_correctness 1.000000\n"
      "elapsed_time 12.500000\n\n";
  temp_dir dir;
  const std::string path = dir.file("stats.txt");
  const std::string out = capture_stdout([&] {
    // The generation number -1 is printed as "final". The mode "w" starts the file afresh and "a"
    // adds to it, so the file ends up with both entries, as standard output does.
    population_save_best_stats(-1, *p, path.c_str(), "w");
    population_save_best_stats(7, *p, path.c_str(), "a");
  });
  const std::string both = "generation final\n" + entry + "generation 7\n" + entry;
  EXPECT_EQ(out, both);
  EXPECT_EQ(read_file(path), both);

  // Zero denominators print the IEEE results.
  a.conserved_edges = 3;
  a.induced_edges = 0;
  a.composite_edges = 0;
  a.conserved_time = 0.0f;
  a.nonconserved_time = 0.0f;
  a.conserved_edges = 0;
  capture_stdout([&] { population_save_best_stats(0, *p, path.c_str(), "w"); });
  const std::string zero = read_file(path);
  EXPECT_NE(zero.find("\nEC_score 0.000000\n"), std::string::npos) << zero;
  // The search begins at "nan" because the sign printed for 0/0 may differ between platforms. The
  // text after it ties the match to the ICS line.
  EXPECT_NE(zero.find("nan\nS3_score "), std::string::npos) << zero;
  a.conserved_edges = 3;
  capture_stdout([&] { population_save_best_stats(0, *p, path.c_str(), "w"); });
  EXPECT_NE(read_file(path).find("\nICS_score inf\n"), std::string::npos) << read_file(path);
}

TEST(GeneticPopulationRead, ListedFilesFillTheFirstMembersAndTheRestAreRandom) {
  networks n(6, 9, 10);
  // Vertices are numbered in order of first appearance: v0 .. v8.
  n.dir.write("reversed.txt", "v0 v8\nv1 v7\nv2 v6\nv3 v5\nv4 v4\nv5 v3\n");
  // The tab and the trailing blanks must be stripped from the name, which is then looked up in the
  // directory of the list file, as the expected output shows.
  const std::string list = n.dir.write("pop.txt", "\treversed.txt  \n");
  kx_srand(17);
  // The call inside decltype is not carried out; it only supplies the type. The variable has to
  // exist before the lambda that assigns to it while the output is captured.
  decltype(population_read(*n.context, 5, 2, 3, *n.domain, *n.range, list.c_str(), 1, 0)) p;
  const std::string out = capture_stdout(
      [&] { p = population_read(*n.context, 5, 2, 3, *n.domain, *n.range, list.c_str(), 1, 0); });
  EXPECT_EQ(out, "Reading alignments from: " + list + "\nAlignment " + n.dir.path() +
                     "/reversed.txt read.\n");
  const std::vector<int32_t> mapping = {8, 7, 6, 5, 4, 3};
  int read = 0;
  int identity = 0;
  for (int32_t i = 0; i < 5; ++i) {
    const auto& v = p->members[static_cast<size_t>(i)]->perm->values;
    ASSERT_TRUE(is_permutation(v));
    EXPECT_EQ(p->members[static_cast<size_t>(i)]->computed, 1);
    // Only the first six values are compared, since the file names six of the nine range vertices.
    // The population is sorted by score, so the member that was read may stand in any slot.
    if (std::equal(mapping.begin(), mapping.end(), v.begin())) ++read;
    std::vector<int32_t> id(v.size());
    for (size_t k = 0; k < id.size(); ++k) id[k] = static_cast<int32_t>(k);
    if (v == id) ++identity;
  }
  EXPECT_EQ(read, 1);
  EXPECT_EQ(identity, 0);  // the four unlisted members were shuffled
  for (int32_t i = 1; i < 5; ++i) {
    EXPECT_GE(p->members[static_cast<size_t>(i - 1)]->score,
              p->members[static_cast<size_t>(i)]->score);
  }
}

TEST(GeneticThreads, SeededPopulationReadIsTheSameForEveryThreadCount) {
  networks n(6, 9, 10);
  // One listed file: the read places the three range vertices it leaves
  // unnamed at random, and the four unlisted members are shuffled.
  n.dir.write("part.txt", "v0 v8\nv1 v7\nv2 v6\nv3 v5\nv4 v4\nv5 v3\n");
  const std::string list = n.dir.write("pop.txt", "part.txt\n");
  const auto read = [&](uint64_t seed, int32_t threads) {
    // Declared outside the lambda so that the population outlives the capture, which here only
    // keeps the progress messages off the screen.
    std::unique_ptr<population> p;
    capture_stdout([&] {
      p = population_read(*n.context, 5, 2, 3, *n.domain, *n.range, list.c_str(), threads, 0, seed);
    });
    return permutations_of(*p);
  };
  // Taken before kx_srand(8) because finding the expected number reseeds and advances the shared
  // generator itself.
  const int next = rand_sequence(8, 1)[0];
  kx_srand(8);
  const auto one = read(11, 1);
  EXPECT_EQ(kx_rand(), next);  // nothing drawn from the process-wide generator
  for (const int32_t threads : {2, 3}) EXPECT_EQ(read(11, threads), one) << threads;
  // A different seed must change the outcome, which shows that the seed really reaches the random
  // placement and the shuffling.
  EXPECT_NE(read(12, 1), one);
}
