// The network file reader: one contact per line ("t_start t_end name1
// name2"), comments and blank lines skipped, vertices numbered in order of
// first appearance; the result is a finished graph. Besides that format
// (contacts), it reads SocioPatterns windows ("t i j [labels]") and CSV
// files with a header, and files compressed by gzip, bzip2, xz or zstd.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "model/graph.h"

namespace kx {

/// The formats of a network file.
enum class network_format {
  contacts,       ///< "t_start t_end name1 name2 [more]", white-space separated
  sociopatterns,  ///< "t i j [more]": a contact of i and j during [t - window, t]
  csv,            ///< comma- or tab-separated, with a header naming the columns
};
/// "contacts", "sociopatterns" or "csv".
const char* network_format_name(network_format f);
/// The format named `name`; false when there is none of that name.
bool network_format_from_name(std::string_view name, network_format& out);

/// How one network file is read: a value that every reader call takes.
struct network_options {
  network_format format = network_format::contacts;
  /// False when the format was not chosen: the file is read as contacts,
  /// and one that looks like SocioPatterns windows is refused with the
  /// option that reads it instead of being misread.
  bool format_given = false;
  /// The length of one window of "t i j" lines (sociopatterns, and csv
  /// files read by t,i,j columns): the line is a contact during
  /// [t - window, t].
  double window = 20.0;
  /// csv: the header names of the columns to read, comma-separated:
  /// "start,end,source,target" (intervals) or "t,i,j" (windows), matched
  /// without regard to case. Empty: the header's start,end,source,target
  /// columns, failing that its t,i,j columns.
  std::string columns;
  /// Added to every time of the file, in double precision, before the
  /// times are stored in single precision.
  double time_shift = 0.0;
};

/// Reads a network file into a finished graph and prints
/// "Graph %s read. %d vertices, %d edges.\n". Every failure is fatal. Times
/// are parsed in double precision and stored in single precision as they
/// stand (origin 0), so a single file's scores do not depend on any other
/// file. Large absolute times (UNIX seconds) lose their last digits here;
/// a run reads its two networks with graph_read_pair instead. A file with
/// no contact gives an empty graph.
/// Time complexity: O(lines * log V + intervals * log intervals).
std::unique_ptr<graph> graph_read(const char* path);
/// The same for a file of any format (`options`).
std::unique_ptr<graph> graph_read(const char* path, const network_options& options);
/// Reads every line of `file` into the empty graph `g` and finishes it
/// (origin 0, as graph_read).
void graph_edge_list_read(graph& g, std::FILE* file, const char* path);

/// How a run reads its two networks.
struct pair_options {
  network_options first;   ///< the -G network
  network_options second;  ///< the -H network
  /// Estimate the offset of the second network's clock from the activity
  /// of both (clock_offset_estimate) and add it to the second network's
  /// times, on top of its own time_shift.
  bool align_clocks = false;
};

/// The two networks of a run, their times measured from one origin.
struct network_pair {
  std::unique_ptr<graph> first;   ///< the -G network
  std::unique_ptr<graph> second;  ///< the -H network
  double origin = 0.0;            ///< subtracted from every time of both
  /// What was added to every time of the second network: its time_shift,
  /// plus the estimate when the clocks were aligned.
  double second_shift = 0.0;
  bool shift_estimated = false;   ///< align_clocks gave second_shift
  double clock_resolution = 0.0;  ///< the step the estimate was refined to
  double clock_agreement = 0.0;   ///< cosine of the two activities at the estimate (0..1)
  /// The earliest start and latest end of each network's contacts, in the
  /// files' own times (the second network's shifted).
  double first_earliest = 0.0;
  double first_latest = 0.0;
  double second_earliest = 0.0;
  double second_latest = 0.0;
};
/// Reads the two networks of a run. The time-aware score depends only on
/// differences of times, so every time of both files is measured from the
/// smallest start time of the two (in double precision) before it is
/// rounded to single precision: UNIX-second times keep their seconds, and
/// whole-number times below 2^24 store the same differences as before.
/// Prints the "Graph %s read." line of each file in order, and refuses a
/// network with no contact between two vertices. Every failure is fatal.
network_pair graph_read_pair(const char* first_path, const char* second_path);
/// The same with each file's format and the clock options.
network_pair graph_read_pair(const char* first_path, const char* second_path,
                             const pair_options& options);

}  // namespace kx
