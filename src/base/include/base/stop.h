// The stop request of a run: set from a signal handler (the run driver
// installs it), readable by every layer, so that a long phase can end early
// at a point where its results are whole.
#pragma once

namespace kx {

/// The signal number of the first stop request (SIGINT, SIGTERM), or 0.
int stop_signal();
/// True once a stop has been requested.
inline bool stop_requested() { return stop_signal() != 0; }
/// Records a stop request for `signal_number`; safe inside a signal handler.
/// Returns false when a stop had already been requested (the request is
/// then left as it was).
bool stop_request(int signal_number);
/// Forgets any stop request, at the start of a run.
void stop_clear();

}  // namespace kx
