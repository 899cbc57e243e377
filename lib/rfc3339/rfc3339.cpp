// RFC 3339 section 5.6 "date-time", strict:
//   YYYY-MM-DD ("T" / "t") hh:mm:ss ["." 1*DIGIT] ("Z" / "z" / ("+" / "-") hh:mm)
// ASCII digits only, every field its exact width, nothing before or after.
//
// Leap seconds: second 60 is accepted exactly when the time, moved to UTC by its offset, is
// 23:59:60 (so "15:59:60-08:00" is fine and "23:59:60+01:00" is not). No table of announced
// leap seconds is consulted: any UTC day may end in one. `unix_seconds` folds :60 onto :59.

#include "lib/rfc3339/rfc3339.h"

namespace qorva::rfc3339 {
namespace {

bool is_leap_year(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int days_in_month(int y, int m) {
  static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && is_leap_year(y) ? 29 : days[m - 1];
}

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's days_from_civil).
std::int64_t days_from_civil(int y, int m, int d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<std::int64_t>(y - era * 400);
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  bool at_end() const { return pos_ >= text_.size(); }
  char peek() const { return text_[pos_]; }
  std::size_t pos() const { return pos_; }
  void skip() { ++pos_; }

  // Exactly `width` ASCII digits into `out`, then at most `max` ("invalid <what> N" if not);
  // a missing digit names where the field starts.
  Result<void> number(int width, const char* what, int max, int& out) {
    const std::size_t start = pos_;
    int value = 0;
    for (int i = 0; i < width; ++i) {
      if (at_end() || peek() < '0' || peek() > '9') {
        return fail("expected " + std::to_string(width) + "-digit " + what + " at position " +
                    std::to_string(start));
      }
      value = value * 10 + (peek() - '0');
      skip();
    }
    if (value > max) return fail(std::string("invalid ") + what + " " + std::to_string(value));
    out = value;
    return {};
  }

  Result<void> literal(char c) { return literal(c, c); }
  Result<void> literal(char c, char alt) {
    if (at_end() || (peek() != c && peek() != alt)) {
      return fail(std::string("expected '") + c + "' at position " + std::to_string(pos_));
    }
    skip();
    return {};
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

#define QORVA_STEP(expr) \
  if (auto step = (expr); !step) return std::unexpected(step.error())

}  // namespace

Result<DateTime> parse_date_time(std::string_view text) {
  Reader in(text);
  DateTime t;

  QORVA_STEP(in.number(4, "year", 9999, t.year));
  QORVA_STEP(in.literal('-'));
  QORVA_STEP(in.number(2, "month", 12, t.month));
  if (t.month == 0) return fail("invalid month 0");
  QORVA_STEP(in.literal('-'));
  QORVA_STEP(in.number(2, "day", 31, t.day));
  if (t.day == 0 || t.day > days_in_month(t.year, t.month)) {
    return fail("invalid day " + std::to_string(t.day) + " in month " + std::to_string(t.month) + " of " +
                std::to_string(t.year));
  }
  QORVA_STEP(in.literal('T', 't'));
  QORVA_STEP(in.number(2, "hour", 23, t.hour));
  QORVA_STEP(in.literal(':'));
  QORVA_STEP(in.number(2, "minute", 59, t.minute));
  QORVA_STEP(in.literal(':'));
  QORVA_STEP(in.number(2, "second", 60, t.second));

  if (!in.at_end() && in.peek() == '.') {
    in.skip();
    const std::size_t start = in.pos();
    while (!in.at_end() && in.peek() >= '0' && in.peek() <= '9') in.skip();
    if (in.pos() == start) {
      return fail("expected fraction digits at position " + std::to_string(start));
    }
    t.fraction = std::string(text.substr(start, in.pos() - start));
  }

  if (in.at_end()) return fail("missing time offset");
  const char sign = in.peek();
  if (sign == 'Z' || sign == 'z') {
    in.skip();
  } else if (sign == '+' || sign == '-') {
    in.skip();
    int hours = 0, minutes = 0;
    QORVA_STEP(in.number(2, "offset hour", 23, hours));
    QORVA_STEP(in.literal(':'));
    QORVA_STEP(in.number(2, "offset minute", 59, minutes));
    t.offset_minutes = (sign == '-' ? -1 : 1) * (hours * 60 + minutes);
    t.unknown_local_offset = sign == '-' && t.offset_minutes == 0;
  } else {
    return fail("invalid time offset at position " + std::to_string(in.pos()));
  }
  if (!in.at_end()) {
    return fail("unexpected text after the time offset at position " + std::to_string(in.pos()));
  }

  if (t.second == 60) {
    constexpr int day_minutes = 24 * 60;
    const int utc = ((t.hour * 60 + t.minute - t.offset_minutes) % day_minutes + day_minutes) % day_minutes;
    if (utc != 23 * 60 + 59) return fail("leap second not at 23:59:60 UTC");
  }
  return t;
}

#undef QORVA_STEP

std::int64_t DateTime::unix_seconds() const {
  const int s = second == 60 ? 59 : second;
  return days_from_civil(year, month, day) * 86400 + std::int64_t{hour} * 3600 + std::int64_t{minute} * 60 +
         s - static_cast<std::int64_t>(offset_minutes) * 60;
}

}  // namespace qorva::rfc3339
