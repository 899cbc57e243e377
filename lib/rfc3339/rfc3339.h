#pragma once
// RFC 3339 date-time (section 5.6 "date-time"), strict, offset required.

#include <cstdint>
#include <string>
#include <string_view>

#include "lib/base/result.h"

namespace qorva::rfc3339 {

struct DateTime {
  int year = 0, month = 0, day = 0;
  int hour = 0, minute = 0, second = 0;  // second may be 60 (see rfc3339.cpp for the rule)
  std::string fraction;                  // digits after the '.', possibly empty
  int offset_minutes = 0;                // east of UTC; "Z" and "-00:00" are 0
  bool unknown_local_offset = false;     // "-00:00"

  std::int64_t unix_seconds() const;  // the instant, leap seconds folded onto :59
};

Result<DateTime> parse_date_time(std::string_view text);

}  // namespace qorva::rfc3339
