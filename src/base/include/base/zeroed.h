// Zero-filled arrays whose untouched pages cost no memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>

namespace kx {

/// A fixed-size array of zero-initialised numbers. The storage comes from
/// calloc, not from operator new followed by a fill: the system hands out
/// large calloc blocks as fresh zero pages that take no memory until they
/// are written, so a best-score history sized for 2^31 generations or a node
/// matrix of which a file fills a few entries costs only the pages the run
/// touches. (A std::vector writes every element when it is created.)
/// Allocation failure throws std::bad_alloc, like the standard containers.
template <class T>
class zeroed_array {
  static_assert(std::is_arithmetic_v<T>, "all-zero bytes must be the value 0");

 public:
  zeroed_array() = default;
  explicit zeroed_array(std::size_t n) : data_(allocate(n)), size_(n) {}
  zeroed_array(const zeroed_array& other) : data_(allocate(other.size_)), size_(other.size_) {
    if (size_ > 0) std::memcpy(data_.get(), other.data_.get(), size_ * sizeof(T));
  }
  zeroed_array& operator=(const zeroed_array& other) {
    if (this != &other) *this = zeroed_array(other);
    return *this;
  }
  zeroed_array(zeroed_array&& other) noexcept : data_(std::move(other.data_)), size_(other.size_) {
    other.size_ = 0;
  }
  zeroed_array& operator=(zeroed_array&& other) noexcept {
    data_ = std::move(other.data_);
    size_ = other.size_;
    other.size_ = 0;
    return *this;
  }

  /// Equal when both hold the same elements bit for bit.
  friend bool operator==(const zeroed_array& a, const zeroed_array& b) {
    return a.size_ == b.size_ &&
           (a.size_ == 0 || std::memcmp(a.data(), b.data(), a.size_ * sizeof(T)) == 0);
  }

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T* data() { return data_.get(); }
  const T* data() const { return data_.get(); }
  T& operator[](std::size_t i) { return data_.get()[i]; }
  const T& operator[](std::size_t i) const { return data_.get()[i]; }
  T* begin() { return data(); }
  T* end() { return data() + size_; }
  const T* begin() const { return data(); }
  const T* end() const { return data() + size_; }

  /// n elements, each `value` (value 0 leaves the fresh pages untouched).
  void assign(std::size_t n, T value) {
    zeroed_array fresh(n);
    if (value != T{}) {
      for (std::size_t i = 0; i < n; ++i) fresh[i] = value;
    }
    *this = std::move(fresh);
  }
  /// n elements: the leading ones kept, any new ones zero.
  void resize(std::size_t n) {
    zeroed_array fresh(n);
    const std::size_t kept = n < size_ ? n : size_;
    if (kept > 0) std::memcpy(fresh.data(), data(), kept * sizeof(T));
    *this = std::move(fresh);
  }

 private:
  struct free_deleter {
    void operator()(T* p) const { std::free(p); }
  };
  static T* allocate(std::size_t n) {
    if (n == 0) return nullptr;
    if (n > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
    void* p = std::calloc(n, sizeof(T));
    if (p == nullptr) throw std::bad_alloc();
    return static_cast<T*>(p);
  }
  std::unique_ptr<T, free_deleter> data_;
  std::size_t size_ = 0;
};

}  // namespace kx
