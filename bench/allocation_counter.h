// Counts every heap allocation of a benchmark program, so that a benchmark
// can show that a hot path (scoring, crossover, a generation, a polish move)
// allocates nothing. Include it in exactly one file of each program: it
// replaces the global allocation functions.
#pragma once

#include <atomic>
#include <cstdlib>
#include <new>

/// Heap allocations made so far by the program.
inline std::atomic<long> allocations{0};

// All out of line, so that the compiler does not see malloc'ed memory reach
// free through an inlined operator and warn about a mismatch.
[[gnu::noinline]] void* operator new(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
[[gnu::noinline]] void* operator new[](std::size_t size) { return operator new(size); }
[[gnu::noinline]] void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(size == 0 ? 1 : size);
}
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete[](void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
