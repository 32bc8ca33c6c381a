// Text and file helpers, the process-wide random generator, allocation
// failure reporting and the parameter record file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>

#include "korvex.h"

/// Runs `f` and turns an allocation failure inside it into the fatal
/// message `message` (for example "Error allocating edge. Not enough
/// memory?") and exit status 1.
template <class F>
decltype(auto) kx_try_alloc(const char* message, F&& f) {
  try {
    return f();
  } catch (const std::bad_alloc&) {
    kx_error("%s", message);
    kx_quit(1);
  } catch (const std::length_error&) {
    kx_error("%s", message);
    kx_quit(1);
  }
}

/// One draw from the process-wide generator (`std::rand`). Draws from
/// several threads share one sequence; a mutex makes each draw a single
/// race-free step.
int kx_rand();
/// Seeds the process-wide generator (`std::srand`) under the same mutex.
void kx_srand(unsigned int seed);

/// Reads one whole line of any length into `line` (the line break kept when
/// present). Returns false at end of file with nothing read. NUL bytes in
/// the line are kept. A line too long for the memory ends the run with
/// "Error allocating line buffer. Not enough memory?".
bool kx_read_line(std::FILE* file, std::string& line);

/// Pointer to the first non-white-space character of `text`, with trailing
/// white space cut off in place.
char* trimwhitespace(char* text);
/// A newly allocated copy of the next line without its trailing white space,
/// or null at end of file or for a line of white space only. A NUL byte ends
/// the line's text.
std::unique_ptr<char[]> read_line(std::FILE* file);
/// 1 when `path` names a directory, 0 for anything else, -1 when its status
/// cannot be obtained.
int is_dir(const char* path);
/// 1 when `path` can be opened for reading, else 0.
int file_exists(const char* path);

/// A run's settings as the command line gives them.
struct korvexparams {
  const char* source_graph_file = nullptr;
  const char* target_graph_file = nullptr;
  const char* output_file_prefix = nullptr;
  int32_t population_size = 0;
  int32_t number_of_generations = 0;
  int32_t number_of_threads = 1;
  const char* initial_population_file = nullptr;
  float fraction_elite = 0.5f;
  int32_t output_frequency = 0;
  float edge_node_weight = 1.0f;
  int32_t node_optimizing_measure = 0;
  const char* node_matrix_comparison_file = nullptr;
  int32_t edge_optimizing_measure = 0;
};

/// Writes prefix + "_params.txt" as key = value lines. 1 when written, 0
/// when the file cannot be created or not every byte reached it. An edge
/// measure code outside 0..3 is written as its number; null texts as "".
int write_simulation_parameters(const korvexparams& params);

/// Closes a stream when its owner goes, so that a reader that stops at a
/// fatal error leaves no stream open behind it.
struct kx_file_closer {
  void operator()(std::FILE* f) const {
    if (f != nullptr) std::fclose(f);
  }
};
using kx_file = std::unique_ptr<std::FILE, kx_file_closer>;

struct graph;

/// Bytes the process can still obtain: MemAvailable plus SwapFree from
/// /proc/meminfo, or the size of physical memory when that file cannot be
/// read.
uint64_t kx_available_memory();
/// About how many bytes a run allocates beyond its two networks: the members
/// and offspring (each a permutation of the range's vertices), the
/// best-score history, the node matrix (twice when it is transposed), and
/// the scoring and crossover scratch of every thread.
double kx_run_memory(const graph& first, const graph& second, int32_t population_size,
                     int32_t elite_count, int32_t generations, int32_t threads, bool node_data);
/// Ends the run with "Not enough memory: this run needs about %.1f GiB, but
/// only %.1f GiB are available." when `bytes` exceed kx_available_memory(),
/// so that a run too big for the machine stops before it starts instead of
/// being killed by the system part-way through.
void kx_check_memory(double bytes);
