// The progress line of long runs.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace kx {

/// The text of one progress line after generation i of `generations`:
/// generation, best score, elapsed seconds and an estimate of the time left
/// (a bound, since the stopping rule may end the run sooner), without a
/// line break.
std::string progress_text(int32_t i, int32_t generations, float best, double elapsed);

/// Progress on standard error while the generations run: generation, best
/// score, elapsed time and an estimate of the time left. By default one
/// self-updating line that exists only when standard error is a terminal,
/// so that redirected runs print exactly what they always print. With
/// `plain_lines` (--progress) it is a plain line ending in a newline after
/// the first generation, then every few seconds and after the last
/// generation, whatever standard error is: what a cluster job's log needs.
class progress_line {
 public:
  explicit progress_line(int32_t generations, bool plain_lines = false);
  /// Redraws the line after generation i, at most a few times a second (a
  /// plain line at most every few seconds).
  void update(int32_t i, float best);
  /// Removes the line, before anything else is written to the terminal.
  void clear();

 private:
  bool enabled_;
  bool plain_;
  bool shown_ = false;
  int32_t generations_;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point last_;
};

/// With --progress (`plain_lines`): one line on standard error when a phase
/// of the run has ended, "phase NAME: S s" (a note such as the members an
/// elite polish took may follow).
void progress_phase(bool plain_lines, const char* name, double seconds, const char* note = "");

}  // namespace kx
