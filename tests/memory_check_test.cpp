// The memory estimate of a run and the refusal of runs that cannot fit.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>

#include "driver/memory.h"
#include "driver/quality_setup.h"
#include "model/graph.h"
#include "scoring/carrier.h"

using namespace kx;

namespace {

graph sized(int32_t vertices, int32_t edges) {
  graph g;
  g.vertex_count = vertices;
  g.edge_count = edges;
  return g;
}

// MemTotal + SwapTotal in bytes.
double installed_memory() {
  std::ifstream in("/proc/meminfo");
  std::string key;
  double kb = 0;
  double total = 0;
  std::string unit;
  while (in >> key >> kb) {
    std::getline(in, unit);
    if (key == "MemTotal:" || key == "SwapTotal:") total += kb * 1024;
  }
  return total;
}

}  // namespace

TEST(MemoryCheck, AvailableMemoryIsPositiveAndNoMoreThanInstalled) {
  const double available = static_cast<double>(kx_available_memory());
  EXPECT_GT(available, 0.0);
  const double installed = installed_memory();
  if (installed > 0) {
    EXPECT_LE(available, installed);
  }
}

TEST(MemoryCheck, EstimateCoversMembersHistoryNodeMatrixAndScratch) {
  const graph small = sized(1000, 5000);
  const graph large = sized(4000, 9000);
  const double kPerm = 4.0;  // bytes per permutation entry
  // 1000 members and 600 offspring, each a permutation of the larger
  // network's 4000 vertices, whichever network is given first, and a memo
  // of 12 bytes per edge of that network (9000).
  const double members = 1600 * (4000 * kPerm + 9000 * 12.0);
  const double base = kx_run_memory(small, large, 1000, 400, 10, 1, false);
  EXPECT_GE(base, members);
  EXPECT_LT(base, 1.5 * members);
  EXPECT_EQ(kx_run_memory(large, small, 1000, 400, 10, 1, false), base);

  // The best-score history: one float per generation reached, counted for
  // at most 2^20 generations, since its pages cost nothing until written.
  const double history = 4.0 * (1 << 20);
  EXPECT_EQ(kx_run_memory(small, large, 1000, 400, 1000010, 1, false) - base, 1000000 * 4.0);
  EXPECT_EQ(kx_run_memory(small, large, 1000, 400, 2147483647, 1, false) - base,
            history - 11 * 4.0);
  // The node matrix, once whichever network is larger (it is read straight
  // into the layout the run uses), or only the pages a short file can write.
  const double matrix = 1000.0 * 4000 * 4;
  EXPECT_GE(kx_run_memory(small, large, 1000, 400, 10, 1, true) - base, matrix);
  EXPECT_EQ(kx_run_memory(large, small, 1000, 400, 10, 1, true),
            kx_run_memory(small, large, 1000, 400, 10, 1, true));
  const double page = static_cast<double>(sysconf(_SC_PAGESIZE));
  const double one_line = kx_run_memory(small, large, 1000, 400, 10, 1, true, 12) - base;
  EXPECT_GT(one_line, 0.0);
  EXPECT_LE(one_line, 3 * page);
  EXPECT_EQ(kx_run_memory(small, large, 1000, 400, 10, 1, true, uint64_t{1} << 40) - base, matrix);
  // Scratch for every thread: at least a composite entry per edge of both
  // networks and three permutations.
  const double two = kx_run_memory(small, large, 1000, 400, 10, 2, false);
  const double nine = kx_run_memory(small, large, 1000, 400, 10, 9, false);
  EXPECT_GE((nine - two) / 7, 14000 * 16 + 3 * 4000 * kPerm);

  // Counts at their 32-bit limits do not overflow.
  const graph huge = sized(2147483647, 2147483647);
  const double most = kx_run_memory(huge, huge, 2147483647, 0, 2147483647, 2147483647, true);
  EXPECT_TRUE(std::isfinite(most));
  EXPECT_GT(most, 1e20);
}

TEST(MemoryCheck, RunsThatCannotFitAreRefusedWithTheAmounts) {
  kx_check_memory(1024.0);  // returns
  kx_check_memory(0.0);
  EXPECT_EXIT(kx_check_memory(1e15), testing::ExitedWithCode(1),
              "^Not enough memory: this run needs about 931322\\.6 GiB, but only [0-9]+\\.[0-9] "
              "[GM]iB are available\\.\n$");
}

TEST(MemoryCheck, AmountsBelowOneGiBAreGivenInMiB) {
  // An address-space limit just above what the process has mapped leaves
  // well under 1 GiB available.
  EXPECT_EXIT(
      {
        std::ifstream statm("/proc/self/statm");
        double pages = 0;
        statm >> pages;
        const double mapped = pages * static_cast<double>(sysconf(_SC_PAGESIZE));
        struct rlimit limit {};
        limit.rlim_cur = static_cast<rlim_t>(mapped + 300.0 * 1024 * 1024);
        limit.rlim_max = RLIM_INFINITY;
        if (setrlimit(RLIMIT_AS, &limit) != 0) std::exit(3);
        kx_check_memory(512.0 * 1024 * 1024);
        std::exit(2);
      },
      testing::ExitedWithCode(1),
      "^Not enough memory: this run needs about 512\\.0 MiB, but only [0-9]+\\.[0-9] MiB are "
      "available\\.\n$");
}

// A node file held sparse counts the pairs of its lines, not the matrix;
// the quality options count their records, which grow with the vertices
// (times the candidates), not with the product of the two vertex counts.
TEST(MemoryCheck, SparseNodeDataAndTheQualityOptionsGrowWithTheVertices) {
  const graph small = sized(1000, 5000);
  const graph large = sized(4000, 9000);
  const double base = kx_run_memory(small, large, 100, 50, 10, 1, false);
  const double dense = kx_run_memory(small, large, 100, 50, 10, 1, true, uint64_t{1} << 40) - base;
  EXPECT_GE(dense, 1000.0 * 4000 * 4);
  // 100,000 lines of at least 6 bytes.
  const double sparse =
      kx_run_memory(small, large, 100, 50, 10, 1, true, 600000, node_form::sparse) - base;
  EXPECT_GE(sparse, 100000 * 8.0);
  EXPECT_LT(sparse, 100000 * 64.0);
  EXPECT_EQ(
      kx_run_memory(small, sized(400000, 900000), 100, 50, 10, 1, true, 600000, node_form::sparse) -
          kx_run_memory(small, sized(400000, 900000), 100, 50, 10, 1, false),
      sparse);

  quality_settings q;
  q.signatures = true;
  q.init_members = 50;
  q.polish = true;
  q.polish_every = 50;
  const auto quality = [&](int32_t n) {
    const graph d = sized(n, 5 * n);
    const graph r = sized(n + n / 10, 5 * n);
    return kx_run_memory(d, r, 100, 50, 10, 8, false, 0, node_form::dense, &q) -
           kx_run_memory(d, r, 100, 50, 10, 8, false);
  };
  const double at_1e4 = quality(10000);
  const double at_1e5 = quality(100000);
  EXPECT_GT(at_1e4, 10000 * 16 * 8.0);  // at least the similarity's pairs
  EXPECT_GT(at_1e5 / at_1e4, 8.0);
  EXPECT_LT(at_1e5 / at_1e4, 12.0);
}
