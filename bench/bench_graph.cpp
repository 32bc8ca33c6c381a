// Network file reading and adjacency building: a large synthetic network, one
// vertex pair with very many contacts, and the real data sets when present.
//
// Each case reports the process's peak resident size so far (peak_rss_MB);
// run one case alone (--benchmark_filter) to read its own peak.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "model/adjacency.h"
#include "model/graph.h"
#include "model/graph_read.h"

using namespace kx;

namespace {

namespace fs = std::filesystem;

double peak_rss_mb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

// A small deterministic generator, so every run reads the same file.
struct lcg {
  uint64_t state;
  uint32_t next() {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<uint32_t>(state >> 33);
  }
};

// A temporary file that is removed at exit.
class temp_file {
 public:
  explicit temp_file(const std::string& tag) {
    path_ = (fs::temp_directory_path() /
             ("korvex-bench-" + tag + "-" + std::to_string(getpid()) + ".txt"))
                .string();
  }
  ~temp_file() {
    std::error_code ec;
    fs::remove(path_, ec);
  }
  temp_file(const temp_file&) = delete;
  temp_file& operator=(const temp_file&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// 1,000,000 contact lines between random distinct vertices among 10,000
// badge-like names, 20 s windows on a rising clock, as in the real files.
const std::string& large_network() {
  static temp_file file("large");
  static bool written = false;
  if (!written) {
    std::FILE* f = std::fopen(file.path().c_str(), "w");
    if (f == nullptr) std::abort();
    std::fprintf(f, "# synthetic: 1000000 contacts over 10000 vertices\n");
    lcg rng{20261222};
    constexpr uint32_t kVertices = 10000;
    for (uint32_t i = 0; i < 1000000; ++i) {
      const uint32_t a = rng.next() % kVertices;
      uint32_t b = rng.next() % kVertices;
      if (b == a) b = (a + 1) % kVertices;
      const uint32_t t = 1240913019u + (i / 50) * 20;
      std::fprintf(f, "%u %u %u %u\n", t, t + 20, 10000000u + a, 10000000u + b);
    }
    std::fclose(f);
    written = true;
  }
  return file.path();
}

// 200,000 contact lines of one pair, both name orders, intervals of random
// length that often overlap or touch.
const std::string& one_pair_network() {
  static temp_file file("pair");
  static bool written = false;
  if (!written) {
    std::FILE* f = std::fopen(file.path().c_str(), "w");
    if (f == nullptr) std::abort();
    lcg rng{7};
    for (uint32_t i = 0; i < 200000; ++i) {
      const uint32_t t = rng.next() % 4000000;
      const uint32_t len = 20 * (1 + rng.next() % 4);
      if (rng.next() % 2 == 0) {
        std::fprintf(f, "%u %u alice bob\n", t, t + len);
      } else {
        std::fprintf(f, "%u %u bob alice\n", t, t + len);
      }
    }
    std::fclose(f);
    written = true;
  }
  return file.path();
}

// Keeps the "Graph ... read." lines out of the benchmark's own output.
struct quiet_stdout {
  quiet_stdout() {
    std::fflush(stdout);
    saved = dup(1);
    std::FILE* null = std::fopen("/dev/null", "w");
    dup2(fileno(null), 1);
    std::fclose(null);
  }
  ~quiet_stdout() {
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
  }
  int saved;
};

void read_file_case(benchmark::State& state, const std::string& path) {
  int32_t vertices = 0;
  int32_t pairs = 0;
  {
    const quiet_stdout quiet;
    for (auto _ : state) {
      auto g = graph_read(path.c_str());
      vertices = g->vertex_count;
      pairs = g->edge_count;
      benchmark::DoNotOptimize(g.get());
      graph_delete(std::move(g));
    }
  }
  state.counters["vertices"] = vertices;
  state.counters["pairs"] = pairs;
  state.counters["peak_rss_MB"] = peak_rss_mb();
}

void BM_graph_read_1M_lines_10k_vertices(benchmark::State& state) {
  const std::string& path = large_network();
  read_file_case(state, path);
}
BENCHMARK(BM_graph_read_1M_lines_10k_vertices)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_graph_read_one_pair_200k_lines(benchmark::State& state) {
  read_file_case(state, one_pair_network());
}
BENCHMARK(BM_graph_read_one_pair_200k_lines)->Unit(benchmark::kMillisecond)->UseRealTime();

// The adjacency build alone for the one pair, from a ready edge list.
void BM_edge_set_to_spmat_one_pair_200k(benchmark::State& state) {
  std::vector<edge> edges;
  lcg rng{7};
  for (uint32_t i = 0; i < 200000; ++i) {
    const auto t = static_cast<float>(rng.next() % 4000000);
    const auto len = static_cast<float>(20 * (1 + rng.next() % 4));
    edges.push_back(edge{0, 1, t, t + len});
  }
  int32_t events = 0;
  for (auto _ : state) {
    spmat A = edge_set_to_spmat(edges.data(), 2, static_cast<int32_t>(edges.size()));
    events = A.values[0].len;
    benchmark::DoNotOptimize(A.values.data());
  }
  state.counters["merged_events"] = events;
}
BENCHMARK(BM_edge_set_to_spmat_one_pair_200k)->Unit(benchmark::kMillisecond)->UseRealTime();

// The real data sets beside the repository, when they are there.
void register_real_files() {
  const fs::path dir = fs::path(KORVEX_SOURCE_DIR) / ".." / "shared" / "data" / "temporal";
  const char* const names[] = {"sp_hospital_ward.txt",   "sp_hypertext2009.txt",
                               "sp_primary_school.txt",  "sp_high_school_2013.txt",
                               "sp_sfhh_conference.txt", "sp_infectious.txt"};
  for (const char* name : names) {
    const fs::path path = dir / name;
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) continue;
    const std::string p = path.string();
    benchmark::RegisterBenchmark((std::string("BM_graph_read_real/") + name).c_str(),
                                 [p](benchmark::State& state) { read_file_case(state, p); })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
}

}  // namespace

int main(int argc, char** argv) {
  register_real_files();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
