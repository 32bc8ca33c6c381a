// What counts as white space and as a token in every reader of the program,
// the float conversion of the network reader, and the trimming helper.
#pragma once

#include <array>
#include <cstdio>
#include <string>
#include <string_view>

namespace kx {

/// White space as the default ("C") locale classifies it, which the program
/// never changes: blank, \t, \n, \v, \f, \r. Bytes of 128 and above never
/// count as white space.
constexpr bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

/// The first character at or after `p` that is not white space.
inline const char* skip_space(const char* p) {
  while (is_space(*p)) ++p;
  return p;
}

/// One "%s" conversion over a NUL-terminated text: white space skipped, then
/// the longest run without white space, any length. Returns the position
/// after the token, or null at the end of the text.
const char* scan_token(const char* p, std::string_view& token);

/// One "%lf" conversion as sscanf performs it: white space skipped, then
/// the longest run of characters that can begin a number (sign, "nan",
/// "inf"/"infinity", hexadecimal or decimal digits with one point and an
/// exponent) converted as strtod converts it. Returns the position after
/// the run, or null when the run holds no number. The network reader takes
/// its times with it, in double precision, so that they keep more digits
/// than single precision holds until their origin is known.
const char* scan_double(const char* p, double& value);

/// A line of input made fit for a one-line message: the line break and
/// trailing white space cut off, control bytes (not tabs) shown as \xNN, at most
/// `limit` bytes of the line shown (then "...").
std::string printable_excerpt(std::string_view line, std::size_t limit = 120);

/// Pointer to the first non-white-space character of `text`, with trailing
/// white space cut off in place.
char* trimwhitespace(char* text);

/// A set of separator bytes for next_token.
class separator_set {
 public:
  constexpr explicit separator_set(const char* chars) : is_sep_{} {
    for (; *chars != '\0'; ++chars) is_sep_[static_cast<unsigned char>(*chars)] = true;
  }
  constexpr bool contains(char c) const { return is_sep_[static_cast<unsigned char>(c)]; }

 private:
  std::array<bool, 256> is_sep_;
};

/// Splits the next token off the NUL-terminated text at `pos` with strtok's
/// rules: leading separators are skipped (a run of them counts as one), the
/// token ends at the next separator, which is overwritten with a NUL, and
/// scanning resumes after it. Null when no token is left. The position is
/// the caller's, so this is reentrant.
char* next_token(char*& pos, const separator_set& seps);

/// Formats like printf into `out`, whatever the length, reusing the
/// string's storage when it is large enough. May throw std::bad_alloc.
void format_into(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace kx
