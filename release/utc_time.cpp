// UTC times of the signed metadata; see utc_time.h.
#include "release/utc_time.h"

#include <chrono>
#include <cstdio>

namespace lumen {
namespace {

// The range ParseUtcTime accepts and FormatUtcTime clamps to, so every text FormatUtcTime writes
// parses back to the same number.
constexpr int kFirstYear = 2000;
constexpr int kLastYear = 9999;

// Days from 1970-01-01 to the given day of the proleptic Gregorian calendar.
int64_t DaysFromCivil(int year, unsigned month, unsigned day) {
  // std::chrono does the calendar arithmetic; for example, 2000-01-01 gives 30 * 365 + 7 leap days
  // = 10957.
  const std::chrono::year_month_day date{std::chrono::year(year), std::chrono::month(month),
                                         std::chrono::day(day)};
  // The count would be negative before 1970, but the callers here only pass years from kFirstYear
  // on.
  return std::chrono::sys_days(date).time_since_epoch().count();
}

// Reads exactly `count` decimal digits starting at `at`; the caller must keep them inside `text`,
// which ParseUtcTime does by checking the length first. Signs and spaces fail, and four digits
// cannot overflow an int.
bool Digits(std::string_view text, size_t at, size_t count, int& value) {
  value = 0;
  for (size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  return true;
}

}  // namespace

std::optional<int64_t> ParseUtcTime(std::string_view text) {
  // YYYY-MM-DDTHH:MM:SSZ
  if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
      text[16] != ':' || text[19] != 'Z') {
    // Any other length or separator is refused, for example a lowercase 'z', a space for 'T',
    // fractional seconds or an offset.
    return std::nullopt;
  }
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!Digits(text, 0, 4, year) || !Digits(text, 5, 2, month) || !Digits(text, 8, 2, day) ||
      !Digits(text, 11, 2, hour) || !Digits(text, 14, 2, minute) || !Digits(text, 17, 2, second)) {
    return std::nullopt;
  }
  // Hour 24 and second 60 are refused; month and day are checked below against the real calendar.
  if (year < kFirstYear || year > kLastYear || hour > 23 || minute > 59 || second > 59) {
    return std::nullopt;
  }
  const std::chrono::year_month_day date{std::chrono::year(year),
                                         std::chrono::month(static_cast<unsigned>(month)),
                                         std::chrono::day(static_cast<unsigned>(day))};
  // Rejects month 0 or 13, day 0 and days a month lacks: 2023-02-29 fails, while 2024-02-29
  // passes.
  if (!date.ok()) return std::nullopt;
  // For example, "2000-01-01T00:00:01Z" gives 10957 * 86400 + 1 = 946684801.
  return DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
         hour * 3600 + minute * 60 + second;
}

std::string FormatUtcTime(int64_t seconds) {
  // 946684800, the first second of 2000-01-01.
  const int64_t first = DaysFromCivil(kFirstYear, 1, 1) * 86400;
  const int64_t last = DaysFromCivil(kLastYear, 12, 31) * 86400 + 86399;
  // Clamping keeps `seconds` non-negative, so the / and % below never round toward zero on a
  // negative value. For example, -5 is written as "2000-01-01T00:00:00Z".
  if (seconds < first) seconds = first;
  if (seconds > last) seconds = last;
  const int64_t days = seconds / 86400;
  const int64_t rest = seconds % 86400;
  const std::chrono::year_month_day date{
      std::chrono::sys_days(std::chrono::days(static_cast<std::chrono::days::rep>(days)))};
  // The 20 characters and the terminating NUL fit easily, because the clamp keeps the year at four
  // digits.
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(rest / 3600), static_cast<int>(rest / 60 % 60),
                static_cast<int>(rest % 60));
  return text;
}

int64_t UtcNow() {
  // duration_cast truncates to whole seconds. The result is not clamped, so FormatUtcTime may
  // clamp it.
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace lumen
