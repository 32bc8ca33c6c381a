// Splitting a loop over 0 .. n-1 into blocks run on std::threads.
#pragma once

#include <algorithm>
#include <cstdint>
#include <system_error>
#include <thread>
#include <vector>

#include "base/errors.h"
#include "base/files.h"
#include "base/random.h"
#include "base/text.h"

namespace kx {

/// Runs body(first, last, worker) over 0 .. n-1 split into min(threads, n)
/// blocks: block 0 here, each other one on a std::thread of its own, all
/// joined before it returns. A thread that cannot be started has its block
/// run here instead, so the work is always done. The bodies must not
/// allocate (scratch is handed out beforehand, where an allocation failure
/// can be reported) nor throw.
template <class F>
void parallel_blocks(int32_t threads, int64_t n, F&& body) {
  const int64_t t = std::max<int64_t>(1, std::min<int64_t>(threads, n));
  if (t <= 1) {
    body(int64_t{0}, n, 0);
    return;
  }
  std::vector<std::thread> workers =
      kx_try_alloc("Error allocating worker threads. Not enough memory?", [&] {
        std::vector<std::thread> w;
        w.reserve(static_cast<size_t>(t - 1));
        return w;
      });
  for (int64_t k = 1; k < t; ++k) {
    const int64_t first = n * k / t;
    const int64_t last = n * (k + 1) / t;
    try {
      workers.emplace_back([&body, first, last, k] { body(first, last, static_cast<int32_t>(k)); });
    } catch (const std::system_error&) {
      body(first, last, static_cast<int32_t>(k));
    }
  }
  body(int64_t{0}, n / t, 0);
  for (std::thread& w : workers) w.join();
}

}  // namespace kx
