// The front end: options, checks, the help text and the run.
#include "cli/options.h"

#include <getopt.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/errors.h"
#include "base/measure.h"
#include "base/output.h"
#include "cli/help.h"
#include "driver/run.h"

#ifndef KORVEX_VERSION
#define KORVEX_VERSION "unknown"
#endif

namespace kx {

namespace {

// The whole text as a base-10 integer within the 32-bit signed range.
// Leading white space is allowed, as strtol allows it; anything after the
// digits is not.
bool parse_int(const char* text, int32_t& value) {
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(text, &end, 10);
  if (end == text || *end != '\0' || errno == ERANGE) return false;
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) {
    return false;
  }
  value = static_cast<int32_t>(v);
  return true;
}

// The whole text as an unsigned 64-bit base-10 integer (digits only).
bool parse_uint64(const char* text, uint64_t& value) {
  if (*text < '0' || *text > '9') return false;
  errno = 0;
  char* end = nullptr;
  const unsigned long long v = std::strtoull(text, &end, 10);
  if (*end != '\0' || errno == ERANGE) return false;
  value = static_cast<uint64_t>(v);
  return true;
}

// The whole text as a real number (strtod's forms, nan and inf included),
// in double precision.
bool parse_real(const char* text, double& value) {
  char* end = nullptr;
  const double v = std::strtod(text, &end);
  if (end == text || *end != '\0') return false;
  value = v;
  return true;
}

// Every message ends in its newline, which kx_error adds.
[[noreturn]] void fail(const char* message) {
  const std::size_t length = std::strlen(message);
  kx_error("%.*s", static_cast<int>(length > 0 ? length - 1 : 0), message);
  kx_quit(1);
}

/// What the options give besides the parameter record: the measure name as
/// given, whether -a occurred, the first value that is not a number of the
/// kind its option takes, whether getopt met an unknown option or a missing
/// value, and the extensions.
struct option_values {
  korvexparams params;
  const char* measure_name = nullptr;
  bool alpha_given = false;
  std::string invalid;  ///< the message for the first invalid value, or ""
  bool getopt_failed = false;
  run_extensions ext;
  /// --format and --format-G / --format-H, resolved after all options.
  const char* format_both = nullptr;
  const char* format_g = nullptr;
  const char* format_h = nullptr;
  bool window_given = false;
  bool time_shift_given = false;
};

void note_invalid(option_values& v, const char* option, const char* value, const char* expected) {
  if (!v.invalid.empty()) return;
  v.invalid =
      std::string("Invalid value for ") + option + ": " + value + " (expected " + expected + ")\n";
}

void read_int(option_values& v, const char* option, const char* text, int32_t& target) {
  if (!parse_int(text, target)) {
    note_invalid(v, option, text, "an integer from -2147483648 to 2147483647");
  }
}

void read_float(option_values& v, const char* option, const char* text, float& target) {
  double value = 0.0;
  if (parse_real(text, value)) {
    target = static_cast<float>(value);
  } else {
    note_invalid(v, option, text, "a real number");
  }
}

// --- long options -----------------------------------------------------------
//
// Every long option has one row here: its name, whether it takes a value,
// the value's name and the help text, and one case in apply_long_option.
// The getopt_long table and the extension part of the help text are both
// made from these rows, so a new option is one row and one case.

enum long_id : int {
  opt_seed = 1000,
  opt_patience,
  opt_tolerance,
  opt_time_limit,
  opt_progress,
  opt_truth,
  opt_anchors,
  opt_estimate_memory,
  opt_signatures,
  opt_write_similarity,
  opt_init,
  opt_polish,
  opt_polish_every,
  opt_anneal,
  opt_anneal_moves,
  opt_chains,
  opt_format,
  opt_format_g,
  opt_format_h,
  opt_window,
  opt_columns,
  opt_align_clocks,
  opt_time_shift,
  opt_write_conserved,
  opt_write_pairs,
  opt_help,
  opt_version,
};

struct long_option_row {
  long_id id;
  extension_help text;
};

constexpr long_option_row kLongOptions[] = {
    {opt_seed,
     {"seed", "N", "seed of a reproducible run, 0 to 18446744073709551615 (default: the time)"}},
    {opt_patience,
     {"patience", "G", "generations the stopping rule compares, 0 to turn it off (default: 500)"}},
    {opt_tolerance,
     {"tolerance", "X", "least rise of the best score over them that goes on (default: 0.0001)"}},
    {opt_time_limit, {"time-limit", "S", "end after the generation during which S seconds pass"}},
    {opt_progress, {"progress", nullptr, "progress lines on standard error, terminal or not"}},
    {opt_truth, {"truth", "FILE", "known correct alignment: report the share recovered"}},
    {opt_anchors,
     {"anchors", "FILE", "known pairs (alignment file format) held fixed in every alignment"}},
    {opt_estimate_memory,
     {"estimate-memory", nullptr, "read the networks, print the memory the run needs, stop"}},
    {opt_signatures,
     {"signatures", nullptr,
      "node similarity from the networks' temporal signatures, used as -d would be"}},
    {opt_write_similarity,
     {"write-similarity", "FILE",
      "write the --signatures similarity as a node comparison data file"}},
    {opt_init,
     {"init", "K", "build K initial members from the node similarity (-d or --signatures)"}},
    {opt_polish, {"polish", nullptr, "improve the final best alignment by a local search"}},
    {opt_polish_every, {"polish-every", "G", "also polish the elite every G generations"}},
    {opt_anneal,
     {"anneal", nullptr, "anneal the best members after the generations, for the time left"}},
    {opt_anneal_moves,
     {"anneal-moves", "N", "anneal for N moves per chain (the same result at every -t)"}},
    {opt_chains,
     {"chains", "K", "annealing chains, each from one of the best members (default: 8)"}},
    {opt_format,
     {"format", "NAME",
      "format of both networks: contacts (default), sociopatterns (t i j windows), csv"}},
    {opt_format_g, {"format-G", "NAME", "format of the -G network (wins over --format)"}},
    {opt_format_h, {"format-H", "NAME", "format of the -H network (wins over --format)"}},
    {opt_window, {"window", "S", "a t i j line is a contact during [t - S, t] (default: 20)"}},
    {opt_columns,
     {"columns", "LIST",
      "csv columns to read: start,end,source,target or t,i,j (default: by the header)"}},
    {opt_align_clocks,
     {"align-clocks", nullptr,
      "estimate the -H clock's offset from both networks' activity and shift -H by it"}},
    {opt_time_shift, {"time-shift", "S", "add S to every time of the -H network"}},
    {opt_write_conserved,
     {"write-conserved", "FILE", "write every conserved contact of the final alignment (CSV)"}},
    {opt_write_pairs,
     {"write-pairs", "FILE", "write the final alignment's pairs with their shares (CSV)"}},
    {opt_help, {"help", nullptr, "show this help text and the extensions"}},
    {opt_version, {"version", nullptr, "show the version"}},
};

/// The help lines of the long options, in table order.
std::array<extension_help, std::size(kLongOptions)> extension_rows() {
  std::array<extension_help, std::size(kLongOptions)> rows{};
  for (size_t k = 0; k < rows.size(); ++k) rows[k] = kLongOptions[k].text;
  return rows;
}

/// Ends the process after an informational output: status 0 when standard
/// output took it, 1 when it did not.
[[noreturn]] void quit_after_output() { kx_quit(stdout_guard_finish() ? 0 : 1); }

/// A long option that takes a non-negative integer.
void read_count(option_values& v, const char* option, const char* text, int32_t& target) {
  if (!parse_int(text, target) || target < 0) {
    note_invalid(v, option, text, "a non-negative integer");
  }
}

/// A long option that takes a real number that `fits`; false (noted as
/// invalid, with `expected`) when it does not.
template <class Fits>
bool read_real_if(option_values& v, const char* option, const char* text, Fits fits,
                  const char* expected, double& value) {
  if (parse_real(text, value) && fits(value)) return true;
  note_invalid(v, option, text, expected);
  return false;
}

bool finite(double x) { return std::isfinite(x); }
bool finite_positive(double x) { return std::isfinite(x) && x > 0.0; }
bool finite_non_negative(double x) { return std::isfinite(x) && x >= 0.0; }

void apply_long_option(int id, const char* value, option_values& v) {
  run_extensions& e = v.ext;
  double x = 0.0;
  switch (id) {
    case opt_seed:
      if (parse_uint64(value, e.seed)) {
        e.seeded = true;
      } else {
        note_invalid(v, "--seed", value, "an integer from 0 to 18446744073709551615");
      }
      break;
    case opt_patience: read_count(v, "--patience", value, e.patience); break;
    case opt_tolerance:
      if (read_real_if(v, "--tolerance", value, finite_non_negative, "a non-negative real number",
                       x)) {
        e.tolerance = static_cast<float>(x);
      }
      break;
    case opt_time_limit:
      if (read_real_if(v, "--time-limit", value, finite_positive, "a positive number of seconds",
                       x)) {
        e.time_limit = x;
      }
      break;
    case opt_progress: e.progress_lines = true; break;
    case opt_truth: e.truth_file = value; break;
    case opt_anchors: e.anchors_file = value; break;
    case opt_estimate_memory: e.estimate_memory = true; break;
    case opt_signatures: e.quality.signatures = true; break;
    case opt_write_similarity: e.quality.write_similarity = value; break;
    case opt_init: read_count(v, "--init", value, e.quality.init_members); break;
    case opt_polish: e.quality.polish = true; break;
    case opt_polish_every: read_count(v, "--polish-every", value, e.quality.polish_every); break;
    case opt_format: v.format_both = value; break;
    case opt_format_g: v.format_g = value; break;
    case opt_format_h: v.format_h = value; break;
    case opt_window:
      if (read_real_if(v, "--window", value, finite_positive, "a positive number of seconds", x)) {
        e.networks.first.window = x;
        e.networks.second.window = x;
        v.window_given = true;
      }
      break;
    case opt_columns:
      e.networks.first.columns = value;
      e.networks.second.columns = value;
      break;
    case opt_align_clocks: e.networks.align_clocks = true; break;
    case opt_time_shift:
      if (read_real_if(v, "--time-shift", value, finite, "a finite real number", x)) {
        e.networks.second.time_shift = x;
        v.time_shift_given = true;
      }
      break;
    case opt_write_conserved: e.write_conserved = value; break;
    case opt_write_pairs: e.write_pairs = value; break;
    case opt_anneal: e.quality.anneal = true; break;
    case opt_anneal_moves: {
      uint64_t moves = 0;
      if (parse_uint64(value, moves) && moves > 0 &&
          moves <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        e.quality.anneal_moves = static_cast<int64_t>(moves);
        e.quality.anneal = true;
      } else {
        note_invalid(v, "--anneal-moves", value, "a positive integer");
      }
      break;
    }
    case opt_chains:
      if (!parse_int(value, e.quality.chains) || e.quality.chains <= 0) {
        note_invalid(v, "--chains", value, "a positive integer");
      }
      break;
    case opt_help:
      show_help();
      show_extensions(extension_rows());
      quit_after_output();
    case opt_version: std::printf("korvex %s\n", KORVEX_VERSION); quit_after_output();
    default: break;
  }
}

/// Reads the options with getopt_long into `v`; -h, --help and --version
/// print and end the process. Unknown options and missing values get
/// getopt's own diagnostic and are noted.
void read_options(int argc, char** argv, option_values& v) {
  korvexparams& p = v.params;
  p.population_size = -1;
  p.number_of_generations = -1;
  std::vector<option> table = kx_try_alloc("Error allocating options. Not enough memory?", [] {
    std::vector<option> t;
    for (const long_option_row& row : kLongOptions) {
      t.push_back({row.text.name, row.text.value != nullptr ? required_argument : no_argument,
                   nullptr, row.id});
    }
    t.push_back({nullptr, 0, nullptr, 0});
    return t;
  });
  int option;
  while ((option = getopt_long(argc, argv, "G:H:i:o:m:d:a:p:e:n:f:t:h", table.data(), nullptr)) !=
         -1) {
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
        read_float(v, "-a", optarg, p.edge_node_weight);
        v.alpha_given = true;
        break;
      case 'p': read_int(v, "-p", optarg, p.population_size); break;
      case 'e': read_float(v, "-e", optarg, p.fraction_elite); break;
      case 'n': read_int(v, "-n", optarg, p.number_of_generations); break;
      case 'f': read_int(v, "-f", optarg, p.output_frequency); break;
      case 't': read_int(v, "-t", optarg, p.number_of_threads); break;
      case 'h': show_help(); kx_quit(1);
      case '?':
      case ':':
        // getopt has already written its own diagnostic.
        v.getopt_failed = true;
        break;
      default: apply_long_option(option, optarg, v); break;
    }
  }
  // An unknown option or a missing value ends the process, as does a value
  // that is not a number of its option's kind, before any other check.
  if (v.getopt_failed) kx_quit(1);
  if (!v.invalid.empty()) fail(v.invalid.c_str());
  // The formats, each network's own choice winning over --format.
  pair_options& n = v.ext.networks;
  const auto format = [&](const char* option, const char* name, network_options& target) {
    if (name == nullptr) return;
    if (!network_format_from_name(name, target.format)) {
      note_invalid(v, option, name, "contacts, sociopatterns or csv");
    }
    target.format_given = true;
  };
  format("--format", v.format_both, n.first);
  format("--format", v.format_both, n.second);
  format("--format-G", v.format_g, n.first);
  format("--format-H", v.format_h, n.second);
  if (!v.invalid.empty()) fail(v.invalid.c_str());
}

/// The checks in their fixed order; the first that fails ends the process
/// with its message. Sets the measure code.
void check_options(option_values& v) {
  korvexparams& p = v.params;
  if (p.source_graph_file == nullptr) fail("Network 1 undefined.\n");
  if (p.target_graph_file == nullptr) fail("Network 2 undefined.\n");
  if (p.output_file_prefix == nullptr) fail("Output file name undefined.\n");
  if (v.measure_name == nullptr) fail("Optimizing measure undefined.\n");
  check_run_settings(p, v.ext, v.measure_name, v.alpha_given,
                     p.node_matrix_comparison_file != nullptr);
  const pair_options& n = v.ext.networks;
  if (n.align_clocks && v.time_shift_given) {
    fail("--align-clocks estimates the time shift that --time-shift gives: use one of them.\n");
  }
  const auto reads = [&](network_format f) { return n.first.format == f || n.second.format == f; };
  if (!n.first.columns.empty() && !reads(network_format::csv)) {
    fail("--columns chooses the columns of a csv file: give --format csv (or --format-G/-H).\n");
  }
  if (v.window_given && !reads(network_format::sociopatterns) && !reads(network_format::csv)) {
    fail(
        "--window is the length of a t i j window: give --format sociopatterns or csv (or "
        "--format-G/-H).\n");
  }
}

}  // namespace

void check_run_settings(korvexparams& p, const run_extensions& ext, const char* measure,
                        bool alpha_given, bool node_data) {
  p.edge_optimizing_measure = measure_from_name(measure);
  if (p.edge_optimizing_measure < 0) {
    kx_error("Unknown measure: %s", measure);
    kx_quit(1);
  }
  const float alpha = p.edge_node_weight;
  if (!(alpha >= 0.0f && alpha <= 1.0f)) {
    fail("edge-node weight value, alpha, needs to be between 0 and 1\n");
  }
  // --signatures gives node similarity as a node comparison data file would.
  const quality_settings& q = ext.quality;
  if (alpha_given && !node_data && !q.signatures) {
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
  if (q.signatures && node_data) {
    fail("Node similarity comes from -d or from --signatures, not both.\n");
  }
  if (q.write_similarity != nullptr && !q.signatures) {
    fail("--write-similarity writes the similarity of --signatures, which is not given.\n");
  }
  if (q.init_members > 0 && !q.signatures && !node_data) {
    fail("--init builds members from node similarity: give -d or --signatures.\n");
  }
  if (q.init_members > p.population_size) {
    std::fprintf(stderr, "--init %d asks for more members than the population has (-p %d).\n",
                 q.init_members, p.population_size);
    kx_quit(1);
  }
}

void check_population_breeds(const korvexparams& p) {
  // Breeding a child needs two distinct parents, which a population of one
  // member without an elite to keep it cannot give.
  if (p.population_size == 1 && kx_elite_count(p.population_size, p.fraction_elite) == 0 &&
      p.number_of_generations > 0) {
    fail(
        "A population of one member cannot breed: use an elite ratio of 1 or a population of at "
        "least 2.\n");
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
  stdout_guard_start();
  if (argc < 2) {
    show_help();
    kx_quit(1);
  }
  option_values v;
  read_options(argc, argv, v);
  check_options(v);
  const korvexparams& p = v.params;
  const int32_t elite_count = kx_elite_count(p.population_size, p.fraction_elite);
  check_population_breeds(p);
  int status = 0;
  try {
    run_extensions& ext = v.ext;
    ext.elite_count = elite_count;
    ext.version = KORVEX_VERSION;
    ext.command_line.assign(argv, argv + argc);
    status = run_search(p, ext);
  } catch (const std::bad_alloc&) {
    // Every allocation site reports its own message; this is the last net
    // for one that does not.
    kx_error("Error allocating memory. Not enough memory?");
    kx_quit(1);
  } catch (const std::length_error&) {
    kx_error("Error allocating memory. Not enough memory?");
    kx_quit(1);
  }
  // A run whose standard output was lost still has its files; it says so
  // and fails (an interruption keeps its own status).
  if (!stdout_guard_finish() && status == 0) status = 1;
  return status;
}

}  // namespace kx
