/*
 * Reads the monotonic clock, measures the whole milliseconds between two instants and writes
 * 128-bit numbers in decimal.
 */
#include "src/diagnostics/process_start.h"

#include <time.h>  // NOLINT(modernize-deprecated-headers): clock_gettime is POSIX

#include <algorithm>

namespace qorva::diagnostics {

MonotonicInstant MonotonicInstant::now() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return {static_cast<std::int64_t>(ts.tv_sec), static_cast<std::int64_t>(ts.tv_nsec)};
}

uint128 elapsed_ms(MonotonicInstant start, MonotonicInstant now) {
  // Work in signed 128-bit nanoseconds so no pair of instants can overflow, then clamp at zero.
  const int128 start_ns = static_cast<int128>(start.seconds) * 1'000'000'000 + start.nanoseconds;
  const int128 now_ns = static_cast<int128>(now.seconds) * 1'000'000'000 + now.nanoseconds;
  if (now_ns <= start_ns) return 0;
  const auto diff = static_cast<uint128>(now_ns - start_ns);
  const uint128 seconds = diff / 1'000'000'000;
  const uint128 nanos = diff % 1'000'000'000;
  // Part milliseconds are dropped. From 1 s 900,000,000 ns to 3 s 150,000,000 ns, diff is
  // 1,250,000,000, giving 1 * 1000 + 250 = 1250.
  return seconds * 1000 + nanos / 1'000'000;
}

std::string to_decimal(uint128 value) {
  if (value == 0) return "0";
  std::string digits;
  // Digits come out lowest first, 120 as "021", hence the reverse below. Zero would yield no
  // digits, so it returns early.
  while (value != 0) {
    digits.push_back(static_cast<char>('0' + static_cast<int>(value % 10)));
    value /= 10;
  }
  std::ranges::reverse(digits);
  return digits;
}

}  // namespace qorva::diagnostics
