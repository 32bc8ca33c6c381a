// The network file reader: one contact per line ("t_start t_end name1
// name2"), comments and blank lines skipped, vertices numbered in order of
// first appearance; the result is a finished graph. Besides that format
// (contacts), it reads SocioPatterns windows ("t i j [labels]") and CSV
// files with a header, and files compressed by gzip, bzip2, xz or zstd.
#pragma once

#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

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

/// One contact as read, its times still in double precision: they become
/// single precision only once the origin they are measured from is known.
struct timed_contact {
  int32_t u = 0;  ///< the smaller vertex number
  int32_t v = 0;
  double t_start = 0.0;
  double t_end = 0.0;
};

/// A vertex that a self-contact named first: it was numbered before the
/// contact at `position`. Kept so that the contacts can be given back with
/// every vertex in its place.
struct lone_vertex {
  int64_t position = 0;
  int32_t vertex = 0;
  double t_start = 0.0;
  double t_end = 0.0;
};

/// A network read (or given in memory) but not yet finished into a graph:
/// its vertex names in number order and its contacts between two vertices.
struct network_text {
  /// The file's path, or what names a network given in memory.
  std::string label;
  /// Whether the contacts came from a file (messages then say "line", else
  /// "contact").
  bool from_file = true;
  /// The vertices in order of first appearance, and the graph's name index
  /// over them: both become the finished graph's.
  std::vector<std::unique_ptr<vertex>> vertices;
  vertex_name_index names;
  std::vector<timed_contact> contacts;
  std::vector<lone_vertex> lone;
  double earliest = std::numeric_limits<double>::infinity();  ///< smallest start
  double latest = -std::numeric_limits<double>::infinity();   ///< largest end
  long long latest_line = 0;  ///< the line (or contact) of the largest end
  /// Contacts offered so far, self-contacts included (the number in messages).
  long long offered = 0;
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

// --- networks in memory ----------------------------------------------------------
//
// The same rules for a network whose contacts come from a file or from a
// caller (the Python module): the reader and the caller both hand every
// contact to network_text_add, and a pair is finished at one origin.

/// Reads every contact line of the network file `path` in the format of
/// `options` (not yet finished). Prints nothing; every failure is fatal,
/// with the reader's messages.
network_text network_text_read(const char* path, const network_options& options);
/// An empty network given in memory, named `label` in messages.
network_text network_text_new(const std::string& label);
/// Adds one contact of the network given in memory, checked as a file's
/// line is: t_start <= t_end, times finite in single precision (unless the
/// contact is a self-contact, which only numbers its vertex), and names
/// that a network file can hold (non-empty, no white space, no NUL byte).
/// Failures are fatal: "Network LABEL, contact K: ..." (K counts from 1).
void network_text_add(network_text& net, double t_start, double t_end, std::string_view name1,
                      std::string_view name2);
/// Numbers `name` (as a self-contact does) when it is new.
void network_text_vertex(network_text& net, std::string_view name);
/// The number of distinct vertex pairs among the contacts: the edge count
/// of the finished graph. Time complexity: O(vertices + contacts).
int32_t network_text_pairs(const network_text& net);
/// Finishes copies of two networks into the pair of a run, as
/// graph_read_pair does after reading without aligning clocks (one origin,
/// the same refusals), but prints nothing. The networks stay as they are.
network_pair network_text_pair(const network_text& first, const network_text& second);

}  // namespace kx
