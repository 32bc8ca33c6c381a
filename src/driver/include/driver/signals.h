// Interruption of a run: SIGINT and SIGTERM request a stop (base/stop.h)
// that the generation loop obeys after the generation under way; a second
// signal ends the process at once.
#pragma once

#include <csignal>

namespace kx {

/// Catches SIGINT and SIGTERM for the time of a run, starting with no stop
/// requested; restores the earlier handlers when it goes.
class interrupt_scope {
 public:
  interrupt_scope();
  ~interrupt_scope();
  interrupt_scope(const interrupt_scope&) = delete;
  interrupt_scope& operator=(const interrupt_scope&) = delete;

 private:
  struct sigaction old_int_ {};
  struct sigaction old_term_ {};
};

}  // namespace kx
