// Fatal errors of the library as Python exceptions.
#include "errors.h"

#include <pybind11/pybind11.h>

#include <cstdio>
#include <cstring>

#include "base/errors.h"

namespace py = pybind11;

namespace kx::python {

namespace {

thread_local bool in_call = false;
/// The last message formatted on this thread during a call; a fixed buffer,
/// since the message of an allocation failure must not need an allocation.
thread_local char last_message[4096];

void sink(const char* message) {
  if (in_call) {
    std::snprintf(last_message, sizeof last_message, "%s", message);
    return;
  }
  std::fprintf(stderr, "%s\n", message);
}

void quit_handler(int status) {
  if (!in_call) return;  // kx_quit then ends the process, as in the program
  throw fatal_error{status, last_message};
}

}  // namespace

void install_error_handlers() {
  kx_set_error_sink(sink);
  kx_set_quit_handler(quit_handler);
}

library_call::library_call() : outer_(!in_call) {
  if (outer_) {
    in_call = true;
    last_message[0] = '\0';
  }
}

library_call::~library_call() {
  if (outer_) in_call = false;
}

void raise_fatal(const fatal_error& e, bool os_error) {
  const std::string& m = e.message;
  if (m.find("Not enough memory") != std::string::npos) {
    PyErr_SetString(PyExc_MemoryError, m.c_str());
  } else {
    PyErr_SetString(os_error ? PyExc_OSError : PyExc_ValueError, m.c_str());
  }
  throw py::error_already_set();
}

}  // namespace kx::python
