// The genetic search: run driver, population, ordering, generation step,
// worker threads, initial population from files and run statistics.
#include "genetic.h"

#include <libgen.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <string>
#include <system_error>
#include <utility>

#include "alignment.h"
#include "carrier.h"
#include "graph.h"
#include "korvex.h"
#include "permutation.h"
#include "utils.h"

std::string kx_finalstr;

namespace {

constexpr const char* kPopulationAllocMessage =
    "Error allocating alignment population. Not enough memory?";
constexpr const char* kThreadMessage = "Error creating main thread. Too many threads?";
constexpr const char* kPathAllocMessage = "Error allocating output file name. Not enough memory?";
constexpr const char* kStatsFormat =
    "generation %s\nscore %f\nnode_score %f\nEC_score %f\nICS_score %f\nS3_score %f\n"
    "DS3_score %f\nnode_correctness %f\nelapsed_time %f\n\n";

/// How many times the second parent is redrawn by roulette before it is
/// taken uniformly from the slots other than the first parent's.
constexpr int kSecondParentDraws = 64;

/// Formats like printf into `out`, whatever the length. Reuses the string's
/// storage when it is large enough.
__attribute__((format(printf, 2, 3))) void format_into(std::string& out, const char* format,
                                                       ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  const int n = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  if (n < 0) {
    va_end(again);
    out.clear();
    return;
  }
  out.resize(static_cast<size_t>(n));
  std::vsnprintf(out.data(), static_cast<size_t>(n) + 1, format, again);
  va_end(again);
}

const char* measure_name(int32_t measure) {
  switch (measure) {
    case 0:
      return "EC";
    case 1:
      return "ICS";
    case 2:
      return "S3";
    default:
      return "DS3";
  }
}

/// Starts one worker thread; a refusal by the system is fatal.
template <class Slice>
void start_worker(Slice& slice, void (*body)(Slice*)) {
  try {
    slice.thread = std::thread(body, &slice);
  } catch (const std::system_error&) {
    kx_error("%s", kThreadMessage);
    kx_quit(1);
  } catch (const std::bad_alloc&) {
    kx_error("%s", kThreadMessage);
    kx_quit(1);
  }
}

/// Hands one share of work to every worker of one kind, then waits for each
/// in index order until it reports completion. The main thread never holds
/// two mutexes at once.
template <class Slice>
void hand_off(std::vector<Slice>& slices) {
  for (Slice& s : slices) {
    std::lock_guard<std::mutex> lock(s.mutex);
    s.pending = kx_pending_work;
    s.cond.notify_one();
  }
  for (Slice& s : slices) {
    std::unique_lock<std::mutex> lock(s.mutex);
    s.cond.wait(lock, [&s] { return s.pending == kx_pending_idle; });
  }
}

/// Sleeps until work or the stop request arrives; false on stop.
template <class Slice>
bool wait_for_work(Slice& s) {
  std::unique_lock<std::mutex> lock(s.mutex);
  s.cond.wait(lock, [&s] { return s.pending != kx_pending_idle; });
  return s.pending == kx_pending_work;
}

template <class Slice>
void report_done(Slice& s) {
  std::lock_guard<std::mutex> lock(s.mutex);
  s.pending = kx_pending_idle;
  s.cond.notify_one();
}

template <class Slice>
void request_stop(std::vector<Slice>& slices) {
  for (Slice& s : slices) {
    std::lock_guard<std::mutex> lock(s.mutex);
    s.pending = kx_pending_stop;
    s.cond.notify_one();
  }
}

template <class Slice>
void join_all(std::vector<Slice>& slices) {
  for (Slice& s : slices) {
    if (s.thread.joinable()) s.thread.join();
  }
}

/// A slot drawn uniformly from 0 .. size-1 without `excluded` (size >= 2).
int32_t uniform_other(int32_t size, int32_t excluded) {
  int32_t slot = kx_rand() % (size - 1);
  if (slot >= excluded) ++slot;
  return slot;
}

}  // namespace

// --- population ---------------------------------------------------------------

population::~population() {
  // Workers sleep between hand-offs; tell every one of them to end and wait
  // until it has, before its mutex, condition variable and record go.
  request_stop(compute_slices);
  request_stop(tensor_slices);
  join_all(compute_slices);
  join_all(tensor_slices);
  for (auto& member : members) {
    if (member) alignment_delete(std::move(member));
  }
  for (auto& member : spare) {
    if (member) alignment_delete(std::move(member));
  }
  for (auto& space : tensor_spaces) {
    if (space) tensor_aux_space_delete(std::move(space));
  }
  for (auto& space : compute_spaces) {
    if (space) compute_aux_space_delete(std::move(space));
  }
}

std::unique_ptr<population> population_malloc(const carrier& c, int32_t size, int32_t elite_count,
                                              int32_t generations, const graph& domain,
                                              const graph& range, int32_t threads,
                                              int32_t swapped) {
  const int32_t offspring_count = size - elite_count;
  std::unique_ptr<population> p = kx_try_alloc(kPopulationAllocMessage, [&] {
    auto q = std::make_unique<population>();
    q->members.resize(static_cast<size_t>(size) + static_cast<size_t>(offspring_count));
    q->spare.resize(static_cast<size_t>(offspring_count));
    q->tensor_spaces.resize(static_cast<size_t>(threads));
    q->compute_spaces.resize(static_cast<size_t>(threads));
    q->best_scores.assign(static_cast<size_t>(generations) + 1, 0.0f);
    return q;
  });

  for (auto& member : p->members) {
    member = alignment_calloc(domain, range);
    if (!member) kx_quit(1);  // alignment_calloc has said why
    member->swapped = swapped;
  }
  const int32_t degree = p->members[0]->perm->degree;
  // The scoring threads share one plan of what every composite has in
  // common; each record holds only what its own builds write.
  for (auto& space : p->compute_spaces) {
    space = compute_aux_space_malloc(domain, range, p->compute_spaces[0].get());
  }
  for (auto& space : p->tensor_spaces) space = tensor_aux_space_malloc(degree);

  p->size = size;
  p->elite_count = elite_count;
  p->offspring_count = offspring_count;
  p->thread_count = threads;
  if (threads <= 1) return p;

  kx_try_alloc(kPopulationAllocMessage, [&] {
    p->compute_slices = std::vector<compute_slice>(static_cast<size_t>(threads));
    p->tensor_slices = std::vector<tensor_slice>(static_cast<size_t>(threads));
  });
  for (int32_t k = 0; k < threads; ++k) {
    compute_slice& s = p->compute_slices[static_cast<size_t>(k)];
    s.index = k;
    s.population = p.get();
    s.carrier = &c;
    s.pending = kx_pending_idle;
  }
  for (int32_t k = 0; k < threads; ++k) {
    tensor_slice& s = p->tensor_slices[static_cast<size_t>(k)];
    s.index = k;
    s.population = p.get();
    s.pending = kx_pending_idle;
  }
  for (compute_slice& s : p->compute_slices) start_worker(s, slice_alignment_compute);
  for (tensor_slice& s : p->tensor_slices) start_worker(s, slice_alignment_tensor);
  return p;
}

void population_delete(std::unique_ptr<population> p) { p.reset(); }

std::unique_ptr<population> population_random(const carrier& c, int32_t size, int32_t elite_count,
                                              int32_t generations, const graph& domain,
                                              const graph& range, int32_t threads,
                                              int32_t swapped) {
  auto p = population_malloc(c, size, elite_count, generations, domain, range, threads, swapped);
  for (int32_t i = 0; i < size; ++i) alignment_randomize(*p->members[static_cast<size_t>(i)]);
  population_sort(*p, c);
  return p;
}

void population_print(const population& p) {
  const int32_t total = p.size + p.offspring_count;
  for (int32_t i = 0; i < total; ++i) {
    const alignment* a = p.members[static_cast<size_t>(i)].get();
    std::printf("EC %p %d: %d\n", static_cast<const void*>(a), i, a->conserved_edges);
  }
}

void population_save_best(const population& p, const char* path) {
  alignment_write(*p.members[0], path);
}

// --- ordering ---------------------------------------------------------------

namespace {

/// a is strictly better (scores strictly higher) than b; NaN is never better.
inline bool better(const alignment& a, const alignment& b, const carrier* c) {
  return alignment_compare(b, a, c) == 1;
}

}  // namespace

void insertion_sort(std::unique_ptr<alignment>* array, const carrier* c, int32_t lo, int32_t hi) {
  for (int32_t i = lo + 1; i < hi; ++i) {
    for (int32_t j = i; j > lo && !better(*array[j - 1], *array[j], c); --j) {
      std::swap(array[j - 1], array[j]);
    }
  }
}

void sub_quick_locally_insertion(std::unique_ptr<alignment>* array, const carrier* c, int32_t lo,
                                 int32_t hi) {
  while (hi - lo > 1) {
    const int32_t n = hi - lo;
    if (n == 2) {
      // Equal scores are exchanged too.
      if (!better(*array[lo], *array[lo + 1], c)) std::swap(array[lo], array[lo + 1]);
      return;
    }
    if (n <= 10) {
      insertion_sort(array, c, lo, hi);
      return;
    }
    const int32_t r = kx_rand();
    std::swap(array[lo], array[lo + r % n]);
    const alignment* pivot = array[lo].get();
    int32_t i = lo + 1;
    int32_t j = hi - 1;
    for (;;) {
      while (j > lo && !better(*array[j], *pivot, c)) --j;
      if (j == lo) break;  // nothing beats the pivot: it stays first
      while (i < hi && !better(*pivot, *array[i], c)) ++i;
      if (i == hi) {
        std::swap(array[lo], array[hi - 1]);
        sub_quick_locally_insertion(array, c, lo, hi - 1);
        return;
      }
      if (i >= j) break;
      std::swap(array[i], array[j]);
    }
    if (j == lo) {
      lo = lo + 1;
      continue;
    }
    std::swap(array[lo], array[j]);
    sub_quick_locally_insertion(array, c, lo, j);
    lo = j + 1;
  }
}

void quick_locally_insertion(std::unique_ptr<alignment>* array, const carrier* c, int32_t n) {
  sub_quick_locally_insertion(array, c, 0, n);
}

int32_t partition(std::unique_ptr<alignment>* array, const carrier* c, int32_t lo, int32_t hi) {
  if (hi - lo <= 2) {
    if (hi - lo >= 1) std::swap(array[lo], array[hi - 1]);
    return hi - 1;
  }
  const alignment* pivot = array[lo].get();
  int32_t i = lo + 1;
  int32_t j = hi - 1;
  for (;;) {
    while (j > lo && !better(*array[j], *pivot, c)) --j;
    if (j == lo) return lo;
    while (i < hi && !better(*pivot, *array[i], c)) ++i;
    if (i == hi) {
      std::swap(array[lo], array[hi - 1]);
      return hi - 1;
    }
    if (i >= j) {
      std::swap(array[lo], array[j]);
      return j;
    }
    std::swap(array[i], array[j]);
  }
}

void population_sort(population& p, const carrier& c) {
  if (p.thread_count <= 1) {
    compute_aux_space& space = *p.compute_spaces[0];
    for (int32_t i = 0; i < p.size; ++i) {
      alignment& a = *p.members[static_cast<size_t>(i)];
      if (a.computed == 0) alignment_compute(a, c, space);
    }
  } else {
    hand_off(p.compute_slices);
  }
  sub_quick_locally_insertion(p.members.data(), &c, 0, p.size);
}

// --- generation step -----------------------------------------------------------

int32_t roulette(const std::unique_ptr<alignment>* members, int32_t count, float sum) {
  const float total = sum + static_cast<float>(count);
  const float d = (static_cast<float>(kx_rand()) * 0x1p-31f) * total;
  float running = 0.0f;
  for (int32_t j = 0; j < count; ++j) {
    const float weight = members[j]->score + 1.0f;
    running = (j == 0) ? weight : running + weight;
    if (running > d) return j;
  }
  return count - 1;
}

// Parent choice. Normally the first parent is one roulette draw and the
// second is redrawn by roulette until it differs from the first, so a run
// with one thread and a known seed repeats exactly. That redraw cannot end
// when no other slot is drawable, so:
//  - a population of one member pairs it with itself (the child is a copy);
//  - when the total weight sum + size is not finite (a NaN or infinite
//    score), every roulette draw falls through to the last slot, so both
//    parents are drawn uniformly instead: the first from all slots, the
//    second from the other size-1 slots;
//  - otherwise the second parent gets at most kSecondParentDraws roulette
//    draws and is then drawn uniformly from the slots other than the
//    first's (weights that leave only the first parent's slot drawable).
void select_parents(const std::unique_ptr<alignment>* members, int32_t size, float sum,
                    int32_t* first, int32_t* second) {
  const float total = sum + static_cast<float>(size);
  if (!std::isfinite(total)) {
    *first = kx_rand() % size;
    *second = size > 1 ? uniform_other(size, *first) : *first;
    return;
  }
  *first = roulette(members, size, sum);
  if (size <= 1) {
    *second = *first;
    return;
  }
  for (int k = 0; k < kSecondParentDraws; ++k) {
    const int32_t slot = roulette(members, size, sum);
    if (slot != *first) {
      *second = slot;
      return;
    }
  }
  *second = uniform_other(size, *first);
}

void population_step_roulette(population& p, const carrier& c, int32_t generation) {
  (void)generation;
  std::unique_ptr<alignment>* const m = p.members.data();
  const int32_t size = p.size;
  float sum = 0.0f;
  for (int32_t j = 0; j < size; ++j) sum += m[j]->score;

  if (p.thread_count <= 1) {
    tensor_aux_space& space = *p.tensor_spaces[0];
    for (int32_t k = 0; k < p.offspring_count; ++k) {
      int32_t first = 0;
      int32_t second = 0;
      select_parents(m, size, sum, &first, &second);
      alignment& child = *m[size + k];
      alignment_tensor(child, *m[first], *m[second], space);
      child.computed = 0;
    }
  } else {
    for (tensor_slice& s : p.tensor_slices) {
      std::lock_guard<std::mutex> lock(s.mutex);
      s.score_sum = sum;
    }
    hand_off(p.tensor_slices);
  }

  // The children take the non-elite slots; the members they replace move to
  // the offspring area, where the next generation breeds into them.
  const int32_t n = p.offspring_count;
  const int32_t elite = p.elite_count;
  for (int32_t k = 0; k < n; ++k) p.spare[static_cast<size_t>(k)] = std::move(m[size + k]);
  for (int32_t k = 0; k < n; ++k) m[size + k] = std::move(m[elite + k]);
  for (int32_t k = 0; k < n; ++k) m[elite + k] = std::move(p.spare[static_cast<size_t>(k)]);

  population_sort(p, c);
}

// --- worker bodies ---------------------------------------------------------------

void slice_alignment_compute(compute_slice* slice) {
  population& p = *slice->population;
  const carrier& c = *slice->carrier;
  const int64_t index = slice->index;
  const int64_t stride = p.thread_count;
  const int64_t size = p.size;
  std::unique_ptr<alignment>* const members = p.members.data();
  compute_aux_space& space = *p.compute_spaces[static_cast<size_t>(index)];
  while (wait_for_work(*slice)) {
    for (int64_t slot = index; slot < size; slot += stride) {
      alignment& a = *members[slot];
      if (a.computed == 0) alignment_compute(a, c, space);
    }
    report_done(*slice);
  }
}

void slice_alignment_tensor(tensor_slice* slice) {
  kx_srand(static_cast<uint32_t>(slice->index) ^ static_cast<uint32_t>(std::time(nullptr)));
  population& p = *slice->population;
  const int64_t index = slice->index;
  const int64_t stride = p.thread_count;
  const int32_t size = p.size;
  const int64_t end = static_cast<int64_t>(size) + p.offspring_count;
  std::unique_ptr<alignment>* const members = p.members.data();
  tensor_aux_space& space = *p.tensor_spaces[static_cast<size_t>(index)];
  while (wait_for_work(*slice)) {
    float sum = 0.0f;
    {
      std::lock_guard<std::mutex> lock(slice->mutex);
      sum = slice->score_sum;
    }
    for (int64_t k = size + index; k < end; k += stride) {
      int32_t first = 0;
      int32_t second = 0;
      select_parents(members, size, sum, &first, &second);
      alignment& child = *members[k];
      alignment_tensor(child, *members[first], *members[second], space);
      child.computed = 0;
    }
    report_done(*slice);
  }
}

// --- initial population from files ---------------------------------------------

std::unique_ptr<population> population_read(const carrier& c, int32_t size, int32_t elite_count,
                                            int32_t generations, const graph& domain,
                                            const graph& range, const char* path,
                                            int32_t threads, int32_t swapped) {
  std::FILE* file = std::fopen(path, "r");
  if (file == nullptr) {
    kx_error("Error reading population file: %s", path);
    kx_quit(1);
  }
  kx_file guard(file);  // closes the stream on a fatal error too
  std::printf("Reading alignments from: %s\n", path);
  auto p = population_malloc(c, size, elite_count, generations, domain, range, threads, swapped);

  std::string line;
  std::string entry;
  const std::string directory = kx_try_alloc(kPathAllocMessage, [&] {
    std::string copy(path);
    return std::string(dirname(copy.data()));
  });
  for (int32_t i = 0; i < size; ++i) {
    if (!kx_read_line(file, line)) {
      // A stream that fails (a directory, an I/O error) is no short list.
      if (std::ferror(file)) {
        kx_error("Error reading population file: %s", path);
        kx_quit(1);
      }
      for (int32_t k = i; k < size; ++k) alignment_randomize(*p->members[static_cast<size_t>(k)]);
      break;
    }
    const char* name = trimwhitespace(line.data());
    kx_try_alloc(kPathAllocMessage, [&] { format_into(entry, "%s/%s", directory.c_str(), name); });
    alignment_read(*p->members[static_cast<size_t>(i)], entry.c_str(), swapped);
  }
  population_sort(*p, c);
  guard.reset();
  return p;
}

// --- run statistics ---------------------------------------------------------------

void population_save_best_stats(int32_t generation, const population& p, const char* path,
                                const char* mode) {
  char label[16];
  if (generation == -1) {
    std::snprintf(label, sizeof label, "final");
  } else {
    std::snprintf(label, sizeof label, "%d", generation);
  }
  const alignment& a = *p.members[0];
  const float conserved = static_cast<float>(a.conserved_edges);
  const float ec = conserved / static_cast<float>(a.domain->edge_count);
  const float ics = conserved / static_cast<float>(a.induced_edges);
  const float s3 = conserved / static_cast<float>(a.composite_edges);
  const float ds3 = a.conserved_time / (a.nonconserved_time + a.conserved_time);
  const float node_correctness = alignment_node_correctness(a);

  std::printf(kStatsFormat, label, static_cast<double>(a.score), static_cast<double>(a.node_score),
              static_cast<double>(ec), static_cast<double>(ics), static_cast<double>(s3),
              static_cast<double>(ds3), static_cast<double>(node_correctness), p.elapsed_time);
  std::FILE* file = std::fopen(path, mode);
  if (file == nullptr) {
    std::printf("population_save_best_stats: Couldn't open file: %s\n", path);
    kx_quit(1);
  }
  std::fprintf(file, kStatsFormat, label, static_cast<double>(a.score),
               static_cast<double>(a.node_score), static_cast<double>(ec),
               static_cast<double>(ics), static_cast<double>(s3), static_cast<double>(ds3),
               static_cast<double>(node_correctness), p.elapsed_time);
  // A statistics file that could not be written in full is never reported
  // as saved.
  const bool failed = std::ferror(file) != 0;
  if (std::fclose(file) != 0 || failed) {
    std::printf("population_save_best_stats: Couldn't write file: %s\n", path);
    kx_quit(1);
  }
}

// --- run driver -------------------------------------------------------------------

namespace {

/// Writes a final message as it stands (it holds user text, so it is never
/// used as a format) and appends it to the run summary.
void final_message(std::string& message, const char* format, const std::string& path) {
  kx_try_alloc(kPathAllocMessage, [&] {
    format_into(message, format, path.c_str());
    kx_finalstr += message;
  });
  std::fputs(message.c_str(), stdout);
}

/// One self-updating line on standard error while the generations run, for
/// long runs watched at a terminal: generation, best score, elapsed time and
/// an estimate of the time left. It exists only when standard error is a
/// terminal, so redirected runs print exactly what they always print.
class progress_line {
 public:
  explicit progress_line(int32_t generations)
      : enabled_(isatty(STDERR_FILENO) == 1),
        generations_(generations),
        start_(std::chrono::steady_clock::now()),
        last_(start_) {}

  /// Redraws the line after generation i, at most a few times a second.
  void update(int32_t i, float best) {
    if (!enabled_) return;
    const auto now = std::chrono::steady_clock::now();
    if (now - last_ < std::chrono::milliseconds(200) && i < generations_) return;
    last_ = now;
    const double elapsed = std::chrono::duration<double>(now - start_).count();
    // The stopping rule may end the run sooner, so the estimate is a bound.
    const double left = elapsed / i * (generations_ - i);
    std::fprintf(stderr, "\r\033[Kgeneration %d/%d  best %f  elapsed %.0f s  at most %.0f s left", i,
                 generations_, static_cast<double>(best), elapsed, left);
    shown_ = true;
  }

  /// Removes the line, before anything else is written to the terminal.
  void clear() {
    if (!shown_) return;
    std::fputs("\r\033[K", stderr);
    shown_ = false;
  }

 private:
  bool enabled_;
  bool shown_ = false;
  int32_t generations_;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point last_;
};

/// Replaces the node score matrix (rows: first network, columns: second) by
/// its transpose, so that it stays indexed domain vertex x range vertex.
void transpose_node_scores(carrier& c, const graph& first, const graph& second) {
  const size_t rows = static_cast<size_t>(first.vertex_count);
  const size_t cols = static_cast<size_t>(second.vertex_count);
  std::vector<float> transposed = kx_try_alloc("Error allocating matrix. Not enough memory?",
                                               [&] { return std::vector<float>(cols * rows, 0.0f); });
  for (size_t i = 0; i < rows; ++i) {
    for (size_t j = 0; j < cols; ++j) transposed[j * rows + i] = c.node_scores[i * cols + j];
  }
  c.node_scores = std::move(transposed);
}

}  // namespace

bool run_converged(const std::vector<float>& best_scores, int32_t i) {
  if (i <= 500) return false;
  const float gain =
      best_scores[static_cast<size_t>(i)] - best_scores[static_cast<size_t>(i - 500)];
  return gain < 0.0001f;  // false for a NaN gain
}

void run_simulation(const char* source_graph_file, const char* target_graph_file,
                    const char* initial_population_file, const char* output_file_prefix,
                    int32_t measure, int32_t population_size, int32_t elite_count,
                    int32_t number_of_generations, int32_t output_frequency, float alpha,
                    const char* node_matrix_comparison_file, int32_t number_of_threads) {
  kx_srand(static_cast<unsigned>(std::time(nullptr)));
  const std::time_t start = std::time(nullptr);

  std::unique_ptr<graph> first = graph_read(source_graph_file);
  std::unique_ptr<graph> second = graph_read(target_graph_file);
  // A run that cannot fit is refused now rather than killed part-way.
  kx_check_memory(kx_run_memory(*first, *second, population_size, elite_count,
                                number_of_generations, number_of_threads,
                                node_matrix_comparison_file != nullptr));
  std::unique_ptr<carrier> c =
      carrier_create(*first, *second, measure, alpha, node_matrix_comparison_file);

  std::unique_ptr<graph> domain;
  std::unique_ptr<graph> range;
  int32_t swapped = 0;
  if (first->vertex_count > second->vertex_count) {
    if (c->node_data == 1) transpose_node_scores(*c, *first, *second);
    domain = std::move(second);
    range = std::move(first);
    swapped = 1;
  } else {
    domain = std::move(first);
    range = std::move(second);
  }

  std::unique_ptr<population> p;
  if (initial_population_file != nullptr) {
    p = population_read(*c, population_size, elite_count, number_of_generations, *domain, *range,
                        initial_population_file, number_of_threads, swapped);
  } else {
    p = population_malloc(*c, population_size, elite_count, number_of_generations, *domain,
                          *range, number_of_threads, swapped);
    for (int32_t i = 0; i < population_size; ++i) {
      alignment_randomize(*p->members[static_cast<size_t>(i)]);
    }
    population_sort(*p, *c);
  }
  const char* const name = measure_name(c->measure);
  const auto elapsed = [start] { return static_cast<double>(std::time(nullptr) - start); };

  // Paths are composed into strings sized once here and reused.
  std::string path;
  std::string stats_path;
  std::string message;
  kx_try_alloc(kPathAllocMessage, [&] {
    format_into(stats_path, "%s_stats.txt", output_file_prefix);
    format_into(path, "%s_%s_%d_%d_%d.txt", output_file_prefix, name, population_size,
                number_of_generations, number_of_generations);
    path.reserve(path.size() + 16);
  });
  const auto periodic_path = [&](int32_t generation) {
    format_into(path, "%s_%s_%d_%d_%d.txt", output_file_prefix, name, population_size,
                number_of_generations, generation);
    return path.c_str();
  };

  int32_t interval = 0;
  if (output_frequency != 0) {
    interval = number_of_generations / output_frequency;
    p->best_scores[0] = p->members[0]->score;
    p->elapsed_time = elapsed();
    alignment_write(*p->members[0], periodic_path(0));
    population_save_best_stats(0, *p, stats_path.c_str(), "w");
  }

  int32_t i = 0;
  progress_line progress(number_of_generations);
  if (number_of_generations > 0) {
    for (i = 1;; ++i) {
      population_step_roulette(*p, *c, i);
      p->best_scores[static_cast<size_t>(i)] = p->members[0]->score;
      // The interval is 0 only for a frequency above the number of
      // generations, which the command line refuses; never divide by it.
      if (output_frequency != 0 && interval > 0 && i % interval == 0) {
        progress.clear();
        p->elapsed_time = elapsed();
        alignment_write(*p->members[0], periodic_path(i));
        population_save_best_stats(i, *p, stats_path.c_str(), "a");
      }
      progress.update(i, p->members[0]->score);
      if (i >= number_of_generations) break;
      if (run_converged(p->best_scores, i)) break;
    }
  }
  progress.clear();

  kx_try_alloc(kPathAllocMessage, [] { kx_finalstr = "KORVEX has finished running.\n"; });
  p->elapsed_time = elapsed();
  kx_try_alloc(kPathAllocMessage,
               [&] { format_into(path, "%s_final_stats.txt", output_file_prefix); });
  population_save_best_stats(i, *p, path.c_str(), "w");
  final_message(message, "Final alignment statistics saved to %s\n", path);

  kx_try_alloc(kPathAllocMessage,
               [&] { format_into(path, "%s_final_alignment.txt", output_file_prefix); });
  alignment_write(*p->members[0], path.c_str());
  final_message(message, "Final alignment saved to %s\n", path);

  kx_try_alloc(kPathAllocMessage,
               [&] { format_into(path, "%s_final_visualize.sif", output_file_prefix); });
  if (alignment_common_subgraph_write(*p->members[0], path.c_str(), *p->compute_spaces[0]) != 0) {
    // The writer reports a failed write only through its result.
    std::printf("alignment_common_subgraph_write: Couldn't write file: %s\n", path.c_str());
    kx_quit(1);
  }
  final_message(message, "Common conserved subgraph saved to %s\n", path);

  carrier_delete(std::move(c));
  graph_delete(std::move(domain));
  graph_delete(std::move(range));
  population_delete(std::move(p));
}
