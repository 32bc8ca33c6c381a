// Every writer of an output file goes through the one atomic writer: when
// its writes fail part-way (here a file size limit of a few bytes), the
// file it was to replace keeps its old contents and no temporary file is
// left. A writer that opened its target itself would have truncated it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/zeroed.h"
#include "driver/params.h"
#include "driver/record.h"
#include "reference_scorer.h"
#include "scoring/alignment_file.h"
#include "scoring/carrier.h"
#include "scoring/composite.h"
#include "scoring/scoring.h"
#include "scoring/similarity.h"
#include "scoring/subgraph.h"
#include "search/population.h"
#include "search/stats.h"
#include "test_support.h"

using namespace kx;

namespace {

constexpr const char* kOld = "the contents of an earlier run\n";

// Two networks with long vertex names, so that every writer has far more
// to write than the size limit lets through.
std::vector<std::string> long_names(char first, int n) {
  std::vector<std::string> names;
  for (int i = 0; i < n; ++i) {
    std::string name(60, first);
    name += std::to_string(i);
    names.push_back(name);
  }
  return names;
}

struct writer_case {
  const char* name;
  std::function<void(const std::string& path)> write;  // ends the process or returns
};

// Exit status 1 (a fatal writer) or 3 (a writer that reported its failure).
bool failed_writer(int status) {
  return WIFEXITED(status) && (WEXITSTATUS(status) == 1 || WEXITSTATUS(status) == 3);
}

}  // namespace

TEST(OutputWritersDeathTest, AFailedWriteLeavesTheEarlierFileWhole) {
  const std::vector<pair_events> pairs = {
      {0, 1, {{0.0f, 2.0f}}}, {1, 2, {{1.0f, 3.0f}}}, {0, 2, {{4.0f, 5.0f}}}};
  std::unique_ptr<graph> g = make_graph(long_names('g', 3), pairs);
  std::unique_ptr<graph> h = make_graph(long_names('h', 4), pairs);
  std::unique_ptr<carrier> c = carrier_create(*g, *h, 3, 1.0f, nullptr);
  auto p = population_malloc(*c, 1, 1, 2, *g, *h, 1, 0);
  std::unique_ptr<compute_aux_space> space = compute_aux_space_malloc(*g, *h);
  alignment_compute(*p->members[0], *c, *space);
  similarity_rows similarity;
  similarity.rows = 3;
  similarity.cols = 4;
  similarity.start = {0, 4, 8, 12};
  for (int32_t u = 0; u < 3; ++u) {
    for (int32_t v = 0; v < 4; ++v) {
      similarity.col.push_back(v);
      similarity.score.push_back(0.5f);
    }
  }

  const std::vector<writer_case> cases = {
      {"alignment_write",
       [&](const std::string& path) { alignment_write(*p->members[0], path.c_str()); }},
      {"alignment_graph_write",
       [&](const std::string& path) { alignment_graph_write(*p->members[0], path.c_str()); }},
      {"alignment_common_subgraph_write",
       [&](const std::string& path) {
         if (alignment_common_subgraph_write(*p->members[0], path.c_str(), *space) != 0) {
           std::exit(3);
         }
       }},
      {"population_save_best_stats",
       [&](const std::string& path) { population_save_best_stats(0, *p, path.c_str(), "w"); }},
      {"population_save_best_stats (append)",
       [&](const std::string& path) { population_save_best_stats(1, *p, path.c_str(), "a"); }},
      {"similarity_rows_write",
       [&](const std::string& path) {
         similarity_rows_write(path.c_str(), similarity, *g, *h, false);
       }},
      {"write_run_record",
       [&](const std::string& path) {
         run_extensions ext;
         ext.command_line.assign(8, std::string(40, 'x'));
         write_run_record(ext, korvexparams{}, {p->best_scores.data(), p->best_scores.size()},
                          run_state{}, path);
       }},
      {"write_simulation_parameters",
       [&](const std::string& path) {
         // The record writes prefix + "_params.txt".
         const std::string prefix = path.substr(0, path.size() - std::string("_params.txt").size());
         korvexparams params;
         params.output_file_prefix = prefix.c_str();
         params.source_graph_file = "a network file with a long name.txt";
         params.target_graph_file = "another network file with a long name.txt";
         if (write_simulation_parameters(params) == 0) std::exit(3);
       }},
  };
  for (const writer_case& w : cases) {
    SCOPED_TRACE(w.name);
    temp_dir dir;
    const std::string path = dir.write("out_params.txt", kOld);
    EXPECT_EXIT(
        {
          signal(SIGXFSZ, SIG_IGN);
          rlimit limit{};
          getrlimit(RLIMIT_FSIZE, &limit);
          limit.rlim_cur = 48;
          setrlimit(RLIMIT_FSIZE, &limit);
          w.write(path);
          std::exit(0);  // the writer claimed success
        },
        failed_writer, "");
    EXPECT_EQ(read_file(path), kOld);
    int32_t files = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
      (void)e;
      ++files;
    }
    EXPECT_EQ(files, 1) << "a temporary file was left behind";
  }
}
