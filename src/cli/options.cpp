// The front end: options, checks, the help text and the run.
#include "cli/options.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <new>
#include <stdexcept>

#include "base/errors.h"
#include "base/measure.h"
#include "search/run.h"

namespace kx {

namespace {

// strtol in base 10, keeping only the low 32 bits of the result.
int32_t parse_int(const char* text) {
  const long value = std::strtol(text, nullptr, 10);
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<unsigned long>(value)));
}

float parse_float(const char* text) { return static_cast<float>(std::strtod(text, nullptr)); }

[[noreturn]] void fail(const char* message) {
  std::fputs(message, stderr);
  kx_quit(1);
}

/// What the options give besides the parameter record: the measure name as
/// given and whether -a occurred.
struct option_values {
  korvexparams params;
  const char* measure_name = nullptr;
  bool alpha_given = false;
};

/// Reads the options with getopt into `v`; -h prints the help text and ends
/// the process. Unknown letters and missing values get getopt's own
/// diagnostic and are otherwise ignored.
void read_options(int argc, char** argv, option_values& v) {
  korvexparams& p = v.params;
  p.population_size = -1;
  p.number_of_generations = -1;
  int option;
  while ((option = getopt(argc, argv, "G:H:i:o:m:d:a:p:e:n:f:t:h")) != -1) {
    switch (option) {
      case 'G': p.source_graph_file = optarg; break;
      case 'H': p.target_graph_file = optarg; break;
      case 'i': p.initial_population_file = optarg; break;
      case 'o': p.output_file_prefix = optarg; break;
      case 'm': v.measure_name = optarg; break;
      case 'd':
        p.node_matrix_comparison_file = optarg;
        p.node_optimizing_measure = 1;
        break;
      case 'a':
        p.edge_node_weight = parse_float(optarg);
        v.alpha_given = true;
        break;
      case 'p': p.population_size = parse_int(optarg); break;
      case 'e': p.fraction_elite = parse_float(optarg); break;
      case 'n': p.number_of_generations = parse_int(optarg); break;
      case 'f': p.output_frequency = parse_int(optarg); break;
      case 't': p.number_of_threads = parse_int(optarg); break;
      case 'h': show_help(); kx_quit(1);
      default:
        // getopt has already written its own diagnostic; reading goes on.
        break;
    }
  }
}

/// The checks in their fixed order; the first that fails ends the process
/// with its message. Sets the measure code.
void check_options(option_values& v) {
  korvexparams& p = v.params;
  if (p.source_graph_file == nullptr) fail("Network 1 undefined.\n");
  if (p.target_graph_file == nullptr) fail("Network 2 undefined.\n");
  if (p.output_file_prefix == nullptr) fail("Output file name undefined.\n");
  if (v.measure_name == nullptr) fail("Optimizing measure undefined.\n");
  p.edge_optimizing_measure = measure_from_name(v.measure_name);
  if (p.edge_optimizing_measure < 0) {
    std::fprintf(stderr, "Unknown measure: %s\n", v.measure_name);
    kx_quit(1);
  }
  const float alpha = p.edge_node_weight;
  if (!(alpha >= 0.0f && alpha <= 1.0f)) {
    fail("edge-node weight value, alpha, needs to be between 0 and 1\n");
  }
  if (v.alpha_given && p.node_matrix_comparison_file == nullptr) {
    fail("Node comparison data file needs to be specified using the -d option\n");
  }
  if (p.population_size <= 0) fail("Population size must be specified as a positive integer.\n");
  if (p.number_of_generations < 0) {
    fail("Number of generations must be specified a nonnegative integer.\n");
  }
  if (!(p.fraction_elite >= 0.0f && p.fraction_elite <= 1.0f)) {
    fail("The ratio of elite members must be a real number between 0 and 1.\n");
  }
  if (p.output_frequency < 0 || p.output_frequency > p.number_of_generations) {
    fail(
        "Frequency of output must be a non-negative integer no more than the number of "
        "generations.\n");
  }
  if (p.output_frequency != 0 && p.number_of_generations % p.output_frequency != 0) {
    std::fputs("You probably want the frequency of output to divide the number of generations.\n",
               stdout);
  }
  if (p.number_of_threads <= 0) fail("Number of threads must be a positive integer.\n");
}

}  // namespace

void show_help() {
  static const char* const lines[] = {
      "Usage: korvex [options]\n",
      "Where options are:",
      "  -G <value>",
      "\tsource network",
      "  -H <value>",
      "\ttarget network",
      "  -i <value>",
      "\tinitial population (default: random)",
      "  -o <value>",
      "\toutput file",
      "  -m <value>",
      "\tedge optimizing measure: DS3, S3, EC, ICS",
      "  -d <file name>",
      "\tnode comparison data file",
      "  -a <value>",
      "\tedge to node score weight (default: 1.0)",
      "  -p <value>",
      "\tpopulation size",
      "  -e <value>",
      "\tpercentage elite members (default: 0.5)",
      "  -n <value>",
      "\tnumber of generations",
      "  -f <value>",
      "\tfrequency of output (default: 1)",
      "  -t <value>",
      "\tnumber of threads to use",
      "  -h",
      "\tshow this help text",
  };
  for (const char* line : lines) {
    std::fputs(line, stdout);
    std::fputc('\n', stdout);
  }
}

// The fraction lies in [0, 1], so the count never exceeds the population; the
// clamp only keeps the conversion defined when rounding to single precision
// lifts the product past the 32-bit range.
int32_t kx_elite_count(int32_t population_size, float fraction_elite) {
  const float product = static_cast<float>(population_size) * fraction_elite;
  if (product >= 2147483648.0f) return population_size;
  return static_cast<int32_t>(product);
}

int korvex_main(int argc, char** argv) {
  if (argc < 2) {
    show_help();
    kx_quit(1);
  }
  option_values v;
  read_options(argc, argv, v);
  check_options(v);
  const korvexparams& p = v.params;
  const int32_t elite_count = kx_elite_count(p.population_size, p.fraction_elite);
  // Breeding a child needs two distinct parents, which a population of one
  // member without an elite to keep it cannot give.
  if (p.population_size == 1 && elite_count == 0 && p.number_of_generations > 0) {
    fail(
        "A population of one member cannot breed: use an elite ratio of 1 or a population of at "
        "least 2.\n");
  }
  try {
    run_simulation(p.source_graph_file, p.target_graph_file, p.initial_population_file,
                   p.output_file_prefix, p.edge_optimizing_measure, p.population_size, elite_count,
                   p.number_of_generations, p.output_frequency, p.edge_node_weight,
                   p.node_matrix_comparison_file, p.number_of_threads);
  } catch (const std::bad_alloc&) {
    // Every allocation site reports its own message; this is the last net
    // for one that does not.
    kx_error("Error allocating memory. Not enough memory?");
    kx_quit(1);
  } catch (const std::length_error&) {
    kx_error("Error allocating memory. Not enough memory?");
    kx_quit(1);
  }
  return 0;
}

}  // namespace kx
