// How the library's fatal errors reach Python: while a call from Python is
// under way on a thread, kx_quit on that thread throws the message kx_error
// formatted instead of ending the process, and the binding turns it into a
// Python exception. On any other thread (a worker) kx_quit still ends the
// process, as in the program: nothing may throw across a worker's boundary.
#pragma once

#include <string>

namespace kx::python {

/// A fatal error of the library, with its one-line message.
struct fatal_error {
  int status = 1;
  std::string message;
};

/// Installs the error sink and the quit handler (once, at import).
void install_error_handlers();

/// Marks the calling thread as the one whose fatal errors are thrown for
/// the time of one library call, and clears the message of the last one.
class library_call {
 public:
  library_call();
  ~library_call();
  library_call(const library_call&) = delete;
  library_call& operator=(const library_call&) = delete;

 private:
  bool outer_;
};

/// Raises the Python exception for `e`: MemoryError for an allocation
/// failure ("... Not enough memory?"), otherwise `kind` (ValueError unless
/// the call says otherwise).
[[noreturn]] void raise_fatal(const fatal_error& e, bool os_error = false);

}  // namespace kx::python
