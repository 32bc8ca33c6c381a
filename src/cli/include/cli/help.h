// The help text of the program: the 28 lines that -h prints, and the
// extensions that --help adds after them.
#pragma once

#include <span>

namespace kx {

/// Writes the 28-line help text to standard output.
void show_help();

/// The help of one long option: its name, the name of its value (null for
/// an option without one) and one line of text.
struct extension_help {
  const char* name;
  const char* value;
  const char* help;
};

/// Writes "Extensions:" and one entry per row to standard output.
void show_extensions(std::span<const extension_help> rows);

}  // namespace kx
