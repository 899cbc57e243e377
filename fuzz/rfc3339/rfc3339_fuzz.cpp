// Whatever parses has every field in its range, and the instant is within years 0000-9999
// give or take a day of offset.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "lib/rfc3339/rfc3339.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  auto t = qorva::rfc3339::parse_date_time(input);
  if (!t) return 0;
  if (t->month < 1 || t->month > 12 || t->day < 1 || t->day > 31 || t->hour > 23 || t->minute > 59 ||
      t->second > 60 || t->offset_minutes <= -24 * 60 || t->offset_minutes >= 24 * 60) {
    __builtin_trap();
  }
  constexpr std::int64_t kYear0 = -62167219200, kYear10000 = 253402300800;
  const std::int64_t s = t->unix_seconds();
  if (s < kYear0 - 86400 || s > kYear10000 + 86400) __builtin_trap();
  return 0;
}
