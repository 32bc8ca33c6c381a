// The fatal-error convention: a one-line message on standard error, then the
// end of the process. The bottom of the include graph: it includes nothing
// of the project, and every other module may report through it.
#pragma once

#include <new>
#include <stdexcept>

namespace kx {

/// Formats a one-line message as printf does, writes it and one newline to
/// standard error (or hands it to the installed error sink). Does not end
/// the process. Returns the result of writing the newline (0 with a sink).
int kx_error(const char* format, ...) __attribute__((format(printf, 1, 2)));

/// Installs `sink` (null removes it) to receive every message kx_error
/// formats, without its newline, in place of standard error: a front end
/// that turns fatal errors into exceptions (the Python module) keeps the
/// message for the exception. Called on the thread that reports; messages
/// longer than 4095 bytes are cut.
void kx_set_error_sink(void (*sink)(const char* message));

/// Ends the process with the given status, flushing the standard streams.
/// When a quit handler is installed, calls it first; the process still ends
/// if the handler returns.
[[noreturn]] void kx_quit(int status);

/// Installs `handler` (null removes it) to be called by kx_quit in place of
/// ending the process. The fuzz targets and tests throw from it, so that a
/// fatal input error unwinds back to them as a normal outcome.
void kx_set_quit_handler(void (*handler)(int status));

/// Runs `f` and turns an allocation failure inside it into the fatal
/// message `message` (for example "Error allocating edge. Not enough
/// memory?") and exit status 1.
template <class F>
decltype(auto) kx_try_alloc(const char* message, F&& f) {
  try {
    return f();
  } catch (const std::bad_alloc&) {
    kx_error("%s", message);
    kx_quit(1);
  } catch (const std::length_error&) {
    kx_error("%s", message);
    kx_quit(1);
  }
}

/// Stops the process the way a failed assertion does, in every build type:
/// consistency checks that guard memory safety must not vanish under NDEBUG.
[[noreturn]] void kx_check_failed(const char* condition, const char* file, unsigned line,
                                  const char* function);

}  // namespace kx

/// Checks `cond` in every build; on failure reports `text` as the failed
/// condition.
#define KX_CHECK_AS(cond, text) \
  ((cond) ? static_cast<void>(0) : ::kx::kx_check_failed(text, __FILE__, __LINE__, __func__))
#define KX_CHECK(cond) KX_CHECK_AS(cond, #cond)
