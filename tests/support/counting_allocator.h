// Counts the bytes of every heap allocation made through operator new,
// live and at the peak, so that a test can compare what a record says it
// allocates with what its constructor really asks for. Include it in
// exactly one file of a test binary: it replaces the global allocation
// functions of that binary (the calloc'ed zeroed arrays are not counted).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace counting {

inline std::atomic<int64_t> live{0};
inline std::atomic<int64_t> peak{0};

/// Every block carries its size in front of it, so that delete knows it.
constexpr std::size_t kHeader = 16;

inline void* take(std::size_t size) {
  void* block = std::malloc(size + kHeader);
  if (block == nullptr) return nullptr;
  *static_cast<std::size_t*>(block) = size;
  const int64_t now = live.fetch_add(static_cast<int64_t>(size)) + static_cast<int64_t>(size);
  int64_t seen = peak.load();
  while (now > seen && !peak.compare_exchange_weak(seen, now)) {
  }
  return static_cast<char*>(block) + kHeader;
}

inline void give(void* p) {
  if (p == nullptr) return;
  void* block = static_cast<char*>(p) - kHeader;
  live.fetch_sub(static_cast<int64_t>(*static_cast<std::size_t*>(block)));
  std::free(block);
}

/// The live bytes now, and the peak since the last reset_peak().
inline int64_t live_bytes() { return live.load(); }
inline int64_t peak_bytes() { return peak.load(); }
inline void reset_peak() { peak.store(live.load()); }

}  // namespace counting

// All out of line, so that the compiler does not see malloc'ed memory reach
// free through an inlined operator and warn about a mismatch.
[[gnu::noinline]] void* operator new(std::size_t size) {
  if (void* p = counting::take(size)) return p;
  throw std::bad_alloc();
}
[[gnu::noinline]] void* operator new[](std::size_t size) { return operator new(size); }
[[gnu::noinline]] void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return counting::take(size);
}
[[gnu::noinline]] void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return counting::take(size);
}
[[gnu::noinline]] void operator delete(void* p) noexcept { counting::give(p); }
[[gnu::noinline]] void operator delete[](void* p) noexcept { counting::give(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { counting::give(p); }
[[gnu::noinline]] void operator delete[](void* p, std::size_t) noexcept { counting::give(p); }
[[gnu::noinline]] void operator delete(void* p, const std::nothrow_t&) noexcept {
  counting::give(p);
}
[[gnu::noinline]] void operator delete[](void* p, const std::nothrow_t&) noexcept {
  counting::give(p);
}
