// The help text.
#include "cli/help.h"

#include <cstdio>

namespace kx {

// Only prints and returns, so the caller decides how the process ends: -h and an empty command
// line quit with status 1, while --help goes on to show_extensions.
void show_help() {
  static const char* const lines[] = {
      "Usage: korvex [options]\n",
      "Where options are:",
      "  -G <value>",
      "\tsource network",
      "  -H <value>",
      "\ttarget network",
      "  -i <value>",
      "\tinitial population (default: random)",
      "  -o <value>",
      "\toutput file",
      "  -m <value>",
      "\tedge optimizing measure: DS3, S3, EC, ICS",
      "  -d <file name>",
      "\tnode comparison data file",
      "  -a <value>",
      "\tedge to node score weight (default: 1.0)",
      "  -p <value>",
      "\tpopulation size",
      "  -e <value>",
      "\tpercentage elite members (default: 0.5)",
      "  -n <value>",
      "\tnumber of generations",
      "  -f <value>",
      "\tfrequency of output (default: 1)",
      "  -t <value>",
      "\tnumber of threads to use",
      "  -h",
      "\tshow this help text",
  };
  for (const char* line : lines) {
    std::fputs(line, stdout);
    // fputs adds no newline of its own; the usage entry already ends in one, so this second one
    // leaves a blank line after it.
    std::fputc('\n', stdout);
  }
}

// Keeps no pointer to the rows, so the caller may pass a temporary array.
void show_extensions(std::span<const extension_help> rows) {
  std::fputs("Extensions:\n", stdout);
  for (const extension_help& row : rows) {
    // A null value must not reach %s; such a row prints as "--polish", one with a value as "--seed
    // <N>".
    if (row.value != nullptr) {
      std::printf("  --%s <%s>\n\t%s\n", row.name, row.value, row.help);
    } else {
      std::printf("  --%s\n\t%s\n", row.name, row.help);
    }
  }
}

}  // namespace kx
