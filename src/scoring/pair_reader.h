// The one reader of the files that name aligned pairs (alignment files and
// the known correct alignment of --truth): two whitespace-separated tokens
// of any length per pair, the -G network's name first, each looked up in
// its own network, no vertex of either network named twice. Private to the
// scoring layer; alignment_read and truth_read are its callers, and each
// decides how many pairs it reads and what a short file means.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "base/files.h"
#include "model/graph.h"

namespace kx {

/// What the messages of one kind of pair file say.
struct pair_file_kind {
  const char* word;   ///< "alignment": "Error in alignment file: ..."
  const char* title;  ///< "Alignment": "Alignment file x is gzip-compressed; ..."
  /// The message for a directory (one %s, the path).
  const char* directory_format;
  const char* alloc_message;  ///< for the vertex marks
  /// A pair read a second time is returned as a `repeat` rather than
  /// refused (a set of known pairs may list one twice); a vertex named with
  /// two different partners is still refused, naming both.
  bool repeats_allowed = false;
};

class pair_reader {
 public:
  enum class result {
    pair,      ///< a pair was read
    end,       ///< no token was left
    unpaired,  ///< one token was left, without a partner (last_token())
    repeat,    ///< a pair read before, again (only when the kind allows repeats)
  };

  /// Opens `path` for pairs of `domain` onto `range` (`swapped` 1 when the
  /// domain is the -H network). Ends the run with "Couldn't open <word>
  /// file: <path>" when it cannot be opened, and when it is a directory or
  /// compressed in a format this build cannot read (others are
  /// decompressed as they are read).
  pair_reader(const pair_file_kind& kind, const char* path, const graph& domain, const graph& range,
              int32_t swapped);

  /// Pairs given in memory: pair k names first[k] of the -G network and
  /// second[k] of the -H network; messages name "<word>, pair K" (K counts
  /// from 1) where a file's name its path.
  pair_reader(const pair_file_kind& kind, std::span<const std::string> first,
              std::span<const std::string> second, const graph& domain, const graph& range,
              int32_t swapped);

  /// Reads the next pair into its domain vertex `d` and range vertex `r`.
  /// Ends the run with a one-line message on a read error, on a name that
  /// is not a vertex of its network ("Unknown vertex names: <domain-side
  /// token> or <range-side token>.") and on a vertex named a second time
  /// ("Vertex <name> of the -G network is aligned more than once.", or
  /// with repeats allowed, "Vertex <name> of the -G network is paired with
  /// both <partner> and <partner>.").
  result next(int32_t& d, int32_t& r);

  /// The token of an `unpaired` result.
  const std::string& last_token() const { return first_; }

  /// Closes the file.
  void close() { file_.reset(); }

 private:
  void make_marks();
  /// "<word> file: <path>", or "<word>, pair K" for the pair just taken.
  const char* where();
  const pair_file_kind& kind_;
  const char* path_;
  const graph& domain_;
  const graph& range_;
  int32_t swapped_;
  kx_file file_;
  input_place place_{"", "", 1};  ///< the line reached, for the message about a long name
  std::string token_message_;
  std::string read_error_;  ///< "Error reading <word> file: %s"
  std::string first_;
  std::string second_;
  /// The partner each vertex was named with, or -1.
  std::vector<int32_t> domain_partner_;
  std::vector<int32_t> range_partner_;
  bool in_memory_ = false;
  std::span<const std::string> given_first_;
  std::span<const std::string> given_second_;
  size_t taken_ = 0;
  std::string where_;
};

}  // namespace kx
