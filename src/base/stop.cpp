// The stop request.
#include "base/stop.h"

#include <atomic>

namespace kx {

namespace {

/// Written by a signal handler, read by any thread of the run: a lock-free
/// atomic is both signal-safe and free of data races.
std::atomic<int> requested_signal{0};
static_assert(std::atomic<int>::is_always_lock_free);

}  // namespace

int stop_signal() { return requested_signal.load(std::memory_order_relaxed); }

bool stop_request(int signal_number) {
  int none = 0;
  return requested_signal.compare_exchange_strong(none, signal_number, std::memory_order_relaxed);
}

void stop_clear() { requested_signal.store(0, std::memory_order_relaxed); }

}  // namespace kx
