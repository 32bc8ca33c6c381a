// The parameter record file.
#include "driver/params.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <cstdlib>
#include <string>

#include "test_support.h"

using namespace kx;

namespace {

// The record holds the prefix as a plain char pointer, so the text is copied into a static string
// that outlives the call. A later call overwrites that string, so a record's prefix is good until
// the next call; the tests finish with one record before they build another.
korvexparams sample_params(const std::string& prefix) {
  static std::string stored;
  stored = prefix;
  korvexparams p;
  p.source_graph_file = "g1.txt";
  p.target_graph_file = "dir/g2 b.txt";
  p.output_file_prefix = stored.c_str();
  p.population_size = 400;
  p.number_of_generations = 2000;
  p.number_of_threads = 4;
  p.fraction_elite = 0.25f;
  p.output_frequency = 100;
  p.edge_node_weight = 1.0f;
  p.node_optimizing_measure = 0;
  // Set in each sample although the measure is 0: the name shows up in the written record when
  // node_optimizing_measure is 1 and is left out otherwise.
  p.node_matrix_comparison_file = "never-read.csv";
  p.edge_optimizing_measure = 3;
  return p;
}

}  // namespace

// The whole text is compared, which pins the order of the lines, the six decimals of the fractions
// and the absence of the two optional entries: initial_population_file, which the sample leaves
// unset, and node_matrix_comparison_file.
TEST(WriteSimulationParameters, LinesWithoutOptionalEntries) {
  temp_dir dir;
  const std::string prefix = dir.file("out");
  korvexparams p = sample_params(prefix);
  p.node_optimizing_measure = 7;  // anything but 1 means no node data
  // Replaces an existing file rather than appending to it.
  dir.write("out_params.txt", "old contents that must disappear\n");
  ASSERT_EQ(write_simulation_parameters(p), 1);
  EXPECT_EQ(read_file(prefix + "_params.txt"),
            "source_graph_file = g1.txt\n"
            "target_graph_file = dir/g2 b.txt\n"
            "output_file_prefix = " +
                prefix +
                "\n"
                "edge_optimizing_measure = DS3\n"
                "node_optimizing_measure = Z\n"
                "edge_node_weight = 1.000000\n"
                "population_size = 400\n"
                "number_of_generations = 2000\n"
                "fraction_elite = 0.250000\n"
                "output_frequency = 100\n"
                "number_of_threads = 4\n");
}

TEST(WriteSimulationParameters, InitialPopulationNodeFileAndEveryMeasureName) {
  temp_dir dir;
  // A prefix far longer than any fixed path buffer.
  const std::string prefix = dir.file(std::string(200, 'p'));
  const char* const names[] = {"EC", "ICS", "S3", "DS3"};
  // Runs one step past both ends of the names table, so -1 and 4 check the fallback to the bare
  // number.
  for (int32_t code = -1; code <= 4; ++code) {
    korvexparams p = sample_params(prefix);
    p.initial_population_file = "pop %s.txt";  // texts are not formats
    p.node_optimizing_measure = 1;
    // 0.3f is not exactly 0.3; six decimals round it back to 0.300000.
    p.edge_node_weight = 0.3f;
    p.edge_optimizing_measure = code;
    ASSERT_EQ(write_simulation_parameters(p), 1);
    // An unknown code keeps its own line and shows the number.
    const std::string measure = code >= 0 && code <= 3 ? names[code] : std::to_string(code);
    EXPECT_EQ(read_file(prefix + "_params.txt"),
              "source_graph_file = g1.txt\n"
              "target_graph_file = dir/g2 b.txt\n"
              "output_file_prefix = " +
                  prefix +
                  "\n"
                  "initial_population_file = pop %s.txt\n"
                  "edge_optimizing_measure = " +
                  measure +
                  "\n"
                  "node_optimizing_measure = M\n"
                  "node_matrix_comparison_file = never-read.csv\n"
                  "edge_node_weight = 0.300000\n"
                  "population_size = 400\n"
                  "number_of_generations = 2000\n"
                  "fraction_elite = 0.250000\n"
                  "output_frequency = 100\n"
                  "number_of_threads = 4\n")
        << "code " << code;
  }
}

// The directory in the prefix is not created, so opening the file fails. This failure is returned
// as 0 with one message, and the run goes on.
TEST(WriteSimulationParameters, UncreatableFileReportsAndReturnsZero) {
  temp_dir dir;
  const std::string prefix = dir.file("no-such-dir/out");
  const korvexparams p = sample_params(prefix);
  testing::internal::CaptureStderr();
  const int result = write_simulation_parameters(p);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(result, 0);
  EXPECT_EQ(err, "Error creating parameter file: " + prefix + "_params.txt\n");
}

// The limit is lowered inside the death test's child process, so the test's own process keeps its
// limit. SIGXFSZ is ignored so that an oversized write returns an error instead of killing the
// child. Exit code 3 stands for a returned 0 and 4 for claimed success.
TEST(WriteSimulationParametersDeathTest, FailedWriteIsNotReportedAsSuccess) {
  temp_dir dir;
  const std::string prefix = dir.file("out");
  const korvexparams p = sample_params(prefix);
  // The file can be created but not filled: the record must not claim it
  // was written.
  EXPECT_EXIT(
      {
        signal(SIGXFSZ, SIG_IGN);
        rlimit limit{};
        getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = 200;  // room for the message, not for the file
        setrlimit(RLIMIT_FSIZE, &limit);
        std::exit(write_simulation_parameters(p) == 0 ? 3 : 4);
      },
      testing::ExitedWithCode(3), "Error writing parameter file: .*out_params.txt");
}
