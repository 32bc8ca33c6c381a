// The worker threads and their hand-off protocol.
#include "search/workers.h"

#include <algorithm>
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

/// One round as a hand sees it, copied under the crew's mutex.
struct round_of_work {
  crew_job job = crew_job::score;
  int32_t first = 0;
  int32_t count = 0;
  int32_t generation = 0;
  const carrier* context = nullptr;
};

/// Item k of a round, done with the scratch of `hand`.
void do_item(population& p, const round_of_work& w, int32_t k, int32_t hand) {
  std::unique_ptr<alignment>* const members = p.members.data();
  compute_aux_space& scoring = *p.compute_spaces[static_cast<size_t>(hand)];
  switch (w.job) {
    case crew_job::score: {
      alignment& a = *members[k];
      if (a.computed == 0) alignment_compute(a, *w.context, scoring);
      break;
    }
    case crew_job::shuffle_score: {
      const int32_t slot = w.first + k;
      alignment& a = *members[slot];
      stream s = stream_for(p.seed, kx_stream_shuffle, static_cast<uint64_t>(slot));
      alignment_randomize(a, draw_source{&s});
      alignment_compute(a, *w.context, scoring);
      break;
    }
    case crew_job::breed_score: {
      alignment& child = *members[p.size + k];
      tensor_aux_space& breeding = *p.tensor_spaces[static_cast<size_t>(hand)];
      if (p.seeded) {
        stream s = stream_for(p.seed, static_cast<uint64_t>(static_cast<int64_t>(w.generation)),
                              static_cast<uint64_t>(k));
        breed_child(p.wheel, members, child, breeding, draw_source{&s});
      } else {
        breed_child(p.wheel, members, child, breeding, draw_source{});
      }
      alignment_compute(child, *w.context, scoring);
      break;
    }
  }
}

/// Takes items from the shared counter until none is left.
void take_items(population& p, const round_of_work& w, int32_t hand) {
  for (;;) {
    const int32_t k = p.crew.next.fetch_add(1, std::memory_order_relaxed);
    if (k >= w.count) return;
    do_item(p, w, k, hand);
  }
}

/// Body of worker `hand` (1 .. thread_count-1): one round per wake-up until
/// told to end.
void crew_worker(population* owner, int32_t hand) {
  // Unseeded runs have always reseeded the shared generator as each
  // breeding worker starts; seeded runs never draw from it.
  kx_srand(static_cast<uint32_t>(hand) ^ static_cast<uint32_t>(std::time(nullptr)));
  population& p = *owner;
  work_crew& crew = p.crew;
  int64_t seen = 0;
  for (;;) {
    round_of_work w;
    {
      std::unique_lock<std::mutex> lock(crew.mutex);
      crew.wake.wait(lock, [&] { return crew.stop || crew.round != seen; });
      if (crew.stop) return;
      seen = crew.round;
      w = round_of_work{crew.job, crew.first, crew.count, crew.generation, crew.carrier};
    }
    take_items(p, w, hand);
    {
      const std::lock_guard<std::mutex> lock(crew.mutex);
      if (--crew.busy == 0) crew.done.notify_one();
    }
  }
}

/// One round: publishes it, wakes the workers, takes items on the calling
/// thread too, then waits until every worker has finished the round (so
/// that everything they wrote is visible here).
void hand_off(population& p, const round_of_work& w) {
  work_crew& crew = p.crew;
  if (crew.threads.empty()) {
    crew.next.store(0, std::memory_order_relaxed);
    take_items(p, w, 0);
    return;
  }
  {
    const std::lock_guard<std::mutex> lock(crew.mutex);
    crew.job = w.job;
    crew.first = w.first;
    crew.count = w.count;
    crew.generation = w.generation;
    crew.carrier = w.context;
    crew.next.store(0, std::memory_order_relaxed);
    crew.busy = static_cast<int32_t>(crew.threads.size());
    ++crew.round;
  }
  crew.wake.notify_all();
  take_items(p, w, 0);
  std::unique_lock<std::mutex> lock(crew.mutex);
  crew.done.wait(lock, [&] { return crew.busy == 0; });
}

}  // namespace

int32_t workers_useful_threads(int32_t threads, int32_t size, int32_t offspring_count) {
  const int32_t most = std::max<int32_t>(1, std::max(size, offspring_count));
  return std::max<int32_t>(1, std::min(threads, most));
}

void workers_start(population& p, const carrier& c) {
  (void)c;
  const int32_t workers = p.thread_count - 1;
  if (workers <= 0) return;
  kx_try_alloc(kPopulationAllocMessage,
               [&] { p.crew.threads.reserve(static_cast<size_t>(workers)); });
  for (int32_t hand = 1; hand <= workers; ++hand) {
    try {
      p.crew.threads.emplace_back(crew_worker, &p, hand);
    } catch (const std::system_error&) {
      kx_error("%s", kThreadMessage);
      kx_quit(1);
    } catch (const std::bad_alloc&) {
      kx_error("%s", kThreadMessage);
      kx_quit(1);
    }
  }
}

void workers_stop(population& p) {
  work_crew& crew = p.crew;
  {
    const std::lock_guard<std::mutex> lock(crew.mutex);
    crew.stop = true;
  }
  crew.wake.notify_all();
  for (std::thread& t : crew.threads) {
    if (t.joinable()) t.join();
  }
}

void workers_score(population& p, const carrier& c) {
  bool any = false;
  for (int32_t i = 0; i < p.size && !any; ++i)
    any = p.members[static_cast<size_t>(i)]->computed == 0;
  if (!any) return;
  hand_off(p, round_of_work{crew_job::score, 0, p.size, 0, &c});
}

void workers_shuffle(population& p, const carrier& c, int32_t first) {
  if (first >= p.size) return;
  hand_off(p, round_of_work{crew_job::shuffle_score, first, p.size - first, 0, &c});
}

void workers_breed(population& p, const carrier& c, int32_t generation) {
  if (p.offspring_count <= 0) return;
  hand_off(p, round_of_work{crew_job::breed_score, 0, p.offspring_count, generation, &c});
}

}  // namespace kx
