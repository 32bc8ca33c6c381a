// Alignment records, alignment files (both orientations), the graph-shaped
// writer, the conserved-subgraph file and the composite printers.
#include "scoring/alignment.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "base/errors.h"
#include "base/random.h"
#include "model/crossover.h"
#include "reference_scorer.h"
#include "scoring/alignment_file.h"
#include "scoring/composite.h"
#include "scoring/composite_print.h"
#include "scoring/subgraph.h"
#include "scoring/truth.h"
#include "test_support.h"

using namespace kx;

namespace {

using testing::ExitedWithCode;

/// Sends standard output to standard error, so that a death test can match
/// the messages that writers print on standard output.
void stdout_to_stderr() {
  std::fflush(stdout);
  dup2(STDERR_FILENO, STDOUT_FILENO);
}

bool is_permutation_of(const std::vector<int32_t>& values, int32_t n) {
  if (static_cast<int32_t>(values.size()) != n) return false;
  std::vector<bool> seen(values.size(), false);
  for (int32_t v : values) {
    if (v < 0 || v >= n || seen[static_cast<size_t>(v)]) return false;
    seen[static_cast<size_t>(v)] = true;
  }
  return true;
}

//   domain  a - b   c          range  v  w  x - y  z
//                                           (x, y, z = 2, 3, 4)
struct small_pair : testing::Test {
  std::unique_ptr<graph> domain = make_graph({"a", "b", "c"}, {{0, 1, {{0.0f, 1.0f}}}});
  std::unique_ptr<graph> range =
      make_graph({"v", "w", "x", "y", "z"}, {{2, 3, {{0.0f, 1.0f}}}, {0, 4, {{0.0f, 1.0f}}}});
  std::unique_ptr<alignment> a = alignment_calloc(*domain, *range);
  temp_dir dir;

  void SetUp() override { a->perm->values = {2, 3, 4, 0, 1}; }
};

// --- record ---------------------------------------------------------------------

TEST(AlignmentRecord, NewAlignmentIsIdentityWithUnscoredFields) {
  auto d = make_graph({"a", "b"}, {});
  auto r = make_graph({"x", "y", "z"}, {});
  auto a = alignment_calloc(*d, *r);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->domain, d.get());
  EXPECT_EQ(a->range, r.get());
  EXPECT_EQ(a->perm->degree, 3);
  EXPECT_EQ(a->perm->values, (std::vector<int32_t>{0, 1, 2}));
  EXPECT_EQ(a->score, -1.0f);
  EXPECT_EQ(a->conserved_edges, -1);
  EXPECT_EQ(a->induced_edges, -1);
  EXPECT_EQ(a->computed, 0);
  // Fields not set by the description start at zero.
  EXPECT_EQ(a->composite_edges, 0);
  EXPECT_EQ(a->swapped, 0);
  alignment_delete(std::move(a));
}

TEST(AlignmentRecord, DomainLargerThanRangeGivesNoAlignment) {
  auto d = make_graph({"a", "b", "c"}, {});
  auto r = make_graph({"x", "y"}, {});
  decltype(alignment_calloc(*d, *r)) a;
  EXPECT_EQ(capture_stdout([&] { a = alignment_calloc(*d, *r); }),
            "alignment_malloc: Size of domain is larger than size of range\n");
  EXPECT_EQ(a, nullptr);
  // Equal sizes are allowed.
  auto same = alignment_calloc(*r, *r);
  ASSERT_NE(same, nullptr);
  EXPECT_EQ(same->perm->degree, 2);
}

TEST(AlignmentRecord, CompareOrdersBestFirstAndTreatsNanAsEqual) {
  auto g = make_graph({"a"}, {});
  auto a = alignment_calloc(*g, *g);
  auto b = alignment_calloc(*g, *g);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct row {
    float a, b;
    int expected;
  };
  for (const row& c :
       {row{0.5f, 0.75f, 1}, row{0.75f, 0.5f, -1}, row{0.5f, 0.5f, 0}, row{nan, 0.5f, 0},
        row{0.5f, nan, 0}, row{nan, nan, 0}, row{-1.0f, 0.0f, 1}}) {
    a->score = c.a;
    b->score = c.b;
    EXPECT_EQ(alignment_compare(*a, *b, nullptr), c.expected) << c.a << " vs " << c.b;
  }
}

TEST(AlignmentRecord, RandomizeAndTensorKeepPermutations) {
  auto d = make_graph({"a", "b", "c", "d"}, {});
  auto r = make_graph({"p", "q", "r", "s", "t", "u", "v"}, {});
  auto a = alignment_calloc(*d, *r);
  auto b = alignment_calloc(*d, *r);
  auto child = alignment_calloc(*d, *r);
  kx_srand(7);
  alignment_randomize(*a);
  alignment_randomize(*b);
  EXPECT_TRUE(is_permutation_of(a->perm->values, 7));
  EXPECT_NE(a->perm->values, b->perm->values);
  EXPECT_EQ(a->computed, 0);
  auto space = tensor_aux_space_malloc(7);
  alignment_tensor(*child, *a, *b, *space);
  EXPECT_TRUE(is_permutation_of(child->perm->values, 7));
  // Breeding from two equal parents gives that parent back.
  alignment_tensor(*child, *a, *a, *space);
  EXPECT_EQ(child->perm->values, a->perm->values);
}

TEST_F(small_pair, PrintWritesTheGNetworkNameFirst) {
  EXPECT_EQ(capture_stdout([&] {
              alignment_print(*a);
              a->swapped = 1;
              alignment_print(*a);
            }),
            "a x\nb y\nc z\nx a\ny b\nz c\n");
}

// --- alignment files ------------------------------------------------------------------

TEST_F(small_pair, WriteReadRoundTripInBothOrientations) {
  for (int32_t swapped : {0, 1}) {
    SCOPED_TRACE(swapped);
    a->swapped = swapped;
    const std::string path = dir.file("pairs" + std::to_string(swapped) + ".txt");
    alignment_write(*a, path.c_str());
    EXPECT_EQ(read_file(path), swapped ? "x a\ny b\nz c\n" : "a x\nb y\nc z\n");

    auto back = alignment_calloc(*domain, *range);
    EXPECT_EQ(capture_stdout([&] { EXPECT_EQ(alignment_read(*back, path.c_str(), swapped), 0); }),
              "Alignment " + path + " read.\n");
    EXPECT_EQ(back->swapped, swapped);
    const std::vector<int32_t>& v = back->perm->values;
    EXPECT_EQ(std::vector<int32_t>(v.begin(), v.begin() + 3), (std::vector<int32_t>{2, 3, 4}));
    EXPECT_EQ(std::set<int32_t>(v.begin() + 3, v.end()), (std::set<int32_t>{0, 1}));
  }
}

TEST_F(small_pair, WriteWithoutPathPrintsToStandardOutput) {
  EXPECT_EQ(capture_stdout([&] { alignment_write(*a, nullptr); }), "a x\nb y\nc z\n");
}

TEST_F(small_pair, ReaderTakesTokensWhateverTheLayout) {
  struct layout {
    const char* text;
    int32_t swapped;
  };
  for (const layout& l : {
           layout{"a x b\ny c z\n", 0},
           layout{"\n\n  a\tx\n\n b   y \r\n c\vz", 0},
           layout{"a x\nb y\nc z\nb w\nq q\nleft over", 0},  // extra pairs are not read
           layout{"z c y b x a", 1},
       }) {
    SCOPED_TRACE(l.text);
    const std::string path = dir.write("layout.txt", l.text);
    auto back = alignment_calloc(*domain, *range);
    capture_stdout([&] { alignment_read(*back, path.c_str(), l.swapped); });
    const std::vector<int32_t>& v = back->perm->values;
    // The swapped file names c, b, a in that order: the mapping is the same.
    EXPECT_EQ(std::vector<int32_t>(v.begin(), v.begin() + 3), (std::vector<int32_t>{2, 3, 4}));
    EXPECT_TRUE(is_permutation_of(v, 5));
  }
}

TEST_F(small_pair, ReaderDrawsExactlyOneNumberFewerThanTheUnmappedTail) {
  const std::string path = dir.write("pairs.txt", "a x b y c z");
  // Three domain vertices in a range of 7 leave m = 4 unmapped: 3 draws.
  auto wide_range = make_graph({"v", "w", "x", "y", "z", "s", "t"}, {});
  for (const auto& [g, draws] : {std::pair<const graph*, int>{range.get(), 1},
                                 std::pair<const graph*, int>{wide_range.get(), 3}}) {
    auto back = alignment_calloc(*domain, *g);
    kx_srand(1234);
    std::vector<int> sequence;
    for (int i = 0; i < 8; ++i) sequence.push_back(kx_rand());
    kx_srand(1234);
    capture_stdout([&] { alignment_read(*back, path.c_str(), 0); });
    EXPECT_EQ(kx_rand(), sequence[static_cast<size_t>(draws)]) << g->vertex_count;
    EXPECT_TRUE(is_permutation_of(back->perm->values, g->vertex_count));
  }
  // Equal vertex counts: the tail is empty and nothing is drawn.
  auto same = make_graph({"x", "y", "z"}, {});
  auto back = alignment_calloc(*domain, *same);
  kx_srand(99);
  const int first = kx_rand();
  kx_srand(99);
  capture_stdout([&] { alignment_read(*back, path.c_str(), 0); });
  EXPECT_EQ(kx_rand(), first);
  EXPECT_EQ(back->perm->values, (std::vector<int32_t>{0, 1, 2}));
}

TEST_F(small_pair, ReaderAcceptsTokensOfAnyLength) {
  const std::string long_a(5000, 'a');
  const std::string long_x = std::string(3000, 'x') + "!";
  auto d = make_graph({long_a, "b"}, {});
  auto r = make_graph({"y", long_x}, {});
  auto back = alignment_calloc(*d, *r);
  const std::string path = dir.write("long.txt", long_a + " " + long_x + "\nb y\n");
  capture_stdout([&] { alignment_read(*back, path.c_str(), 0); });
  EXPECT_EQ(back->perm->values, (std::vector<int32_t>{1, 0}));
  back->swapped = 0;
  const std::string out = dir.file("long_out.txt");
  alignment_write(*back, out.c_str());
  EXPECT_EQ(read_file(out), long_a + " " + long_x + "\nb y\n");
}

struct bad_file {
  const char* name;
  std::string text;
  int32_t swapped;
  std::string tail;  // what follows "Error in alignment file: <path>. " (a regex)
};

TEST_F(small_pair, ReaderRefusesBadFilesWithOneLineMessages) {
  const std::string nul_token = std::string("a") + '\0' + "x";
  const std::vector<bad_file> cases = {
      {"empty", "", 0, "Maybe there are not enough aligned pairs\\."},
      {"too_few", "a x\nb y\n", 0, "Maybe there are not enough aligned pairs\\."},
      {"odd_token", "a x\nb y\nc\n", 0, "Maybe there are not enough aligned pairs\\."},
      {"range_name_on_domain_side", "x a\nb y\nc z\n", 0, "Unknown vertex names: x or a\\."},
      // The domain-side token is named first whatever the orientation.
      {"swapped_wrong_side", "a x\n", 1, "Unknown vertex names: x or a\\."},
      {"unknown", "a x\nb nowhere\nc z\n", 0, "Unknown vertex names: b or nowhere\\."},
      {"domain_twice", "a x\na y\nc z\n", 0,
       "Vertex a of the -G network is aligned more than once\\."},
      {"range_twice", "a x\nb x\nc z\n", 0,
       "Vertex x of the -H network is aligned more than once\\."},
      {"domain_twice_swapped", "x a\ny a\nz c\n", 1,
       "Vertex a of the -H network is aligned more than once\\."},
      {"range_twice_swapped", "x a\nx b\nz c\n", 1,
       "Vertex x of the -G network is aligned more than once\\."},
      {"nul_byte", nul_token + " y\nb x\nc z\n", 0, "Unknown vertex names: a or y\\."},
  };
  for (const bad_file& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.write(std::string(c.name) + ".txt", c.text);
    auto back = alignment_calloc(*domain, *range);
    EXPECT_EXIT(alignment_read(*back, path.c_str(), c.swapped), ExitedWithCode(1),
                "^Error in alignment file: " + path + "\\. " + c.tail + "\n$");
    // The known correct alignment is read by the same reader: a file that
    // names its pairs wrongly gets the same message (it reads every pair,
    // so a short file is no error there).
    if (c.tail.rfind("Maybe", 0) != 0) {
      EXPECT_EXIT(truth_read(*domain, *range, c.swapped, path.c_str()), ExitedWithCode(1),
                  "^Error in truth file: " + path + "\\. " + c.tail + "\n$");
    }
  }
  // Neither takes a compressed file for names: it is decompressed (and
  // this one, a gzip header alone, is cut off), or, in a build without
  // zlib, refused with the command that decompresses it.
  const std::string gz = dir.write("pairs.gz", std::string("\x1f\x8b\x08\0\0\0\0\0", 8));
  const auto refused = [&](const std::string& word, const std::string& title) {
    return "^(Error reading " + word + " file: " + gz +
           ": the gzip data ends early \\(cut off\\?\\)|" + title + " file " + gz +
           " is gzip-compressed; decompress it first \\(gunzip " + gz + "\\)\\.)\n$";
  };
  EXPECT_EXIT(alignment_read(*a, gz.c_str(), 0), ExitedWithCode(1),
              refused("alignment", "Alignment"));
  EXPECT_EXIT(truth_read(*domain, *range, 0, gz.c_str()), ExitedWithCode(1),
              refused("truth", "Truth"));
  auto back = alignment_calloc(*domain, *range);
  // A directory opens but holds no aligned pairs.
  EXPECT_EXIT(alignment_read(*back, dir.path().c_str(), 0), ExitedWithCode(1),
              "^Error in alignment file: " + dir.path() +
                  "\\. Maybe there are not enough aligned pairs\\.\n$");
  const std::string missing = dir.file("missing.txt");
  EXPECT_EXIT(alignment_read(*back, missing.c_str(), 0), ExitedWithCode(1),
              "^Couldn't open alignment file: " + missing + "\n$");
}

TEST_F(small_pair, ReaderSurvivesBinaryGarbage) {
  std::mt19937 gen(5);
  for (int round = 0; round < 4; ++round) {
    std::string bytes(2000, '\0');
    for (char& ch : bytes) ch = static_cast<char>(gen() & 0xff);
    const std::string path = dir.write("garbage.bin", bytes);
    auto back = alignment_calloc(*domain, *range);
    EXPECT_EXIT(alignment_read(*back, path.c_str(), round % 2), ExitedWithCode(1),
                "^Error in alignment file: ");
  }
}

TEST_F(small_pair, WriterFailuresAreFatalOnStandardOutput) {
  const std::string bad = dir.file("no/such/dir/out.txt");
  EXPECT_EXIT((stdout_to_stderr(), alignment_write(*a, bad.c_str())), ExitedWithCode(1),
              "^alignment_write: Couldn't open file: " + bad + "\n$");
  EXPECT_EXIT((stdout_to_stderr(), alignment_graph_write(*a, bad.c_str())), ExitedWithCode(1),
              "^alignment_graph_write: Couldn't open file: " + bad + "\n$");
  auto space = compute_aux_space_malloc(*domain, *range);
  EXPECT_EXIT((stdout_to_stderr(), alignment_common_subgraph_write(*a, bad.c_str(), *space)),
              ExitedWithCode(1), "^alignment_graph_write: Couldn't open file: " + bad + "\n$");
  if (file_present("/dev/full")) {
    // A file that cannot take the data is not reported as written.
    EXPECT_EXIT((stdout_to_stderr(), alignment_write(*a, "/dev/full")), ExitedWithCode(1),
                "^alignment_write: Couldn't write file: /dev/full\n$");
    EXPECT_NE(alignment_common_subgraph_write(*a, "/dev/full", *space), 0);
  }
}

TEST_F(small_pair, GraphShapedFileNamesDomainAndRangeByTheirRoles) {
  const std::string expected =
      "dom_a i dom_b\n"
      "ran_v i ran_z\n"
      "ran_x i ran_y\n"
      "dom_a a ran_x\n"
      "dom_b a ran_y\n"
      "dom_c a ran_z\n";
  for (int32_t swapped : {0, 1}) {
    a->swapped = swapped;
    const std::string path = dir.file("graph.sif");
    alignment_graph_write(*a, path.c_str());
    EXPECT_EQ(read_file(path), expected) << swapped;
  }
}

// --- conserved subgraph file -------------------------------------------------------------

TEST_F(small_pair, SubgraphFileNamesEachNodeGFirst) {
  // a-b maps onto x-y, which the range has: one conserved edge, written from
  // the larger range vertex y (3) to the smaller x (2).
  auto space = compute_aux_space_malloc(*domain, *range);
  const std::string path = dir.file("sub.sif");
  EXPECT_EQ(alignment_common_subgraph_write(*a, path.c_str(), *space), 0);
  EXPECT_EQ(read_file(path), "b=y i a=x\n");
  a->swapped = 1;
  EXPECT_EQ(alignment_common_subgraph_write(*a, path.c_str(), *space), 0);
  EXPECT_EQ(read_file(path), "y=b i x=a\n");
  // The composite stays in the record.
  EXPECT_EQ(space->row_start[5], 2);
}

TEST(SubgraphFile, OnlyConservedEdgesInRangeRowOrder) {
  //   domain: path d0 - d1 - d2 - d3, plus d0 - d3      range: r0..r5
  //   mapping d0->r4, d1->r1, d2->r5, d3->r0
  //   mapped domain edges: {1,4} {1,5} {0,5} {0,4}
  //   range edges: {1,4} {0,5} {0,4} {2,3} {1,2}; {1,5} is domain only,
  //   {2,3} and {1,2} range only (r2, r3 are not images).
  auto d = make_graph({"d0", "d1", "d2", "d3"},
                      {{0, 1, {{0, 1}}}, {1, 2, {{0, 1}}}, {2, 3, {{0, 1}}}, {0, 3, {{0, 1}}}});
  auto r = make_graph(
      {"r0", "r1", "r2", "r3", "r4", "r5"},
      {{2, 3, {{0, 1}}}, {0, 5, {{0, 1}}}, {4, 1, {{0, 1}}}, {0, 4, {{2, 3}}}, {1, 2, {{0, 1}}}});
  auto a = alignment_calloc(*d, *r);
  a->perm->values = {4, 1, 5, 0, 2, 3};
  auto space = compute_aux_space_malloc(*d, *r);
  temp_dir dir;
  const std::string first = dir.file("first.sif");
  const std::string second = dir.file("second.sif");
  alignment_common_subgraph_write(*a, first.c_str(), *space);
  alignment_common_subgraph_write(*a, second.c_str(), *space);
  // Row 4: columns 0 and 1 (increasing); row 5: column 0.
  EXPECT_EQ(read_file(first), "d0=r4 i d3=r0\nd0=r4 i d1=r1\nd2=r5 i d3=r0\n");
  EXPECT_EQ(read_file(first), read_file(second));

  // No conserved edge at all: an empty file.
  a->perm->values = {1, 0, 3, 5, 2, 4};
  alignment_common_subgraph_write(*a, first.c_str(), *space);
  EXPECT_EQ(read_file(first), "");
}

// --- composite printers ----------------------------------------------------------------------

TEST(CompositePrinters, PrintSidesInTheirFixedForms) {
  //   domain d0 - d1 (1..2, 3.5..4)   range r0 - r1 (0..1)  r1 - r2 (0.25..0.5)
  //   identity mapping: {0,1} conserved, {1,2} range only
  auto d = make_graph({"d0", "d1"}, {{0, 1, {{1.0f, 2.0f}, {3.5f, 4.0f}}}});
  auto r = make_graph({"r0", "r1", "r2"}, {{1, 2, {{0.25f, 0.5f}}}, {0, 1, {{0.0f, 1.0f}}}});
  auto a = alignment_calloc(*d, *r);
  auto s = compute_aux_space_malloc(*d, *r);
  alignment_composite_graph(*a, *s);
  EXPECT_EQ(capture_stdout([&] {
              print_spmat_both(s->row_start.data(), s->row_length.data(), s->col_index.data(),
                               s->spA.data(), 3);
              print_spmat_sep(s->row_start.data(), s->row_length.data(), s->col_index.data(),
                              s->spA.data(), 3);
              compmatelts_print(s->lo_vertex.data(), s->hi_vertex.data(), s->entries.data(),
                                s->max_entries);
            }),
            "[0,1] = L[(0.000,1.000)] R[(1.000,2.000)(3.500,4.000)]\n"
            "[1,2] = L[(0.250,0.500)] R[]\n"
            "[0,1] = L[(0.000,1.000)]\n"
            "[1,2] = L[(0.250,0.500)]\n"
            "(0,1) = L[(0.000,1.000),]\n"
            "(1,2) = L[(0.250,0.500),]\n"
            "(0,1) = R[(1.000,2.000),(3.500,4.000),]\n");
  // A domain-only entry prints its right side in the separate form.
  a->perm->values = {0, 2, 1};
  alignment_composite_graph(*a, *s);
  EXPECT_EQ(capture_stdout([&] {
              print_spmat_sep(s->row_start.data(), s->row_length.data(), s->col_index.data(),
                              s->spA.data(), 3);
            }),
            "[0,1] = L[(0.000,1.000)]\n"
            "[1,2] = L[(0.250,0.500)]\n"
            "[0,2] = R[(1.000,2.000)(3.500,4.000)]\n");
}

}  // namespace
