// Command line, help text and the fatal-error convention.
#pragma once

#include <cstdint>

/// Writes the 28-line help text to standard output.
void show_help();

/// Formats a one-line message as printf does, writes it and one newline to
/// standard error. Does not end the process. Returns the result of writing
/// the newline.
int kx_error(const char* format, ...) __attribute__((format(printf, 1, 2)));

/// Ends the process with the given status, flushing the standard streams.
/// When a quit handler is installed, calls it first; the process still ends
/// if the handler returns.
[[noreturn]] void kx_quit(int status);

/// Installs `handler` (null removes it) to be called by kx_quit in place of
/// ending the process. The fuzz targets throw from it, so that a fatal input
/// error unwinds back to them as a normal outcome.
void kx_set_quit_handler(void (*handler)(int status));

/// The elite count: the single-precision product of the population size and
/// the elite fraction, truncated toward zero.
int32_t kx_elite_count(int32_t population_size, float fraction_elite);

/// The whole program behind `main`: reads and checks the options, then runs
/// one alignment with `run_simulation`. Returns 0 after a completed run; ends
/// the process with status 1 after the help text or a failed check.
int korvex_main(int argc, char** argv);
