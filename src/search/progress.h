// The progress line of long runs watched at a terminal.
#pragma once

#include <chrono>
#include <cstdint>

namespace kx {

/// One self-updating line on standard error while the generations run:
/// generation, best score, elapsed time and an estimate of the time left. It
/// exists only when standard error is a terminal, so redirected runs print
/// exactly what they always print.
class progress_line {
 public:
  explicit progress_line(int32_t generations);
  /// Redraws the line after generation i, at most a few times a second.
  void update(int32_t i, float best);
  /// Removes the line, before anything else is written to the terminal.
  void clear();

 private:
  bool enabled_;
  bool shown_ = false;
  int32_t generations_;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point last_;
};

}  // namespace kx
