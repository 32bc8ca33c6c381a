// White space, tokens, the float conversion and trimming.
#include "base/text.h"

#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/errors.h"

namespace kx {

namespace {

constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }
constexpr bool is_xdigit(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
constexpr char to_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// "nan", "inf" or "infinity" in any case, starting at q (after the sign). A
// partial word fails; whatever follows a complete word belongs to the next
// field. Returns the end of the word or null.
const char* scan_word(const char* q) {
  const bool nan = to_lower(*q) == 'n';
  const char* word = nan ? "nan" : "inf";
  for (int i = 0; i < 3; ++i, ++q) {
    if (to_lower(*q) != word[i]) return nullptr;
  }
  if (!nan && to_lower(*q) == 'i') {
    for (const char* rest = "inity"; *rest != '\0'; ++rest, ++q) {
      if (to_lower(*q) != *rest) return nullptr;
    }
  }
  return q;
}

// The digits, point and exponent of a number starting at q (after the
// sign), with what the decimal fast path needs.
struct number_run {
  const char* end = nullptr;
  bool hex = false;
  bool got_e = false;
  uint64_t mantissa = 0;  ///< the first 19 digits
  int digits = 0;
  int fraction_digits = 0;
};

number_run scan_number_run(const char* q) {
  number_run run;
  bool got_digit = false;
  bool got_dot = false;
  char exp_char = 'e';
  if (*q == '0') {
    ++q;
    if (to_lower(*q) == 'x') {
      ++q;
      run.hex = true;
      exp_char = 'p';
    } else {
      got_digit = true;
    }
  }
  for (;; ++q) {
    const char c = *q;
    if (is_digit(c)) {
      got_digit = true;
      if (!run.got_e) {
        if (run.digits < 19) run.mantissa = run.mantissa * 10 + static_cast<uint64_t>(c - '0');
        ++run.digits;
        if (got_dot) ++run.fraction_digits;
      }
    } else if (!run.got_e && run.hex && is_xdigit(c)) {
      got_digit = true;
    } else if (run.got_e && to_lower(q[-1]) == exp_char && (c == '-' || c == '+')) {
      // the sign of the exponent
    } else if (got_digit && !run.got_e && to_lower(c) == exp_char) {
      run.got_e = true;
      got_dot = true;
    } else if (!got_dot && c == '.') {
      got_dot = true;
    } else {
      break;
    }
  }
  run.end = q;
  return run;
}

// Powers of ten that double precision holds exactly (5^22 < 2^53).
constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                             1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// Digits and at most one point: when the digits and the power of ten are
// exact in double precision, one correctly rounded operation gives what
// strtod gives. False when the run needs strtod.
bool exact_decimal(const number_run& run, bool negative, double& value) {
  if (run.hex || run.got_e || run.digits == 0 || run.digits > 18) return false;
  if (run.mantissa >= (uint64_t{1} << 53) || run.fraction_digits > 22) return false;
  const double m = static_cast<double>(run.mantissa);
  const double magnitude = run.fraction_digits == 0 ? m : m / kPow10[run.fraction_digits];
  value = negative ? -magnitude : magnitude;
  return true;
}

}  // namespace

const char* scan_double(const char* p, double& value) {
  p = skip_space(p);
  const char* const begin = p;
  const char* q = p;
  if (*q == '\0') return nullptr;
  const bool negative = *q == '-';
  if (*q == '-' || *q == '+') {
    ++q;
    if (*q == '\0') return nullptr;
  }
  if (to_lower(*q) == 'n' || to_lower(*q) == 'i') {
    const char* end = scan_word(q);
    if (end == nullptr) return nullptr;
    char buffer[16];
    const std::size_t n = static_cast<std::size_t>(end - begin);
    std::memcpy(buffer, begin, n);
    buffer[n] = '\0';
    value = std::strtod(buffer, nullptr);
    return end;
  }
  const number_run run = scan_number_run(q);
  // Nothing after the sign, or a bare "0x" prefix, converts to nothing.
  const std::ptrdiff_t taken = run.end - q;
  if (taken == 0 || (run.hex && taken == 2)) return nullptr;
  if (exact_decimal(run, negative, value)) return run.end;
  // The conversion accepts a prefix of the run (never more than the run),
  // so it can read the line in place.
  char* stop = nullptr;
  value = std::strtod(begin, &stop);
  if (stop == begin) return nullptr;
  return run.end;
}

const char* scan_token(const char* p, std::string_view& token) {
  p = skip_space(p);
  if (*p == '\0') return nullptr;
  const char* q = p;
  while (*q != '\0' && !is_space(*q)) ++q;
  token = std::string_view(p, static_cast<std::size_t>(q - p));
  return q;
}

std::string printable_excerpt(std::string_view line, std::size_t limit) {
  while (!line.empty() && is_space(line.back())) line.remove_suffix(1);
  std::string out;
  std::size_t shown = 0;
  for (const char c : line) {
    if (shown == limit) {
      out += "...";
      break;
    }
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && c != '\t') || byte == 0x7f) {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02x", byte);
      out += hex;
    } else {
      out += c;
    }
    ++shown;
  }
  return out;
}

char* trimwhitespace(char* text) {
  char* start = text;
  while (is_space(*start)) ++start;
  if (*start == '\0') return start;
  char* end = start + std::strlen(start) - 1;
  while (end > start && is_space(*end)) --end;
  if (end[1] != '\0') end[1] = '\0';
  return start;
}

char* next_token(char*& pos, const separator_set& seps) {
  char* p = pos;
  while (*p != '\0' && seps.contains(*p)) ++p;
  if (*p == '\0') {
    pos = p;
    return nullptr;
  }
  char* const start = p;
  while (*p != '\0' && !seps.contains(*p)) ++p;
  if (*p != '\0') *p++ = '\0';
  pos = p;
  return start;
}

void format_into(std::string& out, const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  const int n = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  if (n < 0) {
    va_end(again);
    out.clear();
    return;
  }
  out.resize(static_cast<std::size_t>(n));
  std::vsnprintf(out.data(), static_cast<std::size_t>(n) + 1, format, again);
  va_end(again);
}

}  // namespace kx
