#include <gtest/gtest.h>

#include <string>

#include "src/commands/arg_decode.h"
#include "src/commands/quick_json.h"

namespace qorva::commands {
namespace {

using nlohmann::json;

// Same value and the same kind at every level (1 as unsigned and 1 as signed compare equal).
void expect_same(const json& got, const json& want, const std::string& where) {
  // The kinds are compared first because nlohmann's == treats 1 and 1.0 as equal, which would hide
  // an integer read as a double.
  ASSERT_EQ(got.type(), want.type()) << where;
  ASSERT_EQ(got, want) << where;
  if (got.is_structured()) {
    auto g = got.begin();
    // Walking both containers in step is sound because the equality check above has already proved
    // the same size and, for objects, the same names. The recursion adds the check of kinds at the
    // deeper levels.
    for (auto w = want.begin(); w != want.end(); ++w, ++g) expect_same(*g, *w, where);
  }
}

// Even levels open an object with the member "a" and odd levels an array, so both container kinds
// count towards the depth. With depth 3 and inner 1 the text is {"a":[{"a":1}]}; the second loop
// runs backwards so that the brackets close in matching order.
std::string nested(int depth, const std::string& inner) {
  std::string text;
  for (int i = 0; i < depth; ++i) text += i % 2 == 0 ? R"({"a":)" : "[";
  text += inner;
  for (int i = depth - 1; i >= 0; --i) text += i % 2 == 0 ? "}" : "]";
  return text;
}

TEST(QuickJson, ReadsWhatTheGeneralReaderReadsWithTheSameKinds) {
  const std::string long_text(100000, 'x');
  // The integer row sits on the edges of the 64-bit types: 18446744073709551615 is the largest
  // unsigned value and -9223372036854775808 the smallest signed one. The last entry nests exactly
  // to kQuickJsonDepth, which must still be read; one level more is in the declined list.
  const std::string cases[] = {
      R"({"data":"x"})",
      R"( { "data" : "x" , "n" : null } )",
      "{\"data\":\"" + long_text + "\"}",
      R"({"a":true,"b":false,"c":null,"d":[],"e":{},"f":[1,[2,[3]]]})",
      R"([0, -0, 7, -7, 18446744073709551615, -9223372036854775808, 9223372036854775808])",
      R"([1.5, -0.0, 0.1, 1e3, 1E-7, 2.5e+10, 5.0, 1.7976931348623157e308])",
      R"(["\"\\\/\b\f\n\r\t", "\u0041\u00e9\u20ac", "\ud83d\ude00", "a\u0000b"])",
      "[\"h\xC3\xA9llo \xE2\x82\xAC \xF0\x9F\x98\x80\", \"\xE2\x80\xA8\"]",
      R"({"b":1,"a":2,"b":3})",  // a repeated name: the last value stays
      R"({"k":{"x":1},"k":"later"})",
      R"("just a string")",
      "42",
      "\t\r\n[1]\n",
      nested(kQuickJsonDepth, "1"),
  };
  for (const std::string& text : cases) {
    const auto quick = quick_json(text);
    // The message is cut to 80 characters so that the entry with 100,000 letters does not flood
    // the output.
    ASSERT_TRUE(quick.has_value()) << text.substr(0, 80);
    expect_same(*quick, json::parse(text), text.substr(0, 80));
  }
}

// Declined texts go to the general reader: its value or its exact error stands.
TEST(QuickJson, DeclinesWhatItCannotReadExactlyAndTheGeneralReaderDecides) {
  // Declined does not mean invalid. The integers just past the 64-bit limits and the text one
  // level too deep are good JSON that the general reader accepts, while entries such as [01] make
  // it throw.
  const std::string declined[] = {
      "",
      "   ",
      R"({"data":"x"} trailing)",
      R"({"data":"x")",
      R"({"data":"unterminated})",
      R"({"data" "x"})",
      R"({data:"x"})",
      R"({"a":1,})",
      R"([1,])",
      "[01]",
      "[-]",
      "[1.]",
      "[.5]",
      "[1e]",
      "[+1]",
      "[tru]",
      "[nul]",
      "[18446744073709551616]",  // beyond u64: the general reader makes it a double
      "[-9223372036854775809]",  // beyond i64: likewise
      "[1e400]",
      "[\"tab\there\"]",
      "[\"\\x\"]",
      "[\"\\u12\"]",
      "[\"\\ud800\"]",           // lone high surrogate
      "[\"\\udc00\"]",           // lone low surrogate
      "[\"\\ud800\\u0041\"]",    // high surrogate not followed by a low one
      "[\"\xC0\xAF\"]",          // overlong
      "[\"\xED\xA0\x80\"]",      // an encoded surrogate
      "[\"\xF4\x90\x80\x80\"]",  // beyond U+10FFFF
      "[\"\xE2\x82\"]",          // truncated
      "[\"\xFF\"]",
      "{\"\xC3\":1}",  // invalid UTF-8 in a name
      nested(kQuickJsonDepth + 1, "1"),
  };
  for (const std::string& text : declined) {
    EXPECT_FALSE(quick_json(text).has_value()) << text.substr(0, 80);
    // The marker stands for "did not throw". Since the two strings must match, a text that one
    // reader accepts and the other rejects fails as well.
    std::string general_error = "<none>";
    std::string read_error = "<none>";
    json general, read;
    try {
      general = json::parse(text);
    } catch (const json::exception& e) {
      general_error = e.what();
    }
    // Each reader has its own try block, so an exception from the first does not skip the second.
    try {
      read = read_json(text);
    } catch (const json::exception& e) {
      read_error = e.what();
    }
    EXPECT_EQ(read_error, general_error) << text.substr(0, 80);
    if (general_error == "<none>") expect_same(read, general, text.substr(0, 80));
  }
}

// The general reader stops at a U+0000 byte, so a text cut there would read as the shorter text
// before it; read_json refuses such a text whole. An empty view may have no data at all.
TEST(QuickJson, ReadJsonRefusesARawNulAndAnEmptyView) {
  const std::string cut("{\"cmd\":\"c\",\"payload\":{}}\0,\"url\":\"x\"}", 36);
  EXPECT_THROW((void)read_json(cut), json::exception);
  EXPECT_THROW((void)read_json(std::string_view{}), json::exception);
}

// The argument-type texts depend on the exact kind of each value read.
TEST(QuickJson, KindsReadGiveTheArgumentTypeTexts) {
  // The kind shows in the wording: 18446744073709551615 still fits an unsigned integer, but one
  // more becomes a double and prints as 18446744073709552000, its shortest digits padded with
  // zeros. 5.0 loses its fraction in print yet stays a floating point.
  const std::pair<const char*, const char*> cases[] = {
      {"1.5", "floating point `1.5`"},
      {"5.0", "floating point `5`"},
      {"1e21", "floating point `1000000000000000000000`"},
      {"0.1", "floating point `0.1`"},
      {"-0", "integer `0`"},
      {"-7", "integer `-7`"},
      {"18446744073709551615", "integer `18446744073709551615`"},
      {"18446744073709551616", "floating point `18446744073709552000`"},
      {"true", "boolean `true`"},
      {"null", "null"},
      {"[1]", "sequence"},
      {R"({"a":1})", "map"},
  };
  for (const auto& [text, described] : cases) {
    EXPECT_EQ(describe_json_type(read_json(text)), described) << text;
  }
}

// The one-string-member form answers only where the general reader reads exactly that object,
// with name and value as the very bytes of the text.
TEST(QuickStringMember, AnswersOnlyForOnePlainStringMember) {
  const std::string long_text(100000, 'x');
  const std::string answered[] = {
      R"({"data":"x"})",
      R"({"data":""})",
      R"({"":""})",
      R"({"a":"}"})",
      R"({"a":"[1,2]"})",
      R"({"a":":"})",
      R"({":":"{"})",
      "{\"data\":\"" + long_text + "\"}",
      "{\"n\xC3\xA9\":\"h\xC3\xA9llo \xE2\x82\xAC \xF0\x9F\x98\x80 \xE2\x80\xA8 </script>\"}",
      "{\"data\":\"\x7F\"}",
  };
  for (const std::string& text : answered) {
    const auto member = quick_string_member(text);
    ASSERT_TRUE(member.has_value()) << text.substr(0, 80);
    expect_same(json::object({{std::string(member->name), std::string(member->value)}}), json::parse(text),
                text.substr(0, 80));
    // These pointer checks prove that the results are views and not copies. In {"data":"x"}, 12
    // bytes long, the name starts at offset 2 after {" and the value ends at offset 10, just
    // before "}.
    EXPECT_EQ(member->name.data(), text.data() + 2);
    EXPECT_EQ(member->value.data() + member->value.size(), text.data() + text.size() - 2);
  }
  // Many of these are valid JSON, but spaces, escapes or a second member mean that the bytes
  // between the outer quotes are not simply one name and one value. The entry with a NUL passes
  // its length, 15, because a string built from the bare literal would stop at that byte.
  const std::string declined[] = {
      "",
      "{}",
      R"({"":"})",
      R"({"a":"})",
      R"({"a"})",
      R"({"a":})",
      R"({"a""b"})",
      R"( {"data":"x"})",
      R"({"data":"x"} )",
      R"({ "data":"x"})",
      R"({"data" :"x"})",
      R"({"data": "x"})",
      R"({"data":"x" })",
      R"({"data":"x","b":"y"})",
      R"({"data":"x","data":"y"})",
      R"({"a":"b"}"})",
      R"({"a":"b"c"})",
      R"({"data":1})",
      R"({"data":null})",
      R"({"data":["x"]})",
      R"({"data":{"x":"y"}})",
      R"(["data","x"])",
      R"({"data":"a\nb"})",
      R"({"da\u0074a":"x"})",
      R"({"data":"\\"})",
      "{\"data\":\"tab\there\"}",
      std::string("{\"data\":\"nul\0\"}", 15),
      "{\"data\":\"\xFF\"}",
      "{\"data\":\"\xC0\xAF\"}",
      "{\"data\":\"\xED\xA0\x80\"}",
      "{\"data\":\"\xE2\x82\"}",
      "{\"\xC3\":\"x\"}",
      R"({"data":"x")",
      R"({"data":"x})",
  };
  for (const std::string& text : declined) {
    EXPECT_FALSE(quick_string_member(text).has_value()) << text.substr(0, 80);
  }
}

}  // namespace
}  // namespace qorva::commands
