// The one fork-join mechanism of the program: a team of persistent worker
// threads to which the calling thread hands rounds of jobs. Every hand (the
// calling thread included) takes the next job of a round from one shared
// counter until none is left, so a round costs one wake-up and one wait,
// whatever share each thread ends up doing, and allocates nothing.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

#include "base/errors.h"

namespace kx {

/// A job of a round, held by reference: job(item, hand) for one item, `hand`
/// being the index of the thread that runs it (0 the calling thread, 1 ..
/// hands-1 the workers), so that a job can use per-hand scratch. Only a
/// pointer to the callable is kept, so that handing out a round allocates
/// nothing; the callable must outlive the round.
class team_job {
 public:
  team_job() = default;
  template <class F>
  requires(!std::is_same_v<std::remove_cvref_t<F>, team_job>) explicit team_job(F& f)
      : object_(const_cast<void*>(static_cast<const void*>(&f))), call_(&invoke<F>) {}
  void operator()(int32_t item, int32_t hand) const { call_(object_, item, hand); }

 private:
  template <class F>
  static void invoke(void* object, int32_t item, int32_t hand) {
    (*static_cast<F*>(object))(item, hand);
  }
  void* object_ = nullptr;
  void (*call_)(void*, int32_t, int32_t) = nullptr;
};

/// A team of hands: the calling thread and the workers, each asleep until
/// the calling thread hands out a round, and told to end and joined when the
/// team goes. The team knows nothing of what its jobs do.
class worker_team {
 public:
  /// A team of `threads` hands (at least 1): starts threads - 1 workers, each
  /// of which first calls `on_start(hand)` when it is given. A worker the
  /// system refuses is left out, so that hands() may be smaller than asked.
  explicit worker_team(int32_t threads, void (*on_start)(int32_t hand) = nullptr);
  /// Tells every worker to end and joins it.
  ~worker_team();
  worker_team(const worker_team&) = delete;
  worker_team& operator=(const worker_team&) = delete;

  /// The number of hands, the calling thread included.
  int32_t hands() const { return static_cast<int32_t>(threads_.size()) + 1; }

  /// Runs job(item, hand) once for every item 0 .. count-1 on the hands of
  /// the team and returns when every job has finished; what the jobs wrote
  /// is then visible to the caller. Allocates nothing. Jobs must not hand a
  /// round to the same team, and a job on a worker must not throw; a job on
  /// the calling thread may (a front end's quit handler throws from a fatal
  /// error): the workers then finish the round, and the exception goes on
  /// once nothing of the round is running.
  template <class F>
  void run(int32_t count, F&& job) {
    run_job(count, team_job(job));
  }

 private:
  void run_job(int32_t count, team_job job);
  void take_jobs(int32_t count, team_job job, int32_t hand);
  void work(int32_t hand, void (*on_start)(int32_t));

  std::vector<std::thread> threads_;  ///< thread k is hand k + 1
  std::mutex mutex_;                  ///< guards everything below but `next_`
  std::condition_variable wake_;      ///< a new round, or the stop request
  std::condition_variable done_;      ///< the last busy worker has finished its round
  int64_t round_ = 0;                 ///< counts rounds
  bool stop_ = false;                 ///< the team is going away: workers return
  int32_t busy_ = 0;                  ///< workers not yet finished with the round
  team_job job_;
  int32_t count_ = 0;
  std::atomic<int32_t> next_{0};  ///< the next item to take
};

/// The heap bytes a worker_team of `threads` hands allocates: the record,
/// its thread handles and each started thread's call state (the threads'
/// stacks are mapped by the system, not allocated).
double worker_team_bytes(int32_t threads);

/// The first item of block b when 0 .. n-1 is split into `blocks` blocks
/// of nearly equal length, in order (block b ends where block b + 1 starts).
inline int64_t block_first(int64_t n, int32_t blocks, int32_t b) { return n * b / blocks; }

/// The number of blocks parallel_blocks splits 0 .. n-1 into on `team`:
/// min(team.hands(), n), at least 1.
inline int32_t block_count(const worker_team& team, int64_t n) {
  return static_cast<int32_t>(std::max<int64_t>(1, std::min<int64_t>(team.hands(), n)));
}

/// Runs body(first, last, block) over 0 .. n-1 split into block_count(team,
/// n) blocks, one job of a round each, on the hands of `team`. Each block is
/// one job, so scratch indexed by the block (sized beforehand, where an
/// allocation failure can be reported) is used by one hand at a time; the
/// blocks depend on the team's size, so a result must not depend on where
/// they are cut. The bodies must not allocate nor throw.
template <class F>
void parallel_blocks(worker_team& team, int64_t n, F&& body) {
  const int32_t blocks = block_count(team, n);
  team.run(blocks, [&](int32_t b, int32_t) {
    body(block_first(n, blocks, b), block_first(n, blocks, b + 1), b);
  });
}

}  // namespace kx
