// The worker team of a population.
#include "search/workers.h"

#include <algorithm>
#include <ctime>

#include "base/errors.h"
#include "base/random.h"

namespace kx {

namespace {

constexpr const char* kPopulationAllocMessage =
    "Error allocating alignment population. Not enough memory?";
constexpr const char* kThreadMessage = "Error creating main thread. Too many threads?";

// Unseeded runs have always reseeded the shared generator as each worker
// starts; seeded runs never draw from it.
void reseed_on_start(int32_t hand) {
  kx_srand(static_cast<uint32_t>(hand) ^ static_cast<uint32_t>(std::time(nullptr)));
}

}  // namespace

int32_t workers_useful_threads(int32_t threads, int32_t size, int32_t offspring_count) {
  const int32_t most = std::max<int32_t>(1, std::max(size, offspring_count));
  return std::max<int32_t>(1, std::min(threads, most));
}

std::unique_ptr<worker_team> workers_start(int32_t threads) {
  threads = std::max(threads, 1);
  std::unique_ptr<worker_team> team = kx_try_alloc(kPopulationAllocMessage, [&] {
    return std::make_unique<worker_team>(threads, threads > 1 ? reseed_on_start : nullptr);
  });
  if (team->hands() < threads) {
    kx_error("%s", kThreadMessage);
    kx_quit(1);
  }
  return team;
}

}  // namespace kx
