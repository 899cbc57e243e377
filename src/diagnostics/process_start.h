#pragma once
// ProcessStart and the processMs arithmetic. The clock is CLOCK_MONOTONIC, which does not
// advance while the machine sleeps.

#include <cstdint>
#include <string>

namespace qorva::diagnostics {

// 128-bit integers (a compiler extension; __extension__ keeps -Wpedantic quiet).
__extension__ using uint128 = unsigned __int128;
__extension__ using int128 = __int128;

struct MonotonicInstant {
  std::int64_t seconds = 0;
  std::int64_t nanoseconds = 0;  // 0 .. 999'999'999

  static MonotonicInstant now();
};

using ProcessStart = MonotonicInstant;

// Whole milliseconds from `start` to `now`, truncated; zero if `now` lies before `start`.
uint128 elapsed_ms(MonotonicInstant start, MonotonicInstant now);

// Unsigned decimal without leading zeros ("0" for zero).
std::string to_decimal(uint128 value);

}  // namespace qorva::diagnostics
