// The worker team: starting, handing out rounds, ending.
#include "base/parallel.h"

#include <new>

namespace kx {

worker_team::worker_team(int32_t threads, void (*on_start)(int32_t hand)) {
  const int32_t workers = std::max(threads, 1) - 1;
  try {
    threads_.reserve(static_cast<size_t>(workers));
    for (int32_t hand = 1; hand <= workers; ++hand) {
      threads_.emplace_back(&worker_team::work, this, hand, on_start);
    }
  } catch (const std::system_error&) {
    // The team goes on with the workers it has.
  } catch (const std::bad_alloc&) {
  }
}

double worker_team_bytes(int32_t threads) {
  // What std::thread keeps of the call it runs: the callable and its
  // arguments (a member function, the team, the hand, the start hook)
  // behind a virtual call.
  constexpr uint64_t kCallState = sizeof(void*) + sizeof(&worker_team::hands) + sizeof(void*) +
                                  sizeof(int64_t) + sizeof(void (*)(int32_t));
  const auto workers = static_cast<double>(std::max(threads, 1) - 1);
  return sizeof(worker_team) + workers * (sizeof(std::thread) + kCallState);
}

worker_team::~worker_team() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  for (std::thread& t : threads_) {
    if (t.joinable()) t.join();
  }
}

void worker_team::take_jobs(int32_t count, team_job job, int32_t hand) {
  for (;;) {
    const int32_t k = next_.fetch_add(1, std::memory_order_relaxed);
    if (k >= count) return;
    job(k, hand);
  }
}

void worker_team::work(int32_t hand, void (*on_start)(int32_t)) {
  if (on_start != nullptr) on_start(hand);
  int64_t seen = 0;
  for (;;) {
    team_job job;
    int32_t count = 0;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [&] { return stop_ || round_ != seen; });
      if (stop_) return;
      seen = round_;
      job = job_;
      count = count_;
    }
    take_jobs(count, job, hand);
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      if (--busy_ == 0) done_.notify_one();
    }
  }
}

void worker_team::run_job(int32_t count, team_job job) {
  if (count <= 0) return;
  if (threads_.empty()) {
    next_.store(0, std::memory_order_relaxed);
    take_jobs(count, job, 0);
    return;
  }
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    job_ = job;
    count_ = count;
    next_.store(0, std::memory_order_relaxed);
    busy_ = static_cast<int32_t>(threads_.size());
    ++round_;
  }
  wake_.notify_all();
  const auto wait_for_workers = [this] {
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [&] { return busy_ == 0; });
  };
  try {
    take_jobs(count, job, 0);
  } catch (...) {
    // The workers use the job and what it refers to until their share is
    // done: nothing of it may be unwound before.
    wait_for_workers();
    throw;
  }
  wait_for_workers();
}

}  // namespace kx
