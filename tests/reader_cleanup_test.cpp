// Readers that stop at a fatal error leave nothing open behind them. A quit
// handler that throws turns each fatal error into an exception here (as the
// fuzz targets do), so that one process can meet the same error many times
// and count its open file descriptors afterwards.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/errors.h"
#include "model/graph_read.h"
#include "scoring/alignment_file.h"
#include "scoring/carrier.h"
#include "search/population_read.h"
#include "test_support.h"

using namespace kx;

namespace {

struct quit_called {
  int status;
};

[[noreturn]] void throw_quit(int status) { throw quit_called{status}; }

// Installs the throwing handler for the life of the object.
struct throwing_quit {
  throwing_quit() { kx_set_quit_handler(throw_quit); }
  ~throwing_quit() { kx_set_quit_handler(nullptr); }
};

int open_descriptors() {
  int n = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)entry;
    ++n;
  }
  return n;
}

}  // namespace

TEST(ReaderCleanup, FatalErrorsCloseTheFileBeingRead) {
  temp_dir dir;
  auto g = graph_read(dir.write("g.txt", "0 1 a b\n1 2 b c\n").c_str());
  auto h = graph_read(dir.write("h.txt", "0 1 x y\n1 2 y z\n2 3 z w\n").c_str());
  auto c = carrier_create(*g, *h, 3, 1.0f, nullptr);
  const std::string bad_network = dir.write("bad_network.txt", "0 1 a b\nx 2 a b\n");
  const std::string short_alignment = dir.write("short.txt", "a x\n");
  const std::string bad_evals = dir.write("bad.txt", "a x 0.5\nq x 1\n");
  const std::string bad_csv = dir.write("bad.csv", "a,x,-1\n");
  const std::string bad_dense = dir.write("dense.txt", "2 2\n1 2 3 x\n");
  const std::string bad_population = dir.write("pop.txt", "short.txt\n");

  struct reader_case {
    const char* name;
    std::function<void()> read;
  };
  const std::vector<reader_case> cases = {
      {"graph_read", [&] { graph_read(bad_network.c_str()); }},
      {"alignment_read",
       [&] {
         auto a = alignment_calloc(*g, *h);
         alignment_read(*a, short_alignment.c_str(), 0);
       }},
      {"matrix_read_evals", [&] { matrix_read_evals(bad_evals.c_str(), *g, *h); }},
      {"matrix_read_csv", [&] { matrix_read_csv(bad_csv.c_str(), *g, *h); }},
      {"matrix_read", [&] { matrix_read(bad_dense.c_str(), 2, 2); }},
      {"population_read",
       [&] { population_read(*c, 3, 1, 1, *g, *h, bad_population.c_str(), 1, 0); }},
  };
  throwing_quit handler;
  for (const auto& tc : cases) {
    const int before = open_descriptors();
    for (int i = 0; i < 20; ++i) {
      try {
        tc.read();
        ADD_FAILURE() << tc.name << " accepted a bad file";
      } catch (const quit_called& q) {
        EXPECT_EQ(q.status, 1) << tc.name;
      }
    }
    EXPECT_EQ(open_descriptors(), before) << tc.name << " left streams open";
  }
}
