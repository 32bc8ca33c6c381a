// A small JSON writer: values appended to a string in the order the caller
// gives them, for the run record and other machine-read files.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kx {

/// Appends `text` as a JSON string: quotes, backslash and control
/// characters escaped; valid UTF-8 kept as it is; every byte that is not
/// part of a valid UTF-8 sequence written as \u00XX (its Latin-1 reading),
/// so that any bytes give valid JSON.
void json_string(std::string& out, std::string_view text);
/// Appends a number with enough digits (%.9g) to give back the same single
/// precision value; NaN and the infinities, which JSON lacks, as null.
void json_number(std::string& out, double value);
/// Appends an integer exactly.
void json_integer(std::string& out, int64_t value);
void json_unsigned(std::string& out, uint64_t value);
/// Appends true or false.
void json_bool(std::string& out, bool value);
/// Appends `"key": ` (with the separator ", " before it unless `first`).
void json_key(std::string& out, std::string_view key, bool first = false);

}  // namespace kx
