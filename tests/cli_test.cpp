// The command line through the built program: help text, the validation
// checks in their order, and the elite count.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/options.h"
#include "test_support.h"

using namespace kx;

namespace {

// Runs the built program with crafted argument lists and compares its exit status, standard output
// and standard error with exact text. Two tests walk tables of cli_case rows, most of them built
// by valid(), whose network files do not exist: a row that passes validation therefore ends in
// kReached, and no alignment has to be computed. The remaining tests look at the diagnostics of
// getopt, at the help and version output, and at kx_elite_count, which is called directly without
// starting the program.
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
  // Both streams are compared whole, not searched, so one extra line on either of them fails the
  // row.
  std::string out;
  std::string err;
  int status;
};

// Arguments that pass every check, to which a case appends or overrides.
std::vector<std::string> valid(std::vector<std::string> extra) {
  std::vector<std::string> args = {
      "-G", "missing-g.txt", "-H", "missing-h.txt", "-o", "out", "-m", "EC", "-p", "4", "-n", "0"};
  // Appending keeps the base options in front, and the later of two equal options counts.
  // valid({"-m", "ec"}) thus passes -m EC and then -m ec, and it is ec that gets checked. An
  // override placed before the base list would have no effect.
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

// Validation passed when the run starts and meets the missing first network.
const char* const kReached = "Couldn't open network file: missing-g.txt\n";

}  // namespace

TEST(CommandLine, HelpTextAndValidationMessages) {
  // This warning goes to standard output and does not stop the program. With -n 100 and -f 30 it
  // appears because 100 leaves a remainder of 10, and the run then goes on to the thread check or
  // to the reader.
  const std::string warn =
      "You probably want the frequency of output to divide the number of generations.\n";
  // Rows that omit options pin the order of the checks: each message belongs to the first check
  // that fails. The alpha range rows also pass -d, since without it they could not be told apart
  // from the missing-data check. The %s%n row shows that a value is printed as plain text and not
  // used as a format. The rows at -n 0 leave -f at its default of 1, above the number of
  // generations, and are still expected to pass. The breeding message needs one member, no elite
  // and at least one generation; changing the elite ratio or the generations lets the row through.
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
       "Invalid value for -p: abc (expected an integer from -2147483648 to 2147483647)\n", 1},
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
      {"last value wins", valid({"-p", "0", "-p", "5"}), "", kReached, 1},
      {"one member with elite", valid({"-p", "1", "-e", "1", "-n", "5"}), "", kReached, 1},
      {"one member, no generations", valid({"-p", "1", "-e", "0", "-n", "0"}), "", kReached, 1},
      {"non-option arguments ignored", valid({"stray", "words"}), "", kReached, 1},
      {"every extension with a valid value",
       valid({"--seed", "18446744073709551615", "--patience", "0", "--tolerance", "0",
              "--time-limit", "0.5", "--progress", "--truth", "t.txt"}),
       "", kReached, 1},
      {"integers with sign and leading blanks", valid({"-p", "+4", "-n", " 0", "-t", "1"}), "",
       kReached, 1},
  };
  // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the name printed
  // with it tells which row it was.
  for (const auto& c : cases) {
    const cli_result r = run_korvex(c.args);
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.out, c.out) << c.name;
    EXPECT_EQ(r.err, c.err) << c.name;
  }
}

// A number has to use up its whole argument and fit its type. Trailing text, a trailing blank, a
// fraction or a hexadecimal prefix is refused, while the leading blank and plus sign in the
// previous test are accepted.
TEST(CommandLine, ValuesThatAreNotNumbersOfTheirKindAreRefused) {
  // Builds the whole expected line, so invalid("-e", "", "a real number") gives two blanks between
  // the colon and the parenthesis, where the empty value stands.
  const auto invalid = [](const std::string& option, const std::string& value,
                          const std::string& expected) {
    return "Invalid value for " + option + ": " + value + " (expected " + expected + ")\n";
  };
  // These are the limits of a signed 32-bit integer. The -n rows step outside them: cut to 32
  // bits, 3000000000 would become -1294967296 and 4294967296 would become 0, both of which look
  // like ordinary integers.
  const std::string integer = "an integer from -2147483648 to 2147483647";
  // NaN is handled in two ways. For -a and -e it counts as a real number and meets the range
  // message of the previous test, while --tolerance refuses it here as an invalid value. The seed
  // rows sit just outside the unsigned 64-bit range, whose upper end the previous test accepts.
  const std::vector<cli_case> cases = {
      // Once read as 0, no elite, a negative count and zero generations.
      {"letter O for zero", valid({"-a", "O.8", "-d", "d"}), "",
       invalid("-a", "O.8", "a real number"), 1},
      {"-e letters", valid({"-e", "abc"}), "", invalid("-e", "abc", "a real number"), 1},
      {"-e empty", valid({"-e", ""}), "", invalid("-e", "", "a real number"), 1},
      {"-e trailing text", valid({"-e", "0.5x"}), "", invalid("-e", "0.5x", "a real number"), 1},
      {"-n past 2^31", valid({"-n", "3000000000"}), "", invalid("-n", "3000000000", integer), 1},
      {"-n 2^32", valid({"-n", "4294967296"}), "", invalid("-n", "4294967296", integer), 1},
      {"-n below -2^31", valid({"-n", "-2147483649"}), "", invalid("-n", "-2147483649", integer),
       1},
      {"-p digits then letters", valid({"-p", "12abc"}), "", invalid("-p", "12abc", integer), 1},
      {"-f a fraction", valid({"-f", "1.5"}), "", invalid("-f", "1.5", integer), 1},
      {"-t hexadecimal", valid({"-t", "0x4"}), "", invalid("-t", "0x4", integer), 1},
      {"-t trailing blank", valid({"-t", "4 "}), "", invalid("-t", "4 ", integer), 1},
      // The first invalid value is reported, before the checks of missing
      // options run.
      {"before every other check", {"-p", "x", "-n", "y"}, "", invalid("-p", "x", integer), 1},
      {"--seed negative", valid({"--seed", "-1"}), "",
       invalid("--seed", "-1", "an integer from 0 to 18446744073709551615"), 1},
      {"--seed past 2^64", valid({"--seed", "18446744073709551616"}), "",
       invalid("--seed", "18446744073709551616", "an integer from 0 to 18446744073709551615"), 1},
      {"--patience negative", valid({"--patience", "-5"}), "",
       invalid("--patience", "-5", "a non-negative integer"), 1},
      {"--tolerance NaN", valid({"--tolerance", "nan"}), "",
       invalid("--tolerance", "nan", "a non-negative real number"), 1},
      {"--time-limit zero", valid({"--time-limit", "0"}), "",
       invalid("--time-limit", "0", "a positive number of seconds"), 1},
      {"--time-limit words", valid({"--time-limit", "1h"}), "",
       invalid("--time-limit", "1h", "a positive number of seconds"), 1},
  };
  for (const auto& c : cases) {
    const cli_result r = run_korvex(c.args);
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.out, c.out) << c.name;
    EXPECT_EQ(r.err, c.err) << c.name;
  }
}

TEST(CommandLine, UnknownOptionsAndMissingArgumentsEndTheProgram) {
  // getopt writes its own diagnostic naming the program; nothing else runs.
  const cli_result unknown = run_korvex({"-x", "-G", "g"});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_NE(unknown.err.find("invalid option -- 'x'\n"), std::string::npos) << unknown.err;
  // After -x only -G is given, so validation would have stopped at the missing second network. The
  // absence of that message shows that validation was not reached.
  EXPECT_EQ(unknown.err.find("Network 2 undefined."), std::string::npos) << unknown.err;

  // With -m as the last word there is no value left for getopt to take. The options before it are
  // complete, so the measure check would be the first to complain if the program went on.
  const cli_result missing = run_korvex({"-G", "g", "-H", "h", "-o", "o", "-m"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("option requires an argument -- 'm'\n"), std::string::npos)
      << missing.err;
  EXPECT_EQ(missing.err.find("Optimizing measure undefined."), std::string::npos) << missing.err;

  // -T is no option: once the run went ahead single-threaded and exited 0.
  temp_dir dir;
  // This network is readable and the options below are valid, so a run that ignored the extra
  // option would succeed and leave its result files behind.
  const std::string g = dir.write("g.txt", "0 1 a b\n1 2 b c\n");
  for (const std::vector<std::string>& extra :
       {std::vector<std::string>{"-T", "8"}, {"--threads", "8"}, {"--seed"}}) {
    std::vector<std::string> args = {"-G", g,    "-H", g,   "-o", dir.file("out"),
                                     "-m", "EC", "-p", "4", "-n", "1"};
    args.insert(args.end(), extra.begin(), extra.end());
    const cli_result r = run_korvex(args);
    EXPECT_EQ(r.status, 1) << extra[0];
    EXPECT_EQ(r.out, "") << extra[0];
    // A single line means the getopt diagnostic alone. Had the run started, passing the same file
    // as -G and -H would also have written a note to this stream.
    EXPECT_EQ(lines_of(r.err).size(), 1u) << r.err;
    EXPECT_FALSE(file_present(dir.file("out_final_stats.txt"))) << extra[0];
  }
}

TEST(CommandLine, HelpAndVersion) {
  // -h keeps its text and status; --help adds the extensions and succeeds.
  const cli_result h = run_korvex({"-h"});
  EXPECT_EQ(h.status, 1);
  EXPECT_EQ(h.out, kHelp);
  // The trailing -G has no value and would be an error if it were parsed; --help ends the program
  // before that.
  const cli_result help = run_korvex({"--help", "-G"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.err, "");
  // This has to stop the test, because substr throws when its start lies beyond the end of the
  // string.
  ASSERT_GT(help.out.size(), std::string(kHelp).size());
  EXPECT_EQ(help.out.substr(0, std::string(kHelp).size()), kHelp);
  const std::string extensions = help.out.substr(std::string(kHelp).size());
  for (const char* option :
       {"--seed <N>", "--patience <G>", "--tolerance <X>", "--time-limit <S>", "--progress",
        "--truth <FILE>", "--estimate-memory", "--help", "--version"}) {
    // The line break, two blanks and tab around the name follow the layout of kHelp, so an option
    // mentioned inside a description does not count as its entry.
    EXPECT_NE(extensions.find(std::string("\n  ") + option + "\n\t"), std::string::npos) << option;
  }
  const cli_result version = run_korvex({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "korvex 1.1.0\n");
}

TEST(CommandLine, EliteCountIsTheTruncatedSinglePrecisionProduct) {
  struct row {
    int32_t size;
    float fraction;
    int32_t expected;
  };
  // The product is cut, not rounded: 25 x 0.5 is 12.5 and gives 12, and 3 x 0.9 is about 2.7 and
  // gives 2. In the last row the size becomes 2147483648 as a float, one more than int32_t can
  // hold, yet the result has to be the full size.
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
