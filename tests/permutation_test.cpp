// Permutation algebra, the canonical cycle form, the shuffle and the cycle
// crossover.
#include "model/permutation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "base/errors.h"
#include "base/random.h"
#include "model/crossover.h"
#include "test_support.h"

using namespace kx;

namespace {

using values_t = std::vector<int32_t>;

// Takes the values as they are, with no check that they form a permutation; only the degree is
// derived, from their number. Tests therefore use it for corrupt arrays and for -1 filled targets
// as well.
permutation make_perm(const values_t& v) {
  permutation p;
  p.values = v;
  p.degree = static_cast<int32_t>(v.size());
  return p;
}

cycle_representation make_cycles(const values_t& v) {
  cycle_representation c;
  c.values = v;
  c.degree = static_cast<int32_t>(v.size());
  return c;
}

// The target starts as all -1, so a position the decomposition leaves unwritten shows up in the
// result. The status is checked with EXPECT because ASSERT cannot be used in a function that
// returns a value.
values_t cycle_form_of(const values_t& v) {
  const permutation p = make_perm(v);
  cycle_representation c = make_cycles(values_t(v.size(), -1));
  EXPECT_EQ(cycle_decomposition(c, p), 0);
  return c.values;
}

// Runs the decomposition and then the half cycle, the two middle steps of the crossover, on a
// quotient given directly. `a` is the number that tensor would have drawn.
values_t half_of(const values_t& quotient, int32_t a) {
  const cycle_representation c = make_cycles(cycle_form_of(quotient));
  permutation half = make_perm(values_t(quotient.size(), -1));
  EXPECT_EQ(half_cycle(half, c, a), 0);
  return half.values;
}

// As many distinct values as there are places, all within 0 .. size-1, must be a full arrangement.
// The range is tested before the value is used as an index. An empty vector passes.
bool is_permutation_of_degree(const values_t& v) {
  std::vector<char> seen(v.size(), 0);
  for (const int32_t x : v) {
    if (x < 0 || static_cast<size_t>(x) >= v.size() || seen[static_cast<size_t>(x)]) return false;
    seen[static_cast<size_t>(x)] = 1;
  }
  return true;
}

// Number of cycles of y after the inverse of x, traced with a visited array
// (independently of the cycle form), and the transposition distance from it.
int32_t distance(const values_t& x, const values_t& y) {
  const size_t n = x.size();
  values_t q(n);
  // q sends the image under x to the image under y. For x = 4 2 0 5 1 3 and y = 1 2 3 0 4 5, q is
  // 3 4 2 5 1 0, with the cycles (0 3 5), (1 4) and (2), so the distance is 6 - 3 = 3.
  for (size_t i = 0; i < n; ++i) q[static_cast<size_t>(x[i])] = y[i];
  std::vector<char> seen(n, 0);
  int32_t cycles = 0;
  for (size_t i = 0; i < n; ++i) {
    if (seen[i]) continue;
    ++cycles;
    for (size_t j = i; !seen[j]; j = static_cast<size_t>(q[j])) seen[j] = 1;
  }
  // A cycle of length L takes L - 1 exchanges to undo, which sums to the degree minus the number
  // of cycles, fixed points included.
  return static_cast<int32_t>(n) - cycles;
}

// The half cycle computed literally from its definition: every position by
// the mod formulas, with 64-bit floor remainders.
values_t reference_half(const values_t& form, int64_t a) {
  const int64_t n = static_cast<int64_t>(form.size());
  values_t half(form.size(), -1);
  // C++ remainders take the sign of x; adding m once and reducing again brings them into 0 .. m-1.
  // For example, md(-1, 3) = (-1 + 3) % 3 = 2.
  auto md = [](int64_t x, int64_t m) { return ((x % m) + m) % m; };
  // Parity of the even cycles met so far, carried from cycle to cycle. It must not be reset inside
  // the loop, since it decides how the odd halves are shared out.
  int64_t b = 0;
  int64_t i = 0;
  while (i < n) {
    // e becomes the last position of the cycle that starts at i: the cycle runs on until a value
    // smaller than its first one appears.
    int64_t e = i;
    while (e + 1 < n && form[static_cast<size_t>(e + 1)] >= form[static_cast<size_t>(i)]) ++e;
    const int64_t L = e - i + 1;
    auto c = [&](int64_t k) { return form[static_cast<size_t>(i + k)]; };
    // A fixed point stays fixed. Its length is odd, so skipping ahead leaves b as it would have
    // been anyway.
    if (L == 1) {
      half[static_cast<size_t>(c(0))] = c(0);
      i = e + 1;
      continue;
    }
    // Flipped before use, so the first, third, ... even cycle sees b = 1 and fixes one element
    // more than the second, fourth, ... does.
    if (L % 2 == 0) b = 1 - b;
    const int64_t s = md(a, L);
    // With L = 4 and s = 0, m is 1. When f = 1, c(1) and c(2) are fixed and c(0), c(3) trade
    // places; when f = 0, just c(1) is fixed and c(0) -> c(2) -> c(3) -> c(0) remains.
    const int64_t m = (L - 1) / 2;
    const int64_t f = L % 2 == 0 ? b : 0;
    // Must start at s: for a 2-cycle with f = 0 the loop below does not run, and h then has to be
    // s + 1.
    int64_t g = s;
    for (int64_t j = 1; j <= m + f; ++j) {
      g = md(s + j, L);
      half[static_cast<size_t>(c(g))] = c(g);
    }
    const int64_t h = md(g + 1, L);
    // Jumps from s over the fixed stretch to the first element after it. When a 2-cycle has f = 1,
    // h comes round to s again, so this line fixes c(s) and the cycle vanishes.
    half[static_cast<size_t>(c(s))] = c(h);
    // The remaining elements keep their old successors, the last of them leading back to c(s). For
    // L = 2 with f = 1 the bound is -1 and nothing is left to do.
    for (int64_t t = 0; t <= L - 2 - m - f; ++t) {
      const int64_t k = md(h + t, L);
      half[static_cast<size_t>(c(k))] = c(md(k + 1, L));
    }
    i = e + 1;
  }
  return half;
}

// Whether `form` is the canonical cycle form of the permutation v: split by
// the reading rule, each cycle starts at its smallest element, follows v and
// closes, the cycles come in decreasing order of their smallest element, and
// every element appears once.
testing::AssertionResult is_canonical_form(const values_t& v, const values_t& form) {
  // Has to come first: once form is known to be an arrangement of the same size as v, its entries
  // can be used as indices into v below.
  if (form.size() != v.size() || !is_permutation_of_degree(form)) {
    return testing::AssertionFailure() << "not an arrangement of 0 .. degree-1";
  }
  // Larger than any element, so the first cycle passes the order test whatever it starts with.
  int32_t previous_first = INT32_MAX;
  size_t i = 0;
  while (i < form.size()) {
    const int32_t first = form[i];
    if (first >= previous_first) {
      return testing::AssertionFailure() << "cycle at " << i << " out of order";
    }
    previous_first = first;
    size_t e = i;
    while (e + 1 < form.size() && form[e + 1] > first) ++e;
    for (size_t k = i; k < e; ++k) {
      if (v[static_cast<size_t>(form[k])] != form[k + 1]) {
        return testing::AssertionFailure()
               << "position " << k << " does not follow the permutation";
      }
    }
    if (v[static_cast<size_t>(form[e])] != first) {
      return testing::AssertionFailure() << "cycle at " << i << " does not close";
    }
    i = e + 1;
  }
  // 0 is the smallest element, so with decreasing starts its cycle comes last. An empty form would
  // fail here, with INT32_MAX still in place; the callers use degrees of at least 1.
  if (previous_first != 0)
    return testing::AssertionFailure() << "the cycle of 0 does not end the form";
  return testing::AssertionSuccess();
}

// Draws from the test's own generator, so that preparing inputs takes nothing from the std::rand
// sequence against which the draws of the code under test are compared.
values_t random_values(std::mt19937& gen, int32_t n) {
  values_t v(static_cast<size_t>(n));
  std::iota(v.begin(), v.end(), 0);
  std::shuffle(v.begin(), v.end(), gen);
  return v;
}

// What a top-down Fisher-Yates shuffle with std::rand makes of v.
values_t reference_shuffle(values_t v) {
  // i is compared before it is decremented, so the body sees size-1 down to 1 and makes size-1
  // draws. Sizes 0 and 1 draw nothing.
  for (size_t i = v.size(); i-- > 1;) {
    // j may equal i, which leaves the element in place; the modulus is i + 1 for that reason.
    const size_t j = static_cast<size_t>(std::rand()) % (i + 1);
    std::swap(v[i], v[j]);
  }
  return v;
}

// The record travels as an untyped pointer so that both printed overloads can share this function;
// their lambdas capture nothing and so convert to the plain function pointer.
std::string captured(void (*print)(const void*), const void* record) {
  return capture_stdout([&] { print(record); });
}

std::string printed(const permutation& p) {
  return captured([](const void* r) { permutation_print(*static_cast<const permutation*>(r)); },
                  &p);
}

std::string printed(const cycle_representation& c) {
  return captured([](const void* r) { cycle_print(*static_cast<const cycle_representation*>(r)); },
                  &c);
}

}  // namespace

TEST(PermutationRecords, StartAsTheIdentity) {
  const auto p = permutation_calloc(5);
  EXPECT_EQ(p->degree, 5);
  EXPECT_EQ(p->values, (values_t{0, 1, 2, 3, 4}));
  const auto c = cycle_representation_calloc(4);
  EXPECT_EQ(c->degree, 4);
  EXPECT_EQ(c->values, (values_t{0, 1, 2, 3}));

  // Degree 0 is a valid size, not an error: the record can be made, printed as a bare line end,
  // and deleted.
  auto empty = permutation_calloc(0);
  EXPECT_EQ(empty->degree, 0);
  EXPECT_EQ(printed(*empty), "\n");
  permutation_delete(std::move(empty));
  cycle_representation_delete(cycle_representation_calloc(0));

  const auto space = tensor_aux_space_malloc(3);
  EXPECT_EQ(space->quotient->values, (values_t{0, 1, 2}));
  EXPECT_EQ(space->cycles->values, (values_t{0, 1, 2}));
  EXPECT_EQ(space->half->values, (values_t{0, 1, 2}));
  EXPECT_EQ(space->marks.size(), 1u) << "one mark bit per element";
}

// The threadsafe style runs each death test in a freshly started copy of the test program. The
// patterns are anchored at both ends, so the message must be the whole of the error output; the
// scratch space reports with the text for alignments, not the one for cycle data.
TEST(PermutationRecords, ImpossibleSizesEndTheRunWithTheAllocationMessage) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(permutation_calloc(-1), testing::ExitedWithCode(1),
              "^Error allocating alignment\\. Not enough memory\\?\n$");
  EXPECT_EXIT(cycle_representation_calloc(-1), testing::ExitedWithCode(1),
              "^Error allocating cycle data\\. Not enough memory\\?\n$");
  EXPECT_EXIT(tensor_aux_space_malloc(-1), testing::ExitedWithCode(1),
              "^Error allocating alignment\\. Not enough memory\\?\n$");
}

TEST(PermutationCycleForm, CanonicalFormAndPrinting) {
  struct cycle_case {
    values_t values;
    values_t form;
    std::string text;
  };
  // The form carries no separators: a new cycle begins at each value smaller than the first one of
  // the current cycle. In 7 8 6 4 5 0 3 2 1 that happens at 6, 4 and 0, which gives the four
  // groups of the printed text.
  const cycle_case cases[] = {
      {{0, 1, 2}, {2, 1, 0}, "(2 )(1 )(0 )\n"},
      {{1, 2, 3, 0}, {0, 1, 2, 3}, "(0 1 2 3 )\n"},
      {{3, 0, 1, 2, 5, 4, 6, 8, 7}, {7, 8, 6, 4, 5, 0, 3, 2, 1}, "(7 8 )(6 )(4 5 )(0 3 2 1 )\n"},
      {{0}, {0}, "(0 )\n"},
      {{1, 0}, {0, 1}, "(0 1 )\n"},
      // The cycle of 0 is not the longest; 3 -> 5 -> 4 is traced from 3.
      {{1, 0, 2, 5, 3, 4}, {3, 5, 4, 2, 0, 1}, "(3 5 4 )(2 )(0 1 )\n"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(testing::PrintToString(tc.values));
    const permutation p = make_perm(tc.values);
    cycle_representation c = make_cycles(values_t(tc.values.size(), -1));
    ASSERT_EQ(cycle_decomposition(c, p), 0);
    EXPECT_EQ(c.values, tc.form);
    EXPECT_EQ(printed(c), tc.text);

    // The allocation-free form gives the same result whatever the marks held.
    cycle_representation c2 = make_cycles(values_t(tc.values.size(), -1));
    // Stale nonzero marks stand in for scratch left over from an earlier call.
    values_t marks(tc.values.size(), 12345);
    ASSERT_EQ(cycle_decomposition(c2, p, marks.data()), 0);
    EXPECT_EQ(c2.values, tc.form);
  }
  EXPECT_EQ(printed(make_cycles({})), "\n");
  EXPECT_EQ(printed(make_perm({3, 0, 1, 2})), "3 0 1 2 \n");
}

TEST(PermutationCycleForm, RandomPermutationsSatisfyTheReadingRule) {
  std::mt19937 gen(7);
  for (int round = 0; round < 200; ++round) {
    const int32_t n = 1 + static_cast<int32_t>(gen() % 200);
    const values_t v = random_values(gen, n);
    ASSERT_TRUE(is_canonical_form(v, cycle_form_of(v))) << "degree " << n;
  }
}

// Large degrees take the interleaved trace; every shape of cycle structure
// must still give the canonical form.
TEST(PermutationCycleForm, LargeDegreesOfEveryShape) {
  std::mt19937 gen(17);
  for (const int32_t n : {32767, 32768, 40001, 100000}) {
    values_t identity(static_cast<size_t>(n));
    std::iota(identity.begin(), identity.end(), 0);
    values_t near = identity;  // a few hundred exchanges: many short cycles
    // Two equal indices make an exchange that does nothing, so 300 is an upper bound; whatever is
    // drawn, the array stays a permutation.
    for (int t = 0; t < 300; ++t) std::swap(near[gen() % near.size()], near[gen() % near.size()]);
    values_t reversal(identity.rbegin(), identity.rend());  // 2-cycles only
    values_t one_cycle(static_cast<size_t>(n));             // 0 -> 1 -> ... -> n-1 -> 0
    for (int32_t i = 0; i < n; ++i) one_cycle[static_cast<size_t>(i)] = (i + 1) % n;
    const values_t shapes[] = {
        random_values(gen, n), random_values(gen, n), near, identity, reversal, one_cycle};
    for (const auto& v : shapes) {
      ASSERT_TRUE(is_canonical_form(v, cycle_form_of(v))) << "degree " << n;
    }
    // Following 0 -> 1 -> ... -> n-1 writes the elements in ascending order, so the expected form
    // of this single cycle can be given exactly.
    EXPECT_EQ(cycle_form_of(one_cycle), identity);
  }
}

TEST(PermutationCycleForm, CorruptArrayTerminatesWithinTheRecord) {
  // Not permutations: a repeated value and an out-of-range one. The trace
  // must stop instead of running past the end of the cycle form.
  EXPECT_EQ(cycle_form_of({1, 1, 0}), (values_t{2, 0, 1}));
  // 9 lies outside 0 .. 3 and 2 occurs twice. No particular order is demanded, just that each
  // element is written once; a slot left at -1 would fail the check.
  EXPECT_TRUE(is_permutation_of_degree(cycle_form_of({2, 9, 2, 0})));

  // The same at a large degree, where the interleaved trace must notice and
  // hand over: all zeros (every trace ends at 0), a rho 0 -> 1 -> ... ->
  // n-1 -> 1, and a random permutation with a few entries overwritten.
  const int32_t n = 50000;
  values_t zeros(static_cast<size_t>(n), 0);
  values_t descending(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) descending[static_cast<size_t>(i)] = n - 1 - i;
  EXPECT_EQ(cycle_form_of(zeros), descending);
  values_t rho(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) rho[static_cast<size_t>(i)] = i + 1;
  // The loop put n, which is out of range, into the last entry. With 1 there, the chain runs back
  // into itself without returning to its start at 0.
  rho.back() = 1;
  values_t ascending(static_cast<size_t>(n));
  std::iota(ascending.begin(), ascending.end(), 0);
  EXPECT_EQ(cycle_form_of(rho), ascending);
  std::mt19937 gen(23);
  for (int round = 0; round < 5; ++round) {
    values_t v = random_values(gen, n);
    // The new values lie in -5 .. n+4, so they can repeat an entry or fall outside the range on
    // either side.
    for (int t = 0; t < 4; ++t) v[gen() % v.size()] = static_cast<int32_t>(gen() % (n + 10)) - 5;
    EXPECT_TRUE(is_permutation_of_degree(cycle_form_of(v)));
  }
}

// Pins down the direction of each operation, which a mix-up of the operands would change: the
// product applies its second factor first, and the quotient undoes the divisor on the right, so
// that q after b gives a back.
TEST(PermutationAlgebra, InverseProductDivisionAndIntersection) {
  permutation r = make_perm({9, 9, 9});
  ASSERT_EQ(inverse(r, make_perm({2, 0, 1})), 0);
  EXPECT_EQ(r.values, (values_t{1, 2, 0}));

  const permutation a = make_perm({3, 0, 4, 1, 2});
  const permutation b = make_perm({1, 2, 0, 4, 3});
  permutation ab = make_perm(values_t(5, -1));
  ASSERT_EQ(product(ab, a, b), 0);
  EXPECT_EQ(ab.values, (values_t{0, 4, 3, 2, 1}));  // a[b[i]]
  ASSERT_EQ(product(ab, a, *permutation_calloc(5)), 0);
  EXPECT_EQ(ab.values, a.values);

  permutation q = make_perm(values_t(5, -1));
  ASSERT_EQ(right_division(q, a, a), 0);
  EXPECT_EQ(q.values, (values_t{0, 1, 2, 3, 4}));
  ASSERT_EQ(right_division(q, a, b), 0);
  EXPECT_EQ(q.values, (values_t{4, 3, 0, 2, 1}));  // q[b[i]] = a[i]
  ASSERT_EQ(product(ab, q, b), 0);
  EXPECT_EQ(ab.values, a.values) << "quotient after b is a";

  EXPECT_EQ(intersection_count(a, a), 5);
  // The arrays agree at places 0, 2 and 4 and differ at 1 and 3, hence 3.
  EXPECT_EQ(intersection_count(a, make_perm({3, 1, 4, 0, 2})), 3);
  EXPECT_EQ(intersection_count(make_perm({}), make_perm({})), 0);
  EXPECT_EQ(evaluate(a, 2), 4);
}

TEST(PermutationAlgebra, DegreeMismatchIsReportedAndChangesNothing) {
  const permutation p3 = make_perm({2, 0, 1});
  const permutation p4 = make_perm({1, 2, 3, 0});
  // 7 is no valid element at degree 3, so a single write into a target would be noticed.
  const values_t untouched = {7, 7, 7};
  // Runs one call with its standard output captured and checks both the message and the status.
  // The lambda passed in returns the status, which differs by function: 1 in general, but -1 for
  // intersection_count, where 0 and up are real counts.
  auto expect_mismatch = [&](const char* what, auto call, int expected_status) {
    SCOPED_TRACE(what);
    int status = 0;
    EXPECT_EQ(capture_stdout([&] { status = call(); }), "Mismatch in degree\n");
    EXPECT_EQ(status, expected_status);
  };
  permutation r = make_perm(untouched);
  cycle_representation c = make_cycles(untouched);
  values_t marks(4, 0);
  expect_mismatch(
      "inverse", [&] { return inverse(r, p4); }, 1);
  expect_mismatch(
      "product a", [&] { return product(r, p4, p3); }, 1);
  expect_mismatch(
      "product b", [&] { return product(r, p3, p4); }, 1);
  expect_mismatch(
      "right_division a", [&] { return right_division(r, p4, p3); }, 1);
  expect_mismatch(
      "right_division b", [&] { return right_division(r, p3, p4); }, 1);
  expect_mismatch(
      "cycle_decomposition", [&] { return cycle_decomposition(c, p4); }, 1);
  expect_mismatch(
      "cycle_decomposition marks", [&] { return cycle_decomposition(c, p4, marks.data()); }, 1);
  expect_mismatch(
      "half_cycle",
      [&] {
        return half_cycle(r, make_cycles({0, 1, 2, 3}), 0);
      },
      1);
  expect_mismatch(
      "intersection_count", [&] { return intersection_count(p3, p4); }, -1);
  EXPECT_EQ(r.values, untouched);
  EXPECT_EQ(c.values, untouched);

  // A crossover whose scratch has another degree: the division and the
  // product each report, the child keeps its contents, and the one number
  // is still drawn.
  auto space = tensor_aux_space_malloc(3);
  permutation child = make_perm({9, 9, 9, 9});
  kx_srand(5);
  EXPECT_EQ(capture_stdout([&] { tensor(child, p4, p4, *space); }),
            "Mismatch in degree\nMismatch in degree\n");
  // Read before std::srand below restarts the sequence, so the comparison holds even if the two
  // generators share their state.
  const int next = kx_rand();
  EXPECT_EQ(child.values, (values_t{9, 9, 9, 9}));
  std::srand(5);
  std::rand();
  EXPECT_EQ(next, std::rand());
}

// Both shuffles must consume the random sequence in the same way. Equal values show that the draws
// were used alike, and the number drawn next shows that exactly as many were taken, which is none
// for degrees 0 and 1.
TEST(PermutationShuffle, DrawsExactlyDegreeMinusOneNumbersFromTheTop) {
  const unsigned seed = 20240613u;
  for (const int32_t n : {0, 1, 2, 3, 10, 257}) {
    for (const bool randomize : {false, true}) {
      SCOPED_TRACE(testing::Message() << "degree " << n << (randomize ? " randomize" : " knuth"));
      // Start from a non-identity arrangement: the shuffle does not reset it.
      values_t start(static_cast<size_t>(n));
      for (int32_t i = 0; i < n; ++i) start[static_cast<size_t>(i)] = (n - 1 - i);
      permutation p = make_perm(start);
      kx_srand(seed);
      if (randomize) {
        permutation_randomize(p);
      } else {
        knuth_shuffle(p);
      }
      const int next = kx_rand();

      std::srand(seed);
      const values_t expected = reference_shuffle(start);
      EXPECT_EQ(p.values, expected);
      EXPECT_EQ(next, std::rand()) << "the shuffle drew a different number of values";
    }
  }
}

// The result lies in 0 .. |b|-1 whatever the signs, so -7 mod 3 is 2 and 7 mod -3 is 1. The
// INT32_MIN rows cover spots where plain 32-bit arithmetic overflows: INT32_MIN % -1 in itself,
// and the absolute value of INT32_MIN.
TEST(PermutationModAndRandomRange, RemainderRuleAndOutOfDomainValues) {
  struct mod_case {
    int32_t a, b, expected;
  };
  const mod_case cases[] = {
      {-7, 3, 2},
      {7, -3, 1},
      {7, 3, 1},
      {-7, -3, 2},
      {-6, 3, 0},
      {0, 5, 0},
      {4, 5, 4},
      {INT32_MIN, -1, 0},
      {INT32_MIN, 3, 1},
      {-1, INT32_MIN, INT32_MAX},
      {INT32_MIN, INT32_MIN, 0},
      {INT32_MAX, INT32_MIN, INT32_MAX},
      {5, 0, 0},
      {-5, 0, 0},  // b = 0: defined as 0, no division
  };
  for (const auto& tc : cases) {
    EXPECT_EQ(mod(tc.a, tc.b), tc.expected) << "mod(" << tc.a << ", " << tc.b << ")";
  }

  int32_t x = 3;
  int32_t y = -4;
  swap(&x, &y);
  EXPECT_EQ(x, -4);
  EXPECT_EQ(y, 3);

  kx_srand(99);
  const int32_t r10 = random_range(10);
  // A range of 1 leaves 0 as the single answer yet still uses up a number, which the bare
  // std::rand() below steps over.
  const int32_t r1 = random_range(1);
  EXPECT_EQ(random_range(0), 0);
  EXPECT_EQ(random_range(-5), 0);
  const int next = kx_rand();
  std::srand(99);
  EXPECT_EQ(r10, std::rand() % 10);
  EXPECT_EQ(r1, 0);
  std::rand();
  EXPECT_EQ(next, std::rand()) << "one draw per call for n > 0, none for n <= 0";
}

// Cycles are handled in the order of the form, largest smallest element first. That is why (4 5)
// counts as the first even cycle and vanishes, while (0 1 2 3) comes second and loses one element.
// In the 3-cycle with a = 5, s is 5 mod 3 = 2, so c(2) = 2 starts, c(0) = 0 is fixed, and 1 and 2
// trade places.
TEST(PermutationHalfCycle, TableOfCycleShapes) {
  struct half_case {
    const char* what;
    values_t quotient;
    int32_t a;
    values_t half;
  };
  const half_case cases[] = {
      {"3-cycle, s = 0", {1, 2, 0}, 0, {2, 1, 0}},
      {"3-cycle, s = 1", {1, 2, 0}, 1, {1, 0, 2}},
      {"3-cycle, s = 2", {1, 2, 0}, 5, {0, 2, 1}},
      {"3-cycle, negative a acts as a mod 3", {1, 2, 0}, -1, {0, 2, 1}},
      {"5-cycle keeps (L+1)/2", {1, 2, 3, 4, 0}, 0, {3, 1, 2, 4, 0}},
      {"first even cycle gets the extra fixed point", {1, 2, 3, 0}, 0, {3, 1, 2, 0}},
      {"(4 5) vanishes, (0 1 2 3) loses 1", {1, 2, 3, 0, 5, 4, 6}, 0, {2, 1, 3, 0, 4, 5, 6}},
      {"second even cycle of length 4", {1, 2, 3, 0, 5, 4}, 0, {2, 1, 3, 0, 4, 5}},
      {"(2 3) vanishes, (0 1) survives", {1, 0, 3, 2, 4}, 0, {1, 0, 2, 3, 4}},
      {"same for any a", {1, 0, 3, 2, 4}, 12345, {1, 0, 2, 3, 4}},
      {"same for negative a", {1, 0, 3, 2, 4}, INT32_MIN, {1, 0, 2, 3, 4}},
      {"three 2-cycles: first and third vanish", {1, 0, 3, 2, 5, 4}, 3, {0, 1, 3, 2, 4, 5}},
      {"odd cycles do not flip the parity", {1, 0, 3, 4, 2}, 0, {0, 1, 4, 3, 2}},
      {"identity", {0, 1, 2}, 7, {0, 1, 2}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.what);
    EXPECT_EQ(half_of(tc.quotient, tc.a), tc.half);
  }
}

TEST(PermutationHalfCycle, AgreesWithTheLiteralDefinition) {
  std::mt19937 gen(11);
  // Includes both ends of the int32 range and negative values, where a remainder or a sum taken in
  // 32 bits could go wrong.
  const int32_t seeds[] = {0, 1, 2, 3, 6, 7, 1000003, INT32_MAX, -1, -8, INT32_MIN};
  for (int round = 0; round < 300; ++round) {
    const int32_t n = 1 + static_cast<int32_t>(gen() % 60);
    // Many short cycles as well as long ones: a product of a few random
    // transpositions of the identity.
    values_t q(static_cast<size_t>(n));
    std::iota(q.begin(), q.end(), 0);
    // Even rounds use a fully random quotient; odd rounds apply 0 to 7 exchanges to the identity,
    // which leaves mostly fixed points and short cycles.
    if (round % 2 == 0) {
      q = random_values(gen, n);
    } else {
      for (int32_t t = static_cast<int32_t>(gen() % 8); t > 0; --t) {
        std::swap(q[gen() % q.size()], q[gen() % q.size()]);
      }
    }
    const values_t form = cycle_form_of(q);
    for (const int32_t a : seeds) {
      ASSERT_EQ(half_of(q, a), reference_half(form, a)) << "degree " << n << " a " << a;
    }
  }
}

// The quotient has the cycles (2), (1 4) and (0 3 5). (1 4) is the first even cycle and vanishes.
// For (0 3 5), s = 7 mod 3 = 1 picks 3, 5 is fixed, and 0 and 3 trade places. Applying that to
// parent1 swaps its entries 0 and 3.
TEST(PermutationCrossover, WorkedExampleStepByStep) {
  const permutation parent1 = make_perm({4, 2, 0, 5, 1, 3});
  const permutation parent2 = make_perm({1, 2, 3, 0, 4, 5});
  auto space = tensor_aux_space_malloc(6);
  ASSERT_EQ(right_division(*space->quotient, parent2, parent1), 0);
  EXPECT_EQ(space->quotient->values, (values_t{3, 4, 2, 5, 1, 0}));
  ASSERT_EQ(cycle_decomposition(*space->cycles, *space->quotient, space->marks.data()), 0);
  EXPECT_EQ(space->cycles->values, (values_t{2, 1, 4, 0, 3, 5}));
  ASSERT_EQ(half_cycle(*space->half, *space->cycles, 7), 0);
  EXPECT_EQ(space->half->values, (values_t{3, 1, 2, 0, 4, 5}));
  permutation child = make_perm(values_t(6, -1));
  ASSERT_EQ(product(child, *space->half, parent1), 0);
  EXPECT_EQ(child.values, (values_t{4, 2, 3, 5, 1, 0}));
  EXPECT_EQ(distance(parent1.values, parent2.values), 3);
  // The parents are 3 exchanges apart; half of that rounded down is 1, which leaves 2 on the way
  // to parent2.
  EXPECT_EQ(distance(parent1.values, child.values), 1);
  EXPECT_EQ(distance(child.values, parent2.values), 2);
  tensor_aux_space_delete(std::move(space));
}

// Repeats the crossover by hand from the same seed. The quotient takes parent2 first, and the half
// is applied after parent1, so the child starts from parent1 and moves towards parent2. Even
// degree 0 uses up one number.
TEST(PermutationCrossover, TensorIsTheFourStepsWithExactlyOneDraw) {
  std::mt19937 gen(5);
  for (const int32_t n : {0, 1, 2, 6, 50}) {
    SCOPED_TRACE(testing::Message() << "degree " << n);
    const permutation parent1 = make_perm(random_values(gen, n));
    const permutation parent2 = make_perm(random_values(gen, n));
    auto space = tensor_aux_space_malloc(n);
    permutation child = make_perm(values_t(static_cast<size_t>(n), -1));
    const unsigned seed = 31u + static_cast<unsigned>(n);
    kx_srand(seed);
    tensor(child, parent1, parent2, *space);
    const int next = kx_rand();

    std::srand(seed);
    const int a = std::rand();
    permutation q = make_perm(values_t(static_cast<size_t>(n)));
    right_division(q, parent2, parent1);
    permutation half = make_perm(values_t(static_cast<size_t>(n), -1));
    half_cycle(half, make_cycles(cycle_form_of(q.values)), a);
    permutation expected = make_perm(values_t(static_cast<size_t>(n)));
    product(expected, half, parent1);
    EXPECT_EQ(child.values, expected.values);
    EXPECT_EQ(next, std::rand()) << "tensor drew a different number of values";
  }
}

TEST(PermutationCrossover, SpecialParents) {
  std::mt19937 gen(3);
  const values_t p1 = random_values(gen, 40);
  auto space = tensor_aux_space_malloc(40);
  permutation child = make_perm(values_t(40, -1));
  auto breed = [&](const values_t& a, const values_t& b) {
    tensor(child, make_perm(a), make_perm(b), *space);
    return child.values;
  };
  kx_srand(1);
  // The generator is not reseeded between rounds, so the two results are checked for several
  // different drawn numbers.
  for (int round = 0; round < 5; ++round) {
    EXPECT_EQ(breed(p1, p1), p1) << "equal parents";
    values_t p2 = p1;
    // 3 and 17 are distinct places, so the parents are exactly one exchange apart and the quotient
    // is a single 2-cycle. Half of 1 rounded down is 0, hence a child equal to the first parent.
    std::swap(p2[3], p2[17]);
    EXPECT_EQ(breed(p1, p2), p1) << "one exchange: the single 2-cycle vanishes";
  }

  // Identity first parent: the child is the half cycle of the second parent.
  const values_t identity = permutation_calloc(40)->values;
  const values_t p2 = random_values(gen, 40);
  kx_srand(77);
  // With the identity as first parent, the quotient is p2 itself and the final product changes
  // nothing, so the half cycle can be compared directly.
  const values_t child_values = breed(identity, p2);
  std::srand(77);
  EXPECT_EQ(child_values, half_of(p2, std::rand()));

  auto one = tensor_aux_space_malloc(1);
  permutation single = make_perm({0});
  tensor(single, make_perm({0}), make_perm({0}), *one);
  EXPECT_EQ(single.values, (values_t{0}));
}

// The marks are left empty on purpose: tensor has to size them itself. The parents are equal, so
// the expected child does not depend on the number drawn.
TEST(PermutationCrossover, HandBuiltSpaceWithoutMarksStillWorks) {
  tensor_aux_space space;
  space.quotient = permutation_calloc(6);
  space.cycles = cycle_representation_calloc(6);
  space.half = permutation_calloc(6);
  permutation child = make_perm(values_t(6, -1));
  tensor(child, make_perm({4, 2, 0, 5, 1, 3}), make_perm({4, 2, 0, 5, 1, 3}), space);
  EXPECT_EQ(child.values, (values_t{4, 2, 0, 5, 1, 3}));
  EXPECT_EQ(space.marks.size(), 1u);
}

TEST(PermutationCrossover, ChildLiesHalfWayOnAShortestPath) {
  std::mt19937 gen(2024);
  kx_srand(4242);
  const int32_t max_degree = 300;
  const int pairs = 3000;
  // One scratch space per degree, made on first use and then kept, so that later pairs of the same
  // degree run on leftovers of earlier ones. The extra slot makes max_degree itself a valid index.
  std::vector<std::unique_ptr<tensor_aux_space>> spaces(static_cast<size_t>(max_degree) + 1);
  std::unique_ptr<tensor_aux_space> large = tensor_aux_space_malloc(60000);
  for (int pair = 0; pair < pairs + 6; ++pair) {
    // The last few pairs are large enough for the interleaved trace.
    const int32_t n = pair < pairs ? 1 + static_cast<int32_t>(gen() % max_degree) : 60000;
    auto& s = pair < pairs ? spaces[static_cast<size_t>(n)] : large;
    if (!s) s = tensor_aux_space_malloc(n);
    const values_t p1 = random_values(gen, n);
    values_t p2;
    if (pair % 3 == 0) {
      p2 = random_values(gen, n);
    } else {
      // Near parents: many short (often even) cycles in the quotient.
      p2 = p1;
      for (int32_t t = 1 + static_cast<int32_t>(gen() % 12); t > 0; --t) {
        std::swap(p2[gen() % p2.size()], p2[gen() % p2.size()]);
      }
    }
    permutation child = make_perm(values_t(static_cast<size_t>(n), -1));
    tensor(child, make_perm(p1), make_perm(p2), *s);
    ASSERT_TRUE(is_permutation_of_degree(child.values)) << "pair " << pair;
    const int32_t whole = distance(p1, p2);
    const int32_t first = distance(p1, child.values);
    const int32_t second = distance(child.values, p2);
    // Distances obey the triangle inequality, so equality here means that the child lies on a
    // shortest path between its parents.
    ASSERT_EQ(first + second, whole) << "pair " << pair << " degree " << n;
    // Odd cycles split evenly. An even cycle of length L is an odd L - 1 exchanges, so the halves
    // alternate between rounding down and up, starting with down. Two 4-cycles give 1 + 2 = 3 of
    // 6; a single one gives 1 of 3.
    ASSERT_EQ(first, whole / 2) << "pair " << pair << " degree " << n;
  }
}

// What both parents map alike (a known pair held in every member, for one)
// the child maps alike too, however far apart the parents are elsewhere.
TEST(PermutationCrossover, KeepsEveryImageBothParentsShare) {
  std::mt19937 gen(99);
  kx_srand(7);
  for (int round = 0; round < 300; ++round) {
    const int32_t n = 2 + static_cast<int32_t>(gen() % 200);
    const values_t p1 = random_values(gen, n);
    // The second parent shuffles the images of a random half of the places
    // among themselves and keeps the others.
    values_t p2 = p1;
    std::vector<int32_t> moved;
    for (int32_t i = 0; i < n; ++i) {
      if (gen() % 2 == 0) moved.push_back(i);
    }
    std::vector<int32_t> images;
    for (const int32_t i : moved) images.push_back(p1[static_cast<size_t>(i)]);
    std::shuffle(images.begin(), images.end(), gen);
    // The moved places receive the same images in another order, so p2 remains a permutation and
    // the other places still agree with p1.
    for (size_t k = 0; k < moved.size(); ++k) p2[static_cast<size_t>(moved[k])] = images[k];
    auto space = tensor_aux_space_malloc(n);
    permutation child = make_perm(values_t(static_cast<size_t>(n), -1));
    tensor(child, make_perm(p1), make_perm(p2), *space);
    for (int32_t i = 0; i < n; ++i) {
      // Compares the images rather than consulting `moved`, because the shuffle can hand a place
      // its old image back. A shared image is a fixed point of the quotient; the half cycle keeps
      // it fixed, so the product returns p1's value.
      if (p1[static_cast<size_t>(i)] == p2[static_cast<size_t>(i)]) {
        ASSERT_EQ(child.values[static_cast<size_t>(i)], p1[static_cast<size_t>(i)])
            << "round " << round << " place " << i;
      }
    }
  }
}
