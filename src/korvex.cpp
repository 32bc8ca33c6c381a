// Command line: options, validation, the help text and the fatal-error
// convention.
#include "korvex.h"

#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

#include "genetic.h"

// Writes to stdout and returns, leaving the exit to the caller; both calls in korvex_main follow
// it with kx_quit(1).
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
  // The loop adds a newline to each entry, so the usage line, which already ends in one, is
  // followed by a blank line.
  for (const char* line : lines) {
    std::fputs(line, stdout);
    std::fputc('\n', stdout);
  }
}

// Takes printf-style arguments and ends the message with a newline itself, so the format should
// not carry one. The result is that of the last fputc: the newline character, or EOF if the write
// failed.
int kx_error(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  return std::fputc('\n', stderr);
}

namespace {
// Atomic so that one thread may set the handler while another is quitting; null means that kx_quit
// goes straight to exit.
std::atomic<void (*)(int)> quit_handler{nullptr};
}  // namespace

// Replaces the previous handler rather than chaining to it; passing null removes it.
void kx_set_quit_handler(void (*handler)(int status)) { quit_handler.store(handler); }

// The handler runs before std::exit and stays registered, so a handler that calls kx_quit itself
// would re-enter this function.
void kx_quit(int status) {
  if (void (*handler)(int) = quit_handler.load()) handler(status);
  std::exit(status);
}

namespace {

// strtol in base 10, keeping only the low 32 bits of the result.
int32_t parse_int(const char* text) {
  // Parsing stops at the first character that does not fit: "12abc" gives 12, and text without a
  // leading number gives 0. The range checks in korvex_main see only that result.
  const long value = std::strtol(text, nullptr, 10);
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<unsigned long>(value)));
}

float parse_float(const char* text) { return static_cast<float>(std::strtod(text, nullptr)); }

// Unlike kx_error, writes the message unchanged, so callers supply the newline.
[[noreturn]] void fail(const char* message) {
  std::fputs(message, stderr);
  kx_quit(1);
}

// The measure keyword as its code, or -1.
int measure_code(const char* name) {
  // The position in this table is the code handed to run_simulation, so "EC" is 0 and "DS3" is 3;
  // reordering the names changes the codes. The match is case-sensitive.
  static const char* const names[] = {"EC", "ICS", "S3", "DS3"};
  for (int code = 0; code < 4; ++code) {
    if (std::strcmp(name, names[code]) == 0) return code;
  }
  return -1;
}

}  // namespace

// The fraction lies in [0, 1], so the count never exceeds the population; the
// clamp only keeps the conversion defined when rounding to single precision
// lifts the product past the 32-bit range.
int32_t kx_elite_count(int32_t population_size, float fraction_elite) {
  // The conversion below truncates: 5 members at 0.5 give 2.5, hence 2 elites.
  const float product = static_cast<float>(population_size) * fraction_elite;
  // A population of 2147483647 becomes 2147483648.0f in single precision, so a fraction of 1 lands
  // here.
  if (product >= 2147483648.0f) return population_size;
  return static_cast<int32_t>(product);
}

int korvex_main(int argc, char** argv) {
  if (argc < 2) {
    show_help();
    kx_quit(1);
  }

  const char* source_graph_file = nullptr;
  const char* target_graph_file = nullptr;
  const char* initial_population_file = nullptr;
  const char* output_file_prefix = nullptr;
  const char* edge_optimizing_measure = nullptr;
  const char* node_matrix_comparison_file = nullptr;
  float alpha = 1.0f;
  // Tells an explicit "-a 1.0" apart from the default of the same value.
  bool alpha_given = false;
  // The -1 here and for the generations fails the checks below, which makes -p and -n mandatory.
  int32_t population_size = -1;
  float fraction_elite = 0.5f;
  int32_t number_of_generations = -1;
  int32_t output_frequency = 0;
  int32_t number_of_threads = 1;

  int option;
  // optarg points into argv, so the stored strings need no copy. When an option is repeated, the
  // last value wins.
  while ((option = getopt(argc, argv, "G:H:i:o:m:d:a:p:e:n:f:t:h")) != -1) {
    switch (option) {
      case 'G': source_graph_file = optarg; break;
      case 'H': target_graph_file = optarg; break;
      case 'i': initial_population_file = optarg; break;
      case 'o': output_file_prefix = optarg; break;
      case 'm': edge_optimizing_measure = optarg; break;
      case 'd': node_matrix_comparison_file = optarg; break;
      case 'a':
        alpha = parse_float(optarg);
        alpha_given = true;
        break;
      case 'p': population_size = parse_int(optarg); break;
      case 'e': fraction_elite = parse_float(optarg); break;
      case 'n': number_of_generations = parse_int(optarg); break;
      case 'f': output_frequency = parse_int(optarg); break;
      case 't': number_of_threads = parse_int(optarg); break;
      case 'h':
        show_help();
        kx_quit(1);
      default:
        // getopt has already written its own diagnostic; reading goes on.
        break;
    }
  }

  if (source_graph_file == nullptr) fail("Network 1 undefined.\n");
  if (target_graph_file == nullptr) fail("Network 2 undefined.\n");
  if (output_file_prefix == nullptr) fail("Output file name undefined.\n");
  if (edge_optimizing_measure == nullptr) fail("Optimizing measure undefined.\n");
  const int measure = measure_code(edge_optimizing_measure);
  if (measure < 0) {
    std::fprintf(stderr, "Unknown measure: %s\n", edge_optimizing_measure);
    kx_quit(1);
  }
  // Written as a negated range test so that NaN, which strtod accepts and which fails every
  // comparison, is rejected too.
  if (!(alpha >= 0.0f && alpha <= 1.0f)) {
    fail("edge-node weight value, alpha, needs to be between 0 and 1\n");
  }
  // Giving -a requires -d even when the weight is 1.0, while -d without -a is accepted.
  if (alpha_given && node_matrix_comparison_file == nullptr) {
    fail("Node comparison data file needs to be specified using the -d option\n");
  }
  if (population_size <= 0) fail("Population size must be specified as a positive integer.\n");
  if (number_of_generations < 0) {
    fail("Number of generations must be specified a nonnegative integer.\n");
  }
  if (!(fraction_elite >= 0.0f && fraction_elite <= 1.0f)) {
    fail("The ratio of elite members must be a real number between 0 and 1.\n");
  }
  if (output_frequency < 0 || output_frequency > number_of_generations) {
    fail("Frequency of output must be a non-negative integer no more than the number of "
         "generations.\n");
  }
  // Zero is tested first because it would be an invalid divisor. With 10 generations and a
  // frequency of 3 the remainder is 1, so the notice is printed and the run continues.
  if (output_frequency != 0 && number_of_generations % output_frequency != 0) {
    std::fputs("You probably want the frequency of output to divide the number of generations.\n",
               stdout);
  }
  if (number_of_threads <= 0) fail("Number of threads must be a positive integer.\n");

  // Must follow the range checks, since kx_elite_count relies on a fraction within [0, 1].
  const int32_t elite_count = kx_elite_count(population_size, fraction_elite);
  // Breeding a child needs two distinct parents, which a population of one
  // member without an elite to keep it cannot give.
  if (population_size == 1 && elite_count == 0 && number_of_generations > 0) {
    // With one member, any ratio below 1 truncates to zero elites, which is why the message asks
    // for exactly 1. Zero generations need no breeding and pass.
    fail("A population of one member cannot breed: use an elite ratio of 1 or a population of at "
         "least 2.\n");
  }

  try {
    // The initial population and node comparison paths may still be null here, as both options can
    // be omitted.
    run_simulation(source_graph_file, target_graph_file, initial_population_file,
                   output_file_prefix, measure, population_size, elite_count,
                   number_of_generations, output_frequency, alpha, node_matrix_comparison_file,
                   number_of_threads);
  } catch (const std::bad_alloc&) {
    // Every allocation site reports its own message; this is the last net
    // for one that does not.
    kx_error("Error allocating memory. Not enough memory?");
    kx_quit(1);
  } catch (const std::length_error&) {
    // Standard containers throw length_error when asked for more than their maximum size, so it is
    // reported like a failed allocation.
    kx_error("Error allocating memory. Not enough memory?");
    kx_quit(1);
  }
  return 0;
}
