// Times in the signed metadata: UTC, written "YYYY-MM-DDTHH:MM:SSZ" (RFC 3339 without fractions or
// offsets), read back to seconds since 1970-01-01T00:00:00Z. Only that one spelling is accepted,
// years 2000 to 9999, so that two texts of one moment never differ.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lumen {

std::optional<int64_t> ParseUtcTime(std::string_view text);
// `seconds` must lie within the years ParseUtcTime accepts; outside, the nearest end is written.
std::string FormatUtcTime(int64_t seconds);

// The system clock, in seconds since the epoch.
int64_t UtcNow();

}  // namespace lumen
