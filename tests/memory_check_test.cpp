// The memory estimate of a run and the refusal of runs that cannot fit.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>

#include "base/errors.h"
#include "base/files.h"
#include "base/params.h"
#include "base/random.h"
#include "base/text.h"
#include "model/adjacency.h"
#include "model/graph.h"
#include "model/graph_print.h"
#include "model/graph_read.h"
#include "search/memory.h"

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

  // The best-score history: one float per generation.
  EXPECT_GE(kx_run_memory(small, large, 1000, 400, 1000000010, 1, false) - base, 1e9 * 4);
  // The node matrix, held twice while it is transposed when -G is larger.
  const double matrix = 1000.0 * 4000 * 4;
  EXPECT_GE(kx_run_memory(small, large, 1000, 400, 10, 1, true) - base, matrix);
  EXPECT_GE(kx_run_memory(large, small, 1000, 400, 10, 1, true) - base, 2 * matrix);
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
              "GiB are available\\.\n$");
}
