/*
 * Tests how a command's string argument is taken out of a request body, and the exact failure text
 * when it cannot be. The same table runs over two body forms, a parsed JSON tree and whatever
 * json_body makes of the raw bytes, so both must give the same values and messages. A body of raw
 * bytes is tested separately. The last test covers the number formatting that also appears in the
 * messages about floating-point values.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "src/commands/arg_decode.h"
#include "src/commands/scheme_intake.h"

namespace qorva::commands {
namespace {

CommandRequest with_json(const char* text) {
  CommandRequest r;
  // parse throws on malformed text, so each body given here has to be valid JSON.
  r.body = nlohmann::json::parse(text);
  return r;
}

// The body as the scheme transport holds it: an object of one plain string member stays text.
CommandRequest as_received(const char* text) {
  CommandRequest r;
  r.body = json_body(ByteBuffer(std::span(reinterpret_cast<const std::uint8_t*>(text), std::strlen(text))));
  return r;
}

// A missing key and a wrong type fail differently. Keys match exactly, so "Data", "dat" and
// "datas" all count as missing "data". A body that is not an object, such as null, [1,2] or 7, is
// also reported as a missing key, not as a wrong type. Other members are ignored:
// {"data":"","other":5} yields the empty string.
TEST(DecodeStringArg, TheFirstRuleThatAppliesDecides) {
  struct Case {
    const char* body;  // JSON text
    const char* command;
    const char* key;
    const char* want;  // value, or the whole failure text
    bool ok;
  } cases[] = {
      {R"({"data":"x"})", "bench_report", "data", "x", true},
      {R"({"data":"","other":5})", "bench_report", "data", "", true},
      {R"({"data":"  a\nb "})", "bench_report", "data", "  a\nb ", true},
      {R"({"url":5})", "open_external", "url",
       "invalid args `url` for command `open_external`: invalid type: integer `5`, expected a string", false},
      {R"({"data":null})", "bench_report", "data",
       "invalid args `data` for command `bench_report`: invalid type: null, expected a string", false},
      {R"({"data":true})", "bench_report", "data",
       "invalid args `data` for command `bench_report`: invalid type: boolean `true`, expected a string",
       false},
      {R"({"data":-12})", "bench_report", "data",
       "invalid args `data` for command `bench_report`: invalid type: integer `-12`, expected a string",
       false},
      {R"({"data":18446744073709551615})", "bench_report", "data",
       "invalid args `data` for command `bench_report`: invalid type: integer `18446744073709551615`, "
       "expected a string",
       false},
      {R"({"data":0.1})", "bench_report", "data",
       "invalid args `data` for command `bench_report`: invalid type: floating point `0.1`, expected a "
       "string",
       false},
      {R"({"data":1e21})", "bench_report", "data",
       "invalid args `data` for command `bench_report`: invalid type: floating point "
       "`1000000000000000000000`, expected a string",
       false},
      {R"({"data":1e-7})", "bench_report", "data",
       "invalid args `data` for command `bench_report`: invalid type: floating point `0.0000001`, "
       "expected a string",
       false},
      {R"({"data":[1]})", "bench_report", "data",
       "invalid args `data` for command `bench_report`: invalid type: sequence, expected a string", false},
      {R"({"data":{}})", "bench_report", "data",
       "invalid args `data` for command `bench_report`: invalid type: map, expected a string", false},
      {R"({"Data":"x"})", "bench_report", "data",
       "invalid args `data` for command `bench_report`: command bench_report missing required key data",
       false},
      {R"({"dat":"x"})", "bench_report", "data",
       "invalid args `data` for command `bench_report`: command bench_report missing required key data",
       false},
      {R"({"datas":"x"})", "bench_report", "data",
       "invalid args `data` for command `bench_report`: command bench_report missing required key data",
       false},
      {R"({"":""})", "open_external", "url",
       "invalid args `url` for command `open_external`: command open_external missing required key url",
       false},
      {R"({"data":""})", "bench_report", "data", "", true},
      {"{\"data\":\"caf\xC3\xA9 </script>\"}", "bench_report", "data", "caf\xC3\xA9 </script>", true},
      {R"({"data":"a\"b"})", "bench_report", "data", "a\"b", true},
      {"null", "bench_report", "data",
       "invalid args `data` for command `bench_report`: command bench_report missing required key data",
       false},
      {R"("data")", "open_external", "url",
       "invalid args `url` for command `open_external`: command open_external missing required key url",
       false},
      {"[1,2]", "open_external", "url",
       "invalid args `url` for command `open_external`: command open_external missing required key url",
       false},
      {"7", "open_external", "url",
       "invalid args `url` for command `open_external`: command open_external missing required key url",
       false},
  };
  // Each body parsed, and as the scheme transport holds it (text kept for one string member).
  for (auto* form : {&with_json, &as_received}) {
    for (const auto& c : cases) {
      auto got = decode_string_arg(form(c.body), c.command, c.key);
      if (c.ok) {
        // The ASSERT ends the test before a failed result is dereferenced; the one in the other
        // branch guards error() in the same way.
        ASSERT_TRUE(got) << c.body << ": " << got.error().message;
        EXPECT_EQ(*got, c.want);
      } else {
        ASSERT_FALSE(got) << c.body;
        EXPECT_EQ(got.error().message, c.want) << c.body;
      }
    }
  }
}

TEST(DecodeStringArg, KeepsTheStringExactlyAsSent) {
  auto got = decode_string_arg(with_json(R"({"data":"\u0000 \u2028 \ud83d\ude00"})"), "bench_report", "data");
  ASSERT_TRUE(got);
  // The explicit length is needed because the literal starts with NUL. It counts 1 byte for NUL, 3
  // for U+2028, 4 for the emoji sent as a surrogate pair and 2 for the spaces, 10 in all.
  EXPECT_EQ(*got, std::string("\0 \xE2\x80\xA8 \xF0\x9F\x98\x80", 10));
}

// The payload kind is checked before the key is looked up, so the message speaks of bytes and not
// of a missing key.
TEST(DecodeStringArg, BytesPayloadIsRefusedFirst) {
  CommandRequest r;
  r.body = Bytes{1, 2, 3};
  auto got = decode_string_arg(r, "bench_report", "data");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message,
            "invalid args `data` for command `bench_report`: command bench_report expected a value "
            "for key data but the IPC call used a bytes payload");
}

TEST(ShortestDouble, ReadsBackTheSameDouble) {
  // The list includes the smallest normal double and the largest finite one, the ends where a
  // formatter is most likely to lose digits.
  for (double v : {0.1, 1.0 / 3.0, 5.0, -0.0, 1e21, 123456.789, 2.2250738585072014e-308, -7.25e-5,
                   1.7976931348623157e308}) {
    const std::string text = shortest_double(v);
    EXPECT_EQ(std::stod(text), v) << text;
  }
  // The output is positional, without an exponent: 1.5e300 is 15 followed by 299 zeros, and a
  // whole number has no decimal point.
  EXPECT_EQ(shortest_double(5.0), "5");
  EXPECT_EQ(shortest_double(123456.789), "123456.789");
  EXPECT_EQ(shortest_double(-7.25e-5), "-0.0000725");
  EXPECT_EQ(shortest_double(1.5e300), "15" + std::string(299, '0'));
  // This is the double just above the one nearest 0.3, so it needs all 17 digits; anything shorter
  // would read back as another value.
  EXPECT_EQ(shortest_double(0.30000000000000004), "0.30000000000000004");
}

}  // namespace
}  // namespace qorva::commands
