// Shared scaffolding of the libFuzzer targets: a fatal error becomes a
// normal return, the input becomes a file, and standard output is silenced.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

/// Thrown by the quit handler that fuzz_setup installs; carries the status
/// that kx_quit was given.
struct fuzz_quit {
  int status;
};

/// Installs the throwing quit handler, sends standard output to /dev/null
/// and creates this process's scratch directory (removed at exit). Safe to
/// call more than once.
void fuzz_setup();

/// The scratch directory of this process.
const std::string& fuzz_dir();

/// Writes `size` bytes to the file `name` in the scratch directory and
/// returns its path.
std::string fuzz_write(const std::string& name, const uint8_t* data, size_t size);
std::string fuzz_write(const std::string& name, const std::string& text);

/// Runs `f`; a fatal error inside it must have asked for exit status 1,
/// anything else is a finding and aborts.
template <class F>
void fuzz_run(F&& f) {
  try {
    f();
  } catch (const fuzz_quit& q) {
    if (q.status != 1) __builtin_trap();
  }
}
