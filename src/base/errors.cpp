// The fatal-error convention.
#include "base/errors.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace kx {

namespace {
// Both hooks are atomic, so one thread may install one while another reports. Each use loads the
// pointer once, so the null test and the call see the same function.
std::atomic<void (*)(int)> quit_handler{nullptr};
std::atomic<void (*)(const char*)> error_sink{nullptr};
}  // namespace

int kx_error(const char* format, ...) {
  va_list args;
  va_start(args, format);
  if (void (*sink)(const char*) = error_sink.load()) {
    // A fixed buffer: the message of an allocation failure must not need
    // an allocation.
    char message[4096];
    std::vsnprintf(message, sizeof message, format, args);
    // Ended before the call, so a sink that throws cannot skip it.
    va_end(args);
    sink(message);
    return 0;
  }
  std::vfprintf(stderr, format, args);
  va_end(args);
  return std::fputc('\n', stderr);
}

void kx_set_error_sink(void (*sink)(const char* message)) { error_sink.store(sink); }

void kx_set_quit_handler(void (*handler)(int status)) { quit_handler.store(handler); }

void kx_quit(int status) {
  // A handler that throws leaves here and skips the exit.
  if (void (*handler)(int) = quit_handler.load()) handler(status);
  std::exit(status);
}

void kx_check_failed(const char* condition, const char* file, unsigned line, const char* function) {
  // abort need not flush buffered output, so pending text is written first.
  std::fflush(stdout);
  std::fprintf(stderr, "%s:%u: %s: Assertion `%s' failed.\n", file, line, function, condition);
  std::abort();
}

}  // namespace kx
