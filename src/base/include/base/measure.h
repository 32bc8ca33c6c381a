// The edge measures: their codes and their command-line names, in one table.
#pragma once

#include <cstdint>

namespace kx {

/// Measure codes as the scoring context stores them.
enum measure_code : int32_t { kx_ec = 0, kx_ics = 1, kx_s3 = 2, kx_ds3 = 3 };

/// The command-line names, indexed by code: "EC", "ICS", "S3", "DS3".
inline constexpr const char* kx_measure_names[] = {"EC", "ICS", "S3", "DS3"};
inline constexpr int32_t kx_measure_count = 4;

/// The code of a measure name (whole string, case-sensitive), or -1.
int32_t measure_from_name(const char* name);
/// The name of a code, or null for a code outside 0 .. 3.
const char* measure_name(int32_t code);

}  // namespace kx
