// The process-wide generator behind one lock.
#include "base/random.h"

#include <cstdlib>
#include <mutex>

namespace kx {

namespace {

// One lock for the one generator of the process: std::rand keeps hidden
// state, so every draw and every reseed goes through here.
std::mutex& rand_mutex() {
  static std::mutex m;
  return m;
}

}  // namespace

int kx_rand() {
  const std::lock_guard<std::mutex> lock(rand_mutex());
  return std::rand();
}

void kx_srand(unsigned int seed) {
  const std::lock_guard<std::mutex> lock(rand_mutex());
  std::srand(seed);
}

}  // namespace kx
