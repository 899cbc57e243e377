// Exact error texts, calendar rules, the leap-second rule and the instant a date-time names.

#include "lib/rfc3339/rfc3339.h"

#include <gtest/gtest.h>

namespace {

using qorva::rfc3339::parse_date_time;

// Checks the date-time parser with tables of inputs and expected results. Parsing either yields
// the fields or an error whose text is compared in full, and unix_seconds() then turns the fields
// into an instant. The tables go from rejected text through calendar and leap-second rules to
// offsets and instants. Positions in messages are zero-based: in "2024-01-01T00:00:00+01" the sign
// is at 19 and the digits at 20 and 21, so the missing colon is reported at 22.
TEST(Rfc3339Parse, ErrorsNameTheProblem) {
  struct Case {
    std::string_view input, message;
  } cases[] = {
      {"2024-13-01T00:00:00Z", "invalid month 13"},
      {"2024-00-01T00:00:00Z", "invalid month 0"},
      {"2024-01-01T00:00:00", "missing time offset"},
      {"2024-01-01T00:00:00.5", "missing time offset"},
      {"2023-02-29T00:00:00Z", "invalid day 29 in month 2 of 2023"},
      {"2024-04-31T00:00:00Z", "invalid day 31 in month 4 of 2024"},
      {"2024-04-00T00:00:00Z", "invalid day 0 in month 4 of 2024"},
      {"2024-01-01T24:00:00Z", "invalid hour 24"},
      {"2024-01-01T00:60:00Z", "invalid minute 60"},
      {"2024-01-01T00:00:61Z", "invalid second 61"},
      {"2024-01-01T23:59:60+01:00", "leap second not at 23:59:60 UTC"},
      {"2024-01-01T00:00:00+24:00", "invalid offset hour 24"},
      {"2024-01-01T00:00:00+01:60", "invalid offset minute 60"},
      {"2024-01-01T00:00:00+01", "expected ':' at position 22"},
      {"2024-01-01T00:00:00+0100", "expected ':' at position 22"},
      {"2024-01-01T00:00:00.Z", "expected fraction digits at position 20"},
      {"2024-01-01T00:00:00 Z", "invalid time offset at position 19"},
      {"2024-01-01T00:00:00ZZ", "unexpected text after the time offset at position 20"},
      {"2024-01-01 00:00:00Z", "expected 'T' at position 10"},
      {"24-01-01T00:00:00Z", "expected 4-digit year at position 0"},
      {"2024-1-01T00:00:00Z", "expected 2-digit month at position 5"},
      {"2024/01/01T00:00:00Z", "expected '-' at position 4"},
      {"", "expected 4-digit year at position 0"},
  };
  for (const auto& c : cases) {
    auto r = parse_date_time(c.input);
    // Stops here if the input was accepted, since there would be no error to read on the next
    // line.
    ASSERT_FALSE(r.has_value()) << c.input;
    EXPECT_EQ(r.error().message, c.message) << c.input;
  }
}

// A year divisible by 4 is a leap year, except for centuries not divisible by 400. So 2000 has a
// 29 February and 1900 has none, and year 0000 counts as a leap year because 0 is divisible by
// 400.
TEST(Rfc3339Parse, DaysPerMonthFollowLeapYears) {
  struct Case {
    std::string_view input;
    bool valid;
  } cases[] = {
      {"2024-02-29T00:00:00Z", true},  {"2023-02-29T00:00:00Z", false}, {"2000-02-29T00:00:00Z", true},
      {"1900-02-29T00:00:00Z", false}, {"0000-02-29T00:00:00Z", true},  {"2023-02-28T00:00:00Z", true},
      {"2024-01-31T00:00:00Z", true},  {"2024-06-31T00:00:00Z", false}, {"2024-11-30T00:00:00Z", true},
      {"2024-12-32T00:00:00Z", false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_date_time(c.input).has_value(), c.valid) << c.input;
}

// The offset is taken off before the time is judged, so the local hour alone decides nothing:
// 00:59:60 passes with +01:00 but fails with -01:00.
TEST(Rfc3339Parse, LeapSecondOnlyAtTheEndOfTheUtcDay) {
  struct Case {
    std::string_view input;
    bool valid;
  } cases[] = {
      {"2016-12-31T23:59:60Z", true},
      {"2016-12-31T15:59:60-08:00", true},  // 23:59:60 UTC
      {"2017-01-01T05:29:60+05:30", true},  // 23:59:60 UTC the previous day
      {"2016-12-31T23:59:60-00:00", true},
      {"2016-12-31T23:59:60+01:00", false},  // 22:59:60 UTC
      {"2016-12-31T23:58:60Z", false},
      {"2017-01-01T00:59:60+01:00", true},   // 23:59:60 UTC the previous day
      {"2016-12-31T00:59:60-01:00", false},  // 01:59:60 UTC
  };
  for (const auto& c : cases) EXPECT_EQ(parse_date_time(c.input).has_value(), c.valid) << c.input;
}

TEST(Rfc3339Parse, FieldsAndOffsets) {
  // Lower-case t and z are accepted as separators. The fraction is kept as its digits, so the
  // trailing zero of "870" must survive.
  auto t = parse_date_time("1937-01-01t12:00:27.870z");
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->year, 1937);
  EXPECT_EQ(t->month, 1);
  EXPECT_EQ(t->day, 1);
  EXPECT_EQ(t->hour, 12);
  EXPECT_EQ(t->minute, 0);
  EXPECT_EQ(t->second, 27);
  EXPECT_EQ(t->fraction, "870");
  EXPECT_EQ(t->offset_minutes, 0);
  EXPECT_FALSE(t->unknown_local_offset);

  // Offsets are signed minutes: +05:30 is 5 * 60 + 30 = 330, and -08:00 is -480. Both +00:00 and
  // -00:00 give 0, so only the flag tells them apart; RFC 3339 uses the negative form for an
  // unknown local offset.
  struct Case {
    std::string_view input;
    int offset;
    bool unknown;
  } cases[] = {
      {"2024-01-01T00:00:00+05:30", 330, false},
      {"2024-01-01T00:00:00-08:00", -480, false},
      {"2024-01-01T00:00:00+00:00", 0, false},
      {"2024-01-01T00:00:00-00:00", 0, true},
  };
  for (const auto& c : cases) {
    auto r = parse_date_time(c.input);
    ASSERT_TRUE(r.has_value()) << c.input;
    EXPECT_EQ(r->offset_minutes, c.offset) << c.input;
    EXPECT_EQ(r->unknown_local_offset, c.unknown) << c.input;
  }
}

// The instant is the local time minus the offset, so 16:39:57-08:00 is 00:39:57 UTC on the next
// day. Fractions are dropped towards the earlier second, also before 1970: the 1937 case lies at
// -1041337172.13 and gives -1041337173.
TEST(Rfc3339Instant, UnixSecondsHonourTheOffset) {
  struct Case {
    std::string_view input;
    std::int64_t seconds;
  } cases[] = {
      {"1970-01-01T00:00:00Z", 0},
      {"1985-04-12T23:20:50.52Z", 482196050},
      {"1996-12-19T16:39:57-08:00", 851042397},
      {"1937-01-01T12:00:27.87+00:20", -1041337173},
      {"1990-12-31T23:59:60Z", 662687999},  // folded onto :59
      {"1990-12-31T15:59:60-08:00", 662687999},
      {"0001-01-01T00:00:00Z", -62135596800},
      {"9999-12-31T23:59:59Z", 253402300799},
  };
  for (const auto& c : cases) {
    auto r = parse_date_time(c.input);
    ASSERT_TRUE(r.has_value()) << c.input;
    EXPECT_EQ(r->unix_seconds(), c.seconds) << c.input;
  }
}

}  // namespace
