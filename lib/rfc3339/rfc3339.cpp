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

  // Exactly `width` ASCII digits as a number; a failure names where the field starts.
  Result<int> digits(int width, const char* what) {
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
    return value;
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

#define QORVA_TRY(var, expr) \
  auto var = (expr);         \
  if (!var) return std::unexpected(var.error())

}  // namespace

Result<DateTime> parse_date_time(std::string_view text) {
  Reader in(text);
  DateTime t;

  QORVA_TRY(year, in.digits(4, "year"));
  QORVA_TRY(dash1, in.literal('-'));
  QORVA_TRY(month, in.digits(2, "month"));
  if (*month < 1 || *month > 12) return fail("invalid month " + std::to_string(*month));
  QORVA_TRY(dash2, in.literal('-'));
  QORVA_TRY(day, in.digits(2, "day"));
  if (*day < 1 || *day > days_in_month(*year, *month)) {
    return fail("invalid day " + std::to_string(*day) + " in month " + std::to_string(*month) +
                " of " + std::to_string(*year));
  }
  t.year = *year;
  t.month = *month;
  t.day = *day;

  QORVA_TRY(sep, in.literal('T', 't'));
  QORVA_TRY(hour, in.digits(2, "hour"));
  if (*hour > 23) return fail("invalid hour " + std::to_string(*hour));
  QORVA_TRY(colon1, in.literal(':'));
  QORVA_TRY(minute, in.digits(2, "minute"));
  if (*minute > 59) return fail("invalid minute " + std::to_string(*minute));
  QORVA_TRY(colon2, in.literal(':'));
  QORVA_TRY(second, in.digits(2, "second"));
  if (*second > 60) return fail("invalid second " + std::to_string(*second));
  t.hour = *hour;
  t.minute = *minute;
  t.second = *second;

  if (!in.at_end() && in.peek() == '.') {
    in.skip();
    const std::size_t start = in.pos();
    while (!in.at_end() && in.peek() >= '0' && in.peek() <= '9') in.skip();
    if (in.pos() == start)
      return fail("expected fraction digits at position " + std::to_string(start));
    t.fraction = std::string(text.substr(start, in.pos() - start));
  }

  if (in.at_end()) return fail("missing time offset");
  const char sign = in.peek();
  if (sign == 'Z' || sign == 'z') {
    in.skip();
  } else if (sign == '+' || sign == '-') {
    in.skip();
    QORVA_TRY(oh, in.digits(2, "offset hour"));
    if (*oh > 23) return fail("invalid offset hour " + std::to_string(*oh));
    QORVA_TRY(colon3, in.literal(':'));
    QORVA_TRY(om, in.digits(2, "offset minute"));
    if (*om > 59) return fail("invalid offset minute " + std::to_string(*om));
    t.offset_minutes = (sign == '-' ? -1 : 1) * (*oh * 60 + *om);
    t.unknown_local_offset = sign == '-' && t.offset_minutes == 0;
  } else {
    return fail("invalid time offset at position " + std::to_string(in.pos()));
  }
  if (!in.at_end())
    return fail("unexpected text after the time offset at position " + std::to_string(in.pos()));

  if (t.second == 60) {
    constexpr int day_minutes = 24 * 60;
    const int utc =
        ((t.hour * 60 + t.minute - t.offset_minutes) % day_minutes + day_minutes) % day_minutes;
    if (utc != 23 * 60 + 59) return fail("leap second not at 23:59:60 UTC");
  }
  return t;
}

std::int64_t DateTime::unix_seconds() const {
  const int s = second == 60 ? 59 : second;
  return days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 + s -
         static_cast<std::int64_t>(offset_minutes) * 60;
}

}  // namespace qorva::rfc3339
