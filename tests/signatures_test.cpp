// Node signatures and their similarity: feature values, independence from
// names, numbering and line order, the pairs it is held for, the written
// file, and how well the similarity finds a perturbed copy of a real network.
#include "quality/signatures.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/random.h"
#include "model/adjacency.h"
#include "model/graph.h"
#include "model/graph_read.h"
#include "reference_scorer.h"
#include "scoring/carrier.h"
#include "scoring/similarity.h"
#include "test_support.h"

using namespace kx;

namespace {

/// The real data sets beside the repository, or "" when they are absent.
std::string real_data_dir() { return temporal_data_dir(); }

float feature(const std::vector<float>& f, int32_t v, int32_t which) {
  return f[static_cast<size_t>(v) * kx::sig_feature_count + static_cast<size_t>(which)];
}

TEST(Signatures, FeaturesOfASmallNetwork) {
  // a-b meet in 0..10 and 20..30, a-c in 5..15, c-d in 40..50.
  std::unique_ptr<graph> g = make_graph(
      {"a", "b", "c", "d"},
      {{0, 1, {{0.0f, 10.0f}, {20.0f, 30.0f}}}, {0, 2, {{5.0f, 15.0f}}}, {2, 3, {{40.0f, 50.0f}}}});
  const kx::time_frame frame = kx::signature_frame(*g, *g);
  EXPECT_EQ(frame.origin, 0.0);
  EXPECT_EQ(frame.span, 50.0);
  std::vector<float> f;
  kx::worker_team team(1);
  kx::signature_features(*g, frame, team, f);
  // Vertex a is active 0..15 and 20..30 (25 units): 5% of that is over at
  // 1.25, a quarter at 6.25, half at 12.5, 75% at 23.75, 95% at 28.75.
  const struct {
    int32_t which;
    double want;
  } a_times[] = {{kx::sig_first, 0.0}, {kx::sig_q05, 1.25},  {kx::sig_q25, 6.25},
                 {kx::sig_q50, 12.5},  {kx::sig_q75, 23.75}, {kx::sig_q95, 28.75},
                 {kx::sig_last, 30.0}};
  for (const auto& t : a_times) {
    EXPECT_FLOAT_EQ(feature(f, 0, t.which), static_cast<float>(t.want / 50.0))
        << kx::signature_feature_name(t.which);
  }
  EXPECT_FLOAT_EQ(feature(f, 3, kx::sig_first), 40.0f / 50.0f);
  // Ranks in [0, 1], ties sharing their mean rank: degrees a 2, b 1, c 2, d 1.
  const float degree[] = {5.0f / 6.0f, 1.0f / 6.0f, 5.0f / 6.0f, 1.0f / 6.0f};
  // Contact time: a 30, b 20, c 20, d 10; busiest pair: a 20, b 20, c 10, d 10.
  const float contact[] = {1.0f, 0.5f, 0.5f, 0.0f};
  const float busiest[] = {5.0f / 6.0f, 5.0f / 6.0f, 1.0f / 6.0f, 1.0f / 6.0f};
  // Active time (the union): a 25, b 20, c 20, d 10.
  const float active[] = {1.0f, 0.5f, 0.5f, 0.0f};
  for (int32_t v = 0; v < 4; ++v) {
    EXPECT_FLOAT_EQ(feature(f, v, kx::sig_degree), degree[v]) << v;
    EXPECT_FLOAT_EQ(feature(f, v, kx::sig_contact_time), contact[v]) << v;
    EXPECT_FLOAT_EQ(feature(f, v, kx::sig_max_pair_time), busiest[v]) << v;
    EXPECT_FLOAT_EQ(feature(f, v, kx::sig_active_time), active[v]) << v;
  }
}

/// A random contact network as file lines "t t+20 nU nV": `lines` contacts
/// among n vertices, at UNIX-like times.
std::vector<std::string> contact_lines(int32_t n, int32_t lines, uint64_t seed) {
  kx::stream rng = kx::stream_for(seed, 0, 0);
  std::vector<std::string> out;
  while (static_cast<int32_t>(out.size()) < lines) {
    const auto u = static_cast<int32_t>(rng.next() % static_cast<uint64_t>(n));
    const auto v = static_cast<int32_t>(rng.next() % static_cast<uint64_t>(n));
    if (u == v) continue;
    // Each vertex is active around its own hour, so that times tell apart.
    const uint64_t t =
        1300000000ULL + static_cast<uint64_t>(u + v) * 1800ULL + (rng.next() % 180ULL) * 20ULL;
    out.push_back(std::to_string(t) + " " + std::to_string(t + 20) + " n" + std::to_string(u) +
                  " n" + std::to_string(v));
  }
  return out;
}

/// Every pair's similarity as a rows x cols matrix.
std::vector<float> dense_of(const kx::similarity_rows& s) {
  std::vector<float> m(static_cast<size_t>(s.rows) * static_cast<size_t>(s.cols), 0.0f);
  for (int32_t u = 0; u < s.rows; ++u) {
    for (int64_t e = s.start[static_cast<size_t>(u)]; e < s.start[static_cast<size_t>(u) + 1];
         ++e) {
      m[static_cast<size_t>(u) * static_cast<size_t>(s.cols) +
        static_cast<size_t>(s.col[static_cast<size_t>(e)])] = s.score[static_cast<size_t>(e)];
    }
  }
  return m;
}

std::string join(const std::vector<std::string>& lines) {
  std::string s;
  for (const std::string& l : lines) s += l + "\n";
  return s;
}

TEST(Similarity, IndependentOfNamesNumberingLineOrderAndThreads) {
  const int32_t n = 40;
  const std::vector<std::string> lines = contact_lines(n, 900, 1);
  // The copy: a different vertex named for each, the lines shuffled.
  kx::stream rng = kx::stream_for(2, 0, 0);
  std::vector<std::string> renamed = lines;
  for (size_t i = renamed.size() - 1; i > 0; --i)
    std::swap(renamed[i], renamed[rng.next() % (i + 1)]);
  const auto rename = [](const std::string& name) {
    std::string to = "x";
    to += std::to_string((std::stoi(name.substr(1)) * 17 + 5) % 101);  // one-to-one below 101
    return to;
  };
  for (std::string& l : renamed) {
    const size_t s1 = l.find(' ');
    const size_t s2 = l.find(' ', s1 + 1);
    const size_t s3 = l.find(' ', s2 + 1);
    l = l.substr(0, s2) + " " + rename(l.substr(s2 + 1, s3 - s2 - 1)) + " " +
        rename(l.substr(s3 + 1));
  }
  // Another network to compare both against: a share of the lines dropped.
  std::vector<std::string> other;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i % 7 != 3) other.push_back(lines[i]);
  }
  temp_dir dir;
  std::unique_ptr<graph> g = graph_read(dir.write("g.txt", "# g\n" + join(lines)).c_str());
  std::unique_ptr<graph> h = graph_read(dir.write("h.txt", "# h\n" + join(renamed)).c_str());
  std::unique_ptr<graph> x = graph_read(dir.write("x.txt", "# x\n" + join(other)).c_str());
  ASSERT_EQ(g->vertex_count, h->vertex_count);
  // g's vertex v is h's vertex map[v].
  std::vector<int32_t> map(static_cast<size_t>(g->vertex_count));
  for (int32_t v = 0; v < g->vertex_count; ++v) {
    map[static_cast<size_t>(v)] = graph_find_vertex_number(
        *h, rename(g->vertices_by_number[static_cast<size_t>(v)]->name).c_str());
    ASSERT_GE(map[static_cast<size_t>(v)], 0);
  }
  const kx::signature_options o = kx::signature_defaults();
  kx::worker_team one(1);
  kx::worker_team three(3);
  const auto dense = [&](const graph& rows, const graph& cols, kx::worker_team& team) {
    kx::similarity_rows s;
    kx::signature_similarity(rows, cols, o, team, s);
    return dense_of(s);
  };
  const std::vector<float> gx = dense(*g, *x, one);
  const std::vector<float> hx = dense(*h, *x, three);
  const std::vector<float> gx3 = dense(*g, *x, three);
  const std::vector<float> xg = dense(*x, *g, one);
  const std::vector<float> xh = dense(*x, *h, one);
  const std::vector<float> gg = dense(*g, *g, one);
  const std::vector<float> hh = dense(*h, *h, three);
  EXPECT_EQ(gx, gx3);
  const int32_t nx = x->vertex_count;
  const int32_t ng = g->vertex_count;
  int32_t mismatches = 0;
  for (int32_t v = 0; v < ng; ++v) {
    const auto mv = static_cast<size_t>(map[static_cast<size_t>(v)]);
    for (int32_t c = 0; c < nx; ++c) {
      mismatches += gx[static_cast<size_t>(v) * static_cast<size_t>(nx) + static_cast<size_t>(c)] !=
                    hx[mv * static_cast<size_t>(nx) + static_cast<size_t>(c)];
      mismatches += xg[static_cast<size_t>(c) * static_cast<size_t>(ng) + static_cast<size_t>(v)] !=
                    xh[static_cast<size_t>(c) * static_cast<size_t>(ng) + mv];
    }
    for (int32_t w = 0; w < ng; ++w) {
      mismatches +=
          gg[static_cast<size_t>(v) * static_cast<size_t>(ng) + static_cast<size_t>(w)] !=
          hh[mv * static_cast<size_t>(ng) + static_cast<size_t>(map[static_cast<size_t>(w)])];
    }
  }
  EXPECT_EQ(mismatches, 0);
  // Not a constant matrix: each vertex is most similar to itself.
  int32_t own_best = 0;
  for (int32_t v = 0; v < ng; ++v) {
    const float* row = gg.data() + static_cast<size_t>(v) * static_cast<size_t>(ng);
    own_best += std::max_element(row, row + ng) - row == v;
  }
  EXPECT_GT(own_best, ng * 9 / 10);
}

// The similarity of a pair is that of the dense definition (every pair of
// the two networks) where the range vertex is one of the domain vertex's
// nearest, and 0 elsewhere: rows hold at most `neighbours` pairs, those of
// the highest similarity.
TEST(Similarity, HeldForTheNearestPairsOnly) {
  temp_dir dir;
  std::unique_ptr<graph> g =
      graph_read(dir.write("g.txt", "# g\n" + join(contact_lines(60, 1200, 5))).c_str());
  std::unique_ptr<graph> h =
      graph_read(dir.write("h.txt", "# h\n" + join(contact_lines(70, 1300, 6))).c_str());
  kx::worker_team team(2);
  kx::signature_options all = kx::signature_defaults();
  all.neighbours = h->vertex_count;
  all.floor = 0.0f;
  kx::similarity_rows full;
  kx::signature_similarity(*g, *h, all, team, full);
  for (const int32_t k : {1, 3, 10}) {
    SCOPED_TRACE(std::to_string(k) + " neighbours");
    kx::signature_options o = all;
    o.neighbours = k;
    kx::similarity_rows near;
    kx::signature_space space;
    kx::signature_similarity(*g, *h, o, team, near, &space);
    // The kept feature space gives every pair, not only the held ones, the
    // similarity the rows of all pairs hold, bit for bit.
    for (int32_t u = 0; u < g->vertex_count; ++u) {
      for (int32_t v = 0; v < h->vertex_count; ++v) {
        ASSERT_EQ(kx::signature_space_similarity(space, u, v), kx::similarity_at(full, u, v))
            << u << " " << v;
      }
    }
    for (int32_t u = 0; u < g->vertex_count; ++u) {
      std::vector<float> row;
      for (int64_t e = full.start[static_cast<size_t>(u)];
           e < full.start[static_cast<size_t>(u) + 1]; ++e) {
        row.push_back(full.score[static_cast<size_t>(e)]);
      }
      std::sort(row.begin(), row.end(), std::greater<float>());
      const int64_t held =
          near.start[static_cast<size_t>(u) + 1] - near.start[static_cast<size_t>(u)];
      ASSERT_EQ(held, std::min<int64_t>(k, static_cast<int64_t>(row.size()))) << "row " << u;
      for (int64_t e = near.start[static_cast<size_t>(u)];
           e < near.start[static_cast<size_t>(u) + 1]; ++e) {
        const int32_t v = near.col[static_cast<size_t>(e)];
        EXPECT_EQ(near.score[static_cast<size_t>(e)], kx::similarity_at(full, u, v));
        EXPECT_GE(near.score[static_cast<size_t>(e)], row[static_cast<size_t>(held - 1)]);
        if (e > near.start[static_cast<size_t>(u)]) {
          EXPECT_LT(near.col[static_cast<size_t>(e - 1)], v);  // by column
        }
      }
    }
  }
}

// What --write-similarity writes is what the run holds: read back, densely
// or sparse, in either orientation, every pair has the same score bit for bit.
TEST(Similarity, WrittenFileReadsBackBitForBit) {
  temp_dir dir;
  std::unique_ptr<graph> g =
      graph_read(dir.write("g.txt", "# g\n" + join(contact_lines(30, 500, 3))).c_str());
  std::unique_ptr<graph> h =
      graph_read(dir.write("h.txt", "# h\n" + join(contact_lines(25, 400, 4))).c_str());
  for (float floor : {0.0f, 0.3f}) {
    for (const bool swapped : {false, true}) {
      SCOPED_TRACE(std::string(swapped ? "-G is the range" : "-G is the domain") + ", floor " +
                   std::to_string(floor));
      const graph& domain = swapped ? *h : *g;
      const graph& range = swapped ? *g : *h;
      kx::signature_options o = kx::signature_defaults();
      o.floor = floor;
      kx::worker_team team(2);
      kx::similarity_rows m;
      kx::signature_similarity(domain, range, o, team, m);
      const std::string path = dir.file("sim.txt");
      const int64_t lines = kx::similarity_rows_write(path.c_str(), m, domain, range, swapped);
      EXPECT_EQ(lines, static_cast<int64_t>(m.col.size()));
      // The file names the -G vertex first: read as -G x -H.
      const std::vector<float> back = matrix_read_evals(path.c_str(), *g, *h);
      const std::unique_ptr<carrier> sparse =
          carrier_create(*g, *h, 3, 0.5f, path.c_str(), swapped, 1, node_form::sparse);
      ASSERT_TRUE(sparse->node_sparse);
      EXPECT_EQ(sparse->node_rows.start, m.start);
      EXPECT_EQ(sparse->node_rows.col, m.col);
      EXPECT_EQ(std::memcmp(sparse->node_rows.score.data(), m.score.data(),
                            m.score.size() * sizeof(float)),
                0);
      int32_t differ = 0;
      for (int32_t u = 0; u < domain.vertex_count; ++u) {
        for (int32_t v = 0; v < range.vertex_count; ++v) {
          const float want = kx::similarity_at(m, u, v);
          const size_t at = swapped
                                ? static_cast<size_t>(v) * static_cast<size_t>(h->vertex_count) +
                                      static_cast<size_t>(u)
                                : static_cast<size_t>(u) * static_cast<size_t>(h->vertex_count) +
                                      static_cast<size_t>(v);
          differ += std::memcmp(&back[at], &want, sizeof(float)) != 0;
        }
      }
      EXPECT_EQ(differ, 0);
    }
  }
  // Nothing but the inputs and the one file is left in the directory.
  int32_t files = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    (void)e;
    ++files;
  }
  EXPECT_EQ(files, 3);
}

TEST(SimilarityDeathTest, AFileThatCannotBeWrittenEndsTheRunAndLeavesNothing) {
  temp_dir dir;
  std::unique_ptr<graph> g = make_graph({"a", "b"}, {{0, 1, {{0.0f, 1.0f}}}});
  kx::similarity_rows m;
  m.rows = 2;
  m.cols = 2;
  m.start = {0, 2, 4};
  m.col = {0, 1, 0, 1};
  m.score = {1.0f, 0.5f, 0.5f, 1.0f};
  kx::similarity_rows other = m;
  other.cols = 3;
  EXPECT_EXIT(kx::similarity_rows_write(dir.file("missing/sim.txt").c_str(), m, *g, *g, false),
              ::testing::ExitedWithCode(1), "Couldn't create similarity file");
  // A directory in the way.
  ASSERT_EQ(mkdir(dir.file("taken").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(dir.file("taken/sub").c_str(), 0755), 0);
  EXPECT_EXIT(kx::similarity_rows_write(dir.file("taken").c_str(), m, *g, *g, false),
              ::testing::ExitedWithCode(1), "Couldn't create similarity file");
  // Writes that fail.
  EXPECT_EXIT(kx::similarity_rows_write("/dev/full", m, *g, *g, false),
              ::testing::ExitedWithCode(1), "Couldn't write similarity file: /dev/full");
  int32_t files = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    (void)e;
    ++files;
  }
  EXPECT_EQ(files, 1);  // only the directory "taken"
  EXPECT_EXIT(kx::similarity_rows_write(dir.file("short.txt").c_str(), other, *g, *g, false),
              ::testing::ExitedWithCode(1), "does not fit 2 x 2");
}

TEST(Similarity, FindsMostVerticesOfAPerturbedRealNetwork) {
  const std::string data = real_data_dir();
  if (data.empty()) GTEST_SKIP() << "no temporal data";
  std::unique_ptr<graph> g = graph_read((data + "/sp_hospital_ward.txt").c_str());
  std::unique_ptr<graph> h = graph_read((data + "/derived/sp_hospital_ward.perturbed.txt").c_str());
  kx::similarity_rows m;
  kx::worker_team team(4);
  kx::signature_similarity(*g, *h, kx::signature_defaults(), team, m);
  int32_t found = 0;
  for (int32_t v = 0; v < g->vertex_count; ++v) {
    int64_t best = -1;
    for (int64_t e = m.start[static_cast<size_t>(v)]; e < m.start[static_cast<size_t>(v) + 1];
         ++e) {
      if (best < 0 || m.score[static_cast<size_t>(e)] > m.score[static_cast<size_t>(best)])
        best = e;
    }
    if (best < 0) continue;
    found += g->vertices_by_number[static_cast<size_t>(v)]->name ==
             h->vertices_by_number[static_cast<size_t>(m.col[static_cast<size_t>(best)])]->name;
  }
  EXPECT_GE(found, g->vertex_count * 95 / 100);
}

}  // namespace
