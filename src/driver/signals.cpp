// Interruption of a run.
#include "driver/signals.h"

#include "base/output.h"
#include "base/stop.h"

namespace kx {

namespace {

/// The first SIGINT or SIGTERM of the run only requests the stop; the
/// generation loop ends after the generation under way.
extern "C" void on_interrupt(int signal_number) {
  if (!stop_request(signal_number)) {
    // A second signal ends the process at once, as the default action does.
    // Every finished output file is complete, since each was renamed into
    // place whole.
    output_lock_abandon();
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
  }
}

}  // namespace

interrupt_scope::interrupt_scope() {
  stop_clear();
  struct sigaction action {};
  action.sa_handler = on_interrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, &old_int_);
  sigaction(SIGTERM, &action, &old_term_);
}

interrupt_scope::~interrupt_scope() {
  sigaction(SIGINT, &old_int_, nullptr);
  sigaction(SIGTERM, &old_term_, nullptr);
}

}  // namespace kx
