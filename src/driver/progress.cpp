// The progress line.
#include "driver/progress.h"

#include <unistd.h>

#include <cstdio>

namespace kx {

namespace {

// Plain lines go to logs, where one every few seconds is plenty.
constexpr std::chrono::seconds kPlainInterval(5);

}  // namespace

// The mean time per finished generation times the generations left: at generation 20 of 100 after
// 10 s, 10 / 20 * 80 = 40 s. The count i is a divisor, so it must be at least 1.
std::string progress_text(int32_t i, int32_t generations, float best, double elapsed) {
  // The stopping rule may end the run sooner, so the estimate is a bound.
  const double left = elapsed / i * (generations - i);
  char text[160];
  std::snprintf(text, sizeof text, "generation %d/%d  best %f  elapsed %.0f s  at most %.0f s left",
                i, generations, static_cast<double>(best), elapsed, left);
  return text;
}

// Without plain lines the display works only when standard error is a terminal, so redirected
// output gets no control codes. last_ copies start_, which must therefore be declared before it in
// the class.
progress_line::progress_line(int32_t generations, bool plain_lines)
    : enabled_(plain_lines || isatty(STDERR_FILENO) == 1),
      plain_(plain_lines),
      generations_(generations),
      start_(std::chrono::steady_clock::now()),
      last_(start_) {}

void progress_line::update(int32_t i, float best) {
  if (!enabled_) return;
  const auto now = std::chrono::steady_clock::now();
  if (plain_) {
    // The first plain line is printed at once because shown_ is still false; the last generation
    // passes whatever the interval.
    if (shown_ && now - last_ < kPlainInterval && i < generations_) return;
  } else if (now - last_ < std::chrono::milliseconds(200) && i < generations_) {
    return;
  }
  last_ = now;
  const double elapsed = std::chrono::duration<double>(now - start_).count();
  // On a terminal the line is erased and redrawn in place, without a newline, so the cursor stays
  // on it for the next update.
  std::fprintf(stderr, "%s%s%s", plain_ ? "" : "\r\033[K",
               progress_text(i, generations_, best, elapsed).c_str(), plain_ ? "\n" : "");
  shown_ = true;
}

// The note follows the "s" directly, so it must bring its own leading space.
void progress_phase(bool plain_lines, const char* name, double seconds, const char* note) {
  if (!plain_lines) return;
  std::fprintf(stderr, "phase %s: %.2f s%s\n", name, seconds, note);
}

void progress_line::clear() {
  // Plain lines already ended with a newline and stay; on a terminal, resetting shown_ makes a
  // second clear do nothing.
  if (!shown_ || plain_) return;
  std::fputs("\r\033[K", stderr);
  shown_ = false;
}

}  // namespace kx
