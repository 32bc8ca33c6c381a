// Text and file helpers, the process-wide random generator and the parameter
// record file.
#include "utils.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>

#include "alignment.h"
#include "graph.h"
#include "permutation.h"

namespace {

// One lock for the one generator of the process: std::rand keeps hidden
// state, so every draw and every reseed goes through here.
std::mutex& rand_mutex() {
  static std::mutex m;
  return m;
}

// White space as the default locale classifies it; bytes of 128 and above
// are never white space.
bool is_white(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// Releases what getline(3) allocated.
struct free_deleter {
  void operator()(char* p) const { std::free(p); }
};

const char* text_or_empty(const char* text) { return text != nullptr ? text : ""; }

}  // namespace

int kx_rand() {
  const std::lock_guard<std::mutex> lock(rand_mutex());
  return std::rand();
}

void kx_srand(unsigned int seed) {
  const std::lock_guard<std::mutex> lock(rand_mutex());
  std::srand(seed);
}

bool kx_read_line(std::FILE* file, std::string& line) {
  constexpr const char* kMessage = "Error allocating line buffer. Not enough memory?";
  // getline(3) scans the stream's own buffer with memchr, about twice as fast
  // as a getc loop, and reports the length, so NUL bytes survive. Its buffer
  // is kept per thread and reused from line to line.
  thread_local std::unique_ptr<char, free_deleter> buffer;
  thread_local std::size_t capacity = 0;
  char* raw = buffer.release();
  errno = 0;
  const ssize_t length = getline(&raw, &capacity, file);
  buffer.reset(raw);
  if (length < 0) {
    if (errno == ENOMEM) {
      kx_error("%s", kMessage);
      kx_quit(1);
    }
    line.clear();
    return false;
  }
  kx_try_alloc(kMessage, [&] { line.assign(raw, static_cast<std::size_t>(length)); });
  return true;
}

char* trimwhitespace(char* text) {
  char* start = text;
  while (is_white(*start)) ++start;
  if (*start == '\0') return start;
  char* end = start + std::strlen(start) - 1;
  while (end > start && is_white(*end)) --end;
  if (end[1] != '\0') end[1] = '\0';
  return start;
}

std::unique_ptr<char[]> read_line(std::FILE* file) {
  if (std::feof(file)) return nullptr;
  std::string line;
  if (!kx_read_line(file, line)) return nullptr;
  // The result is a C string, so a line holding a NUL byte ends there.
  std::size_t len = std::strlen(line.c_str());
  while (len > 0 && is_white(line[len - 1])) --len;
  if (len == 0) return nullptr;
  // Leading white space stays, so the caller owns exactly what it gets.
  return kx_try_alloc("Error allocating line buffer. Not enough memory?", [&] {
    auto copy = std::make_unique<char[]>(len + 1);
    std::memcpy(copy.get(), line.data(), len);
    copy[len] = '\0';
    return copy;
  });
}

int is_dir(const char* path) {
  struct stat status {};
  if (stat(path, &status) != 0) return -1;
  return S_ISDIR(status.st_mode) ? 1 : 0;
}

int file_exists(const char* path) {
  std::FILE* f = std::fopen(path, "r");
  if (f == nullptr) return 0;
  std::fclose(f);
  return 1;
}

int write_simulation_parameters(const korvexparams& params) {
  const std::string file_name =
      kx_try_alloc("Error allocating space for parameter file name. Not enough memory?",
                   [&] { return std::string(text_or_empty(params.output_file_prefix)) + "_params.txt"; });
  std::FILE* f = std::fopen(file_name.c_str(), "w");
  if (f == nullptr) {
    kx_error("Error creating parameter file: %s", file_name.c_str());
    return 0;
  }
  std::fprintf(f, "source_graph_file = %s\n", text_or_empty(params.source_graph_file));
  std::fprintf(f, "target_graph_file = %s\n", text_or_empty(params.target_graph_file));
  std::fprintf(f, "output_file_prefix = %s\n", text_or_empty(params.output_file_prefix));
  if (params.initial_population_file != nullptr) {
    std::fprintf(f, "initial_population_file = %s\n", params.initial_population_file);
  }
  static const char* const measure_names[] = {"EC", "ICS", "S3", "DS3"};
  if (params.edge_optimizing_measure >= 0 && params.edge_optimizing_measure <= 3) {
    std::fprintf(f, "edge_optimizing_measure = %s\n", measure_names[params.edge_optimizing_measure]);
  } else {
    // An unknown code is written as its number, so the key keeps its own line.
    std::fprintf(f, "edge_optimizing_measure = %d\n", static_cast<int>(params.edge_optimizing_measure));
  }
  if (params.node_optimizing_measure == 1) {
    std::fputs("node_optimizing_measure = M\n", f);
    std::fprintf(f, "node_matrix_comparison_file = %s\n", text_or_empty(params.node_matrix_comparison_file));
  } else {
    std::fputs("node_optimizing_measure = Z\n", f);
  }
  std::fprintf(f, "edge_node_weight = %f\n", static_cast<double>(params.edge_node_weight));
  std::fprintf(f, "population_size = %d\n", static_cast<int>(params.population_size));
  std::fprintf(f, "number_of_generations = %d\n", static_cast<int>(params.number_of_generations));
  std::fprintf(f, "fraction_elite = %f\n", static_cast<double>(params.fraction_elite));
  std::fprintf(f, "output_frequency = %d\n", static_cast<int>(params.output_frequency));
  std::fprintf(f, "number_of_threads = %d\n", static_cast<int>(params.number_of_threads));
  // A full disk shows only at the flush: the record is written only when
  // every byte reached the file.
  const bool write_failed = std::ferror(f) != 0;
  const bool close_failed = std::fclose(f) != 0;
  if (write_failed || close_failed) {
    kx_error("Error writing parameter file: %s", file_name.c_str());
    return 0;
  }
  return 1;
}

uint64_t kx_available_memory() {
  // MemAvailable already counts what the page cache would give back; free
  // swap can be had on top of it, at a price in speed.
  std::ifstream meminfo("/proc/meminfo");
  uint64_t available_kb = 0;
  uint64_t swap_kb = 0;
  bool found = false;
  std::string key;
  uint64_t value = 0;
  std::string unit;
  while (meminfo >> key >> value) {
    std::getline(meminfo, unit);
    if (key == "MemAvailable:") {
      available_kb = value;
      found = true;
    } else if (key == "SwapFree:") {
      swap_kb = value;
    }
  }
  if (found) return (available_kb + swap_kb) * 1024;
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page_size = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page_size <= 0) return UINT64_MAX;  // unknown: refuse nothing
  return static_cast<uint64_t>(pages) * static_cast<uint64_t>(page_size);
}

double kx_run_memory(const graph& first, const graph& second, int32_t population_size,
                     int32_t elite_count, int32_t generations, int32_t threads, bool node_data) {
  // Doubles, so that no product of 32-bit counts can overflow.
  const bool swapped = first.vertex_count > second.vertex_count;
  const graph& domain = swapped ? second : first;
  const graph& range = swapped ? first : second;
  const double n = range.vertex_count;
  const double ed = domain.edge_count;
  const double er = range.edge_count;
  const double e = ed + er;
  // Every heap block costs some bookkeeping besides its payload.
  constexpr double kBlock = 16.0;
  constexpr double kInt = sizeof(int32_t);
  constexpr double kPointer = sizeof(void*);

  // Members and offspring: a slot, the record, its permutation record and
  // the permutation's values; the offspring area has a spare slot each.
  const double offspring = static_cast<double>(population_size) - elite_count;
  const double alignments = static_cast<double>(population_size) + offspring;
  const double per_alignment = kPointer + sizeof(alignment) + sizeof(permutation) + kInt * n +
                               3 * kBlock;
  double bytes = alignments * per_alignment + offspring * kPointer;
  // The best score of every generation.
  bytes += (static_cast<double>(generations) + 1) * sizeof(float);
  // The node matrix; transposing it holds two copies for a moment.
  if (node_data) {
    const double matrix = static_cast<double>(first.vertex_count) * second.vertex_count *
                          sizeof(float);
    bytes += swapped ? 2 * matrix : matrix;
  }
  // Scoring scratch per thread: arrays over the range's vertices and over
  // the entries of both networks (see compute_aux_space); the plan that all
  // threads share is counted once.
  const double compute = 7 * kInt * n +
                         e * (3 * kInt + 2 * sizeof(compmatelt) + sizeof(list_duration)) +
                         ed * (2 * kInt) + sizeof(compute_aux_space);
  bytes += kInt * n + er * (kInt + sizeof(compmatelt) + sizeof(list_duration)) +
           ed * (2 * kInt + sizeof(compmatelt) + sizeof(list_duration)) + sizeof(composite_plan);
  // Crossover scratch per thread: three permutations and the mark bits.
  const double tensor = 3 * (kInt * n + sizeof(permutation) + kBlock) + n / 8 +
                        sizeof(tensor_aux_space);
  // With workers, two worker records per thread.
  constexpr double kWorker = 256.0;
  const double t = threads;
  bytes += t * (compute + tensor) + (threads > 1 ? 2 * t * kWorker : 0.0);
  return bytes;
}

void kx_check_memory(double bytes) {
  const double available = static_cast<double>(kx_available_memory());
  if (!(bytes > available)) return;
  constexpr double kGiB = 1024.0 * 1024.0 * 1024.0;
  kx_error("Not enough memory: this run needs about %.1f GiB, but only %.1f GiB are available.",
           bytes / kGiB, available / kGiB);
  kx_quit(1);
}
