// The JSON writer.
#include "base/json.h"

#include <cmath>
#include <cstdio>

namespace kx {

namespace {

// Appends JSON fragments to a string the caller owns; nothing already in it is cleared, so a
// document grows by calls made in textual order. Values and keys share one escaping loop, which
// consults the UTF-8 check when it meets a byte of 0x80 or above. Braces, brackets and the commas
// between array elements are left to the caller.
void append_u00(std::string& out, unsigned char byte) {
  char code[8];
  std::snprintf(code, sizeof code, "\\u%04x", static_cast<unsigned>(byte));
  out += code;
}

// The length of the valid UTF-8 sequence at text[at], or 0 when the byte
// there does not begin one (overlong forms, surrogates and values past
// U+10FFFF are not valid).
size_t utf8_length(std::string_view text, size_t at) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[at + k]); };
  const unsigned char b0 = byte(0);
  size_t n = 0;
  unsigned char lo = 0x80;
  unsigned char hi = 0xbf;
  if (b0 >= 0xc2 && b0 <= 0xdf) {
    n = 2;
  } else if (b0 >= 0xe0 && b0 <= 0xef) {
    n = 3;
    // After 0xe0 a second byte below 0xa0 would be an overlong form; after 0xed one above 0x9f
    // would be a surrogate, so ed a0 80 (U+D800) is refused.
    if (b0 == 0xe0) lo = 0xa0;
    if (b0 == 0xed) hi = 0x9f;
  } else if (b0 >= 0xf0 && b0 <= 0xf4) {
    n = 4;
    if (b0 == 0xf0) lo = 0x90;
    if (b0 == 0xf4) hi = 0x8f;
  } else {
    return 0;
  }
  // Must precede the reads below, which would otherwise run past a sequence cut off by the end of
  // the text.
  if (at + n > text.size()) return 0;
  if (byte(1) < lo || byte(1) > hi) return 0;
  for (size_t k = 2; k < n; ++k) {
    if (byte(k) < 0x80 || byte(k) > 0xbf) return 0;
  }
  return n;
}

}  // namespace

void json_string(std::string& out, std::string_view text) {
  out += '"';
  for (size_t at = 0; at < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[at]);
    if (c >= 0x80) {
      const size_t n = utf8_length(text, at);
      if (n == 0) {
        append_u00(out, c);
        ++at;
      } else {
        out.append(text.substr(at, n));
        at += n;
      }
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (c < 0x20) {
          append_u00(out, c);
        } else {
          out += static_cast<char>(c);
        }
    }
    ++at;
  }
  out += '"';
}

void json_number(std::string& out, double value) {
  // JSON has no notation for NaN or infinity.
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.9g", value);
  out += text;
}

void json_integer(std::string& out, int64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "%lld", static_cast<long long>(value));
  out += text;
}

void json_unsigned(std::string& out, uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(value));
  out += text;
}

void json_bool(std::string& out, bool value) { out += value ? "true" : "false"; }

void json_key(std::string& out, std::string_view key, bool first) {
  if (!first) out += ", ";
  json_string(out, key);
  out += ": ";
}

}  // namespace kx
