// Reading node comparison data: the line reader alone and the whole triple
// reader, on a generated file of a million lines.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "base/errors.h"
#include "base/files.h"
#include "scoring/carrier.h"

using namespace kx;

namespace {

constexpr int kVertices = 2000;
constexpr int kLines = 1000000;

// Names run from prefix0 to prefix1999 and each number equals its position, so the generated
// file's "s%u" and "t%u" names all find a vertex.
std::unique_ptr<graph> numbered_graph(const char* prefix) {
  auto g = std::make_unique<graph>();
  for (int i = 0; i < kVertices; ++i) {
    auto v = std::make_unique<vertex>();
    char name[32];
    const int length = std::snprintf(name, sizeof name, "%s%d", prefix, i);
    v->name.assign(name, static_cast<std::size_t>(length));
    v->number = i;
    // The name list only borrows the vertex, so its pointer is taken before the move on the next
    // line leaves v null.
    g->vertices_by_name.push_back(v.get());
    g->vertices_by_number.push_back(std::move(v));
  }
  g->vertex_count = kVertices;
  graph_sort_vertices(*g);
  return g;
}

// The data file, written once and removed at exit.
const std::string& data_file() {
  static const std::string path = [] {
    char name[] = "/tmp/korvex_bench_carrier_XXXXXX";
    const int fd = mkstemp(name);
    std::FILE* f = fdopen(fd, "w");
    unsigned state = 12345u;
    for (int i = 0; i < kLines; ++i) {
      // Unsigned arithmetic wraps, and the fixed seed yields the same file on every run.
      state = state * 1103515245u + 12345u;
      const unsigned u = (state >> 8) % kVertices;
      state = state * 1103515245u + 12345u;
      const unsigned v = (state >> 8) % kVertices;
      // The value reuses the state that chose v: a remainder of 12345 is written as 0.123450, and
      // the range is 0 to 0.99999. A pair may occur on several lines.
      std::fprintf(f, "s%u t%u %.6f\n", u, v,
                   static_cast<double>((state >> 4) % 100000) / 100000.0);
    }
    std::fclose(f);
    std::atexit([] { std::remove(data_file().c_str()); });
    return std::string(name);
  }();
  return path;
}

void BM_kx_read_line(benchmark::State& state) {
  // Fetched before the loop, so that writing the file on first use is not timed.
  const std::string& path = data_file();
  for (auto _ : state) {
    // Each iteration reopens the file to start from its first line, so opening and closing are
    // timed too.
    std::FILE* f = std::fopen(path.c_str(), "r");
    std::string line;
    std::size_t bytes = 0;
    while (kx_read_line(f, line, input_place{"Bench", "data", 0})) bytes += line.size();
    std::fclose(f);
    benchmark::DoNotOptimize(bytes);
  }
  state.SetItemsProcessed(state.iterations() * kLines);
}
BENCHMARK(BM_kx_read_line)->Unit(benchmark::kMillisecond);

void BM_matrix_read_evals(benchmark::State& state) {
  const std::string& path = data_file();
  const auto rows = numbered_graph("s");
  const auto cols = numbered_graph("t");
  for (auto _ : state) {
    // The result is built and freed within each iteration, so both costs count.
    std::vector<float> m = matrix_read_evals(path.c_str(), *rows, *cols);
    benchmark::DoNotOptimize(m.data());
  }
  state.SetItemsProcessed(state.iterations() * kLines);
}
BENCHMARK(BM_matrix_read_evals)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
