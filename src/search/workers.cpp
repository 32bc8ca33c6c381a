// The worker threads and their hand-off protocol.
#include "search/workers.h"

#include <ctime>
#include <system_error>

#include "base/errors.h"
#include "base/random.h"
#include "scoring/scoring.h"
#include "search/generation.h"

namespace kx {

namespace {

constexpr const char* kPopulationAllocMessage =
    "Error allocating alignment population. Not enough memory?";
constexpr const char* kThreadMessage = "Error creating main thread. Too many threads?";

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

}  // namespace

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
      breed_child(members, size, sum, *members[k], space);
    }
    report_done(*slice);
  }
}

void workers_start(population& p, const carrier& c) {
  const int32_t threads = p.thread_count;
  kx_try_alloc(kPopulationAllocMessage, [&] {
    p.compute_slices = std::vector<compute_slice>(static_cast<size_t>(threads));
    p.tensor_slices = std::vector<tensor_slice>(static_cast<size_t>(threads));
  });
  for (int32_t k = 0; k < threads; ++k) {
    compute_slice& s = p.compute_slices[static_cast<size_t>(k)];
    s.index = k;
    s.population = &p;
    s.carrier = &c;
    s.pending = kx_pending_idle;
  }
  for (int32_t k = 0; k < threads; ++k) {
    tensor_slice& s = p.tensor_slices[static_cast<size_t>(k)];
    s.index = k;
    s.population = &p;
    s.pending = kx_pending_idle;
  }
  for (compute_slice& s : p.compute_slices) start_worker(s, slice_alignment_compute);
  for (tensor_slice& s : p.tensor_slices) start_worker(s, slice_alignment_tensor);
}

void workers_stop(population& p) {
  request_stop(p.compute_slices);
  request_stop(p.tensor_slices);
  join_all(p.compute_slices);
  join_all(p.tensor_slices);
}

void workers_score(population& p) { hand_off(p.compute_slices); }

void workers_breed(population& p, float score_sum) {
  for (tensor_slice& s : p.tensor_slices) {
    std::lock_guard<std::mutex> lock(s.mutex);
    s.score_sum = score_sum;
  }
  hand_off(p.tensor_slices);
}

}  // namespace kx
