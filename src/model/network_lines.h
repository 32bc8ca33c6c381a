// The lines of a network file in each format the reader knows: what one
// line says (a contact, nothing, or why it cannot be read), and whether the
// whole file looks like another format than the one it is read as. Private
// to the network reader.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "model/graph_read.h"

namespace kx {

/// One contact as a line gives it: times in double precision, names
/// pointing into the line (or into the parser, for quoted CSV fields).
struct parsed_contact {
  double t_start = 0.0;
  double t_end = 0.0;
  std::string_view name1;
  std::string_view name2;
};

/// What one line is.
enum class line_kind {
  contact,  ///< a contact (possibly a self-contact)
  skip,     ///< a comment, a blank line or a header
  refused,  ///< cannot be read; the reason says why
  order,    ///< t_start > t_end
};

/// A whole file refused at its end, for a line it names.
struct file_refusal {
  long long line_number = 0;  ///< 0: not refused
  std::string reason;
  std::string line;  ///< the line as read
};

/// Reads the lines of one file of one format, in order.
class line_parser {
 public:
  virtual ~line_parser() = default;
  /// Parses the C string `text` (line `line_number`, its line break kept).
  /// For line_kind::refused, `reason` says why ("expected 4 fields, found
  /// 3"); for line_kind::order, it may say that the line looks like another
  /// format.
  virtual line_kind parse(const char* text, long long line_number, parsed_contact& out,
                          std::string& reason) = 0;
  /// After the last line: a refusal of the whole file (line_number 0 when
  /// there is none).
  virtual file_refusal finish() { return {}; }
};

/// The parser for a file read with `options`. Ends the run with a message
/// when the options cannot read any file (bad --columns).
std::unique_ptr<line_parser> line_parser_for(const network_options& options);

}  // namespace kx
