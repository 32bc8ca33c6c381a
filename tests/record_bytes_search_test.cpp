// The population says what it allocates: population_bytes, which the
// memory estimate of a run sums, equals what population_malloc really asks
// for, members, scratch and workers included.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "counting_allocator.h"
#include "model/graph_read.h"
#include "scoring/carrier.h"
#include "search/population.h"
#include "test_support.h"

using namespace kx;

TEST(RecordBytes, ThePopulationAllocatesWhatItsByteFunctionSays) {
  temp_dir dir;
  testing::internal::CaptureStdout();
  const auto d = graph_read(dir.write("d.txt", random_network_text(200, 1500, 5, false)).c_str());
  const auto r = graph_read(dir.write("r.txt", random_network_text(260, 1800, 6, false)).c_str());
  testing::internal::GetCapturedStdout();
  const auto c = carrier_create(*d, *r, 3, 1.0f, nullptr);
  struct size_case {
    int32_t size, elite, threads;
  };
  for (const size_case& k : {size_case{40, 20, 1}, size_case{41, 0, 3}, size_case{3, 3, 8}}) {
    SCOPED_TRACE(std::to_string(k.size) + " members, " + std::to_string(k.threads) + " threads");
    const int64_t before = counting::live_bytes();
    auto p = population_malloc(*c, k.size, k.elite, 100, *d, *r, k.threads, 0);
    EXPECT_EQ(static_cast<double>(counting::live_bytes() - before),
              population_bytes(*d, *r, k.size, k.elite, k.threads));
  }
}
