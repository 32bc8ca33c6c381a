// The command line through the built program: help text, the validation
// checks in their order, and the elite count.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/errors.h"
#include "cli/options.h"
#include "test_support.h"

using namespace kx;

namespace {

const char* const kHelp =
    "Usage: korvex [options]\n\n"
    "Where options are:\n"
    "  -G <value>\n\tsource network\n"
    "  -H <value>\n\ttarget network\n"
    "  -i <value>\n\tinitial population (default: random)\n"
    "  -o <value>\n\toutput file\n"
    "  -m <value>\n\tedge optimizing measure: DS3, S3, EC, ICS\n"
    "  -d <file name>\n\tnode comparison data file\n"
    "  -a <value>\n\tedge to node score weight (default: 1.0)\n"
    "  -p <value>\n\tpopulation size\n"
    "  -e <value>\n\tpercentage elite members (default: 0.5)\n"
    "  -n <value>\n\tnumber of generations\n"
    "  -f <value>\n\tfrequency of output (default: 1)\n"
    "  -t <value>\n\tnumber of threads to use\n"
    "  -h\n\tshow this help text\n";

struct cli_case {
  const char* name;
  std::vector<std::string> args;
  std::string out;
  std::string err;
  int status;
};

// Arguments that pass every check, to which a case appends or overrides.
std::vector<std::string> valid(std::vector<std::string> extra) {
  std::vector<std::string> args = {
      "-G", "missing-g.txt", "-H", "missing-h.txt", "-o", "out", "-m", "EC", "-p", "4", "-n", "0"};
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

// Validation passed when the run starts and meets the missing first network.
const char* const kReached = "Couldn't open network file: missing-g.txt\n";

}  // namespace

TEST(CommandLine, HelpTextAndValidationMessages) {
  const std::string warn =
      "You probably want the frequency of output to divide the number of generations.\n";
  const std::vector<cli_case> cases = {
      {"no arguments", {}, kHelp, "", 1},
      {"-h with invalid options", {"-p", "x", "-m", "nope", "-h", "-G"}, kHelp, "", 1},
      {"-h stops reading", {"-h", "-q"}, kHelp, "", 1},
      {"nothing but -p missing", {"-o", "x"}, "", "Network 1 undefined.\n", 1},
      {"both -G and -p missing", {"-H", "h"}, "", "Network 1 undefined.\n", 1},
      {"-H missing", {"-G", "g"}, "", "Network 2 undefined.\n", 1},
      {"-o missing", {"-G", "g", "-H", "h"}, "", "Output file name undefined.\n", 1},
      {"-m missing", {"-G", "g", "-H", "h", "-o", "o"}, "", "Optimizing measure undefined.\n", 1},
      {"lower-case measure", valid({"-m", "ec"}), "", "Unknown measure: ec\n", 1},
      {"measure with trailing text", valid({"-m", "DS3x"}), "", "Unknown measure: DS3x\n", 1},
      {"measure with a percent sign", valid({"-m", "%s%n"}), "", "Unknown measure: %s%n\n", 1},
      {"alpha above 1", valid({"-a", "1.5", "-d", "d"}), "",
       "edge-node weight value, alpha, needs to be between 0 and 1\n", 1},
      {"alpha NaN", valid({"-a", "nan", "-d", "d"}), "",
       "edge-node weight value, alpha, needs to be between 0 and 1\n", 1},
      {"alpha without -d", valid({"-a", "0.3"}), "",
       "Node comparison data file needs to be specified using the -d option\n", 1},
      {"-p letters only", valid({"-p", "abc"}), "",
       "Population size must be specified as a positive integer.\n", 1},
      {"-p zero", valid({"-p", "0"}), "",
       "Population size must be specified as a positive integer.\n", 1},
      {"-p absent",
       {"-G", "g", "-H", "h", "-o", "o", "-m", "S3", "-n", "1"},
       "",
       "Population size must be specified as a positive integer.\n",
       1},
      {"-n absent",
       {"-G", "g", "-H", "h", "-o", "o", "-m", "S3", "-p", "2"},
       "",
       "Number of generations must be specified a nonnegative integer.\n",
       1},
      {"-n negative", valid({"-n", "-3"}), "",
       "Number of generations must be specified a nonnegative integer.\n", 1},
      {"elite NaN", valid({"-e", "nan"}), "",
       "The ratio of elite members must be a real number between 0 and 1.\n", 1},
      {"elite negative", valid({"-e", "-0.1"}), "",
       "The ratio of elite members must be a real number between 0 and 1.\n", 1},
      {"frequency above generations", valid({"-n", "100", "-f", "101"}), "",
       "Frequency of output must be a non-negative integer no more than the number of "
       "generations.\n",
       1},
      {"frequency negative", valid({"-f", "-1"}), "",
       "Frequency of output must be a non-negative integer no more than the number of "
       "generations.\n",
       1},
      {"warning, then threads", valid({"-n", "100", "-f", "30", "-t", "0"}), warn,
       "Number of threads must be a positive integer.\n", 1},
      {"threads negative", valid({"-t", "-2"}), "",
       "Number of threads must be a positive integer.\n", 1},
      {"one member cannot breed", valid({"-p", "1", "-e", "0", "-n", "5"}), "",
       "A population of one member cannot breed: use an elite ratio of 1 or a population of at "
       "least 2.\n",
       1},
      // From here on every check passes and the run reaches the reader.
      {"warning, then the run", valid({"-n", "100", "-f", "30"}), warn, kReached, 1},
      {"-d without -a", valid({"-d", "scores.txt"}), "", kReached, 1},
      {"alpha bounds inclusive", valid({"-a", "0", "-d", "d"}), "", kReached, 1},
      {"DS3 and zero generations", valid({"-m", "DS3", "-n", "0"}), "", kReached, 1},
      {"digits then letters", valid({"-p", "12abc", "-t", "3x"}), "", kReached, 1},
      {"last value wins", valid({"-p", "0", "-p", "5"}), "", kReached, 1},
      {"one member with elite", valid({"-p", "1", "-e", "1", "-n", "5"}), "", kReached, 1},
      {"one member, no generations", valid({"-p", "1", "-e", "0", "-n", "0"}), "", kReached, 1},
      {"non-option arguments ignored", valid({"stray", "words"}), "", kReached, 1},
  };
  for (const auto& c : cases) {
    const cli_result r = run_korvex(c.args);
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.out, c.out) << c.name;
    EXPECT_EQ(r.err, c.err) << c.name;
  }
}

TEST(CommandLine, UnknownOptionsAndMissingArgumentsAreReportedAndSkipped) {
  // getopt writes its own diagnostic naming the program; reading goes on.
  const cli_result unknown = run_korvex({"-x", "-G", "g"});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_NE(unknown.err.find("invalid option -- 'x'\n"), std::string::npos) << unknown.err;
  EXPECT_NE(unknown.err.find("Network 2 undefined.\n"), std::string::npos) << unknown.err;

  const cli_result missing = run_korvex({"-G", "g", "-H", "h", "-o", "o", "-m"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("option requires an argument -- 'm'\n"), std::string::npos)
      << missing.err;
  EXPECT_NE(missing.err.find("Optimizing measure undefined.\n"), std::string::npos) << missing.err;
}

TEST(CommandLine, EliteCountIsTheTruncatedSinglePrecisionProduct) {
  struct row {
    int32_t size;
    float fraction;
    int32_t expected;
  };
  const row rows[] = {
      {25, 0.5f, 12},
      {3, 0.9f, 2},
      {10, 1.0f, 10},
      {10, 0.0f, 0},
      {1, 0.5f, 0},
      {7, 0.3f, 2},
      {2147483647, 1.0f, 2147483647},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(kx_elite_count(r.size, r.fraction), r.expected) << r.size << " x " << r.fraction;
  }
}
