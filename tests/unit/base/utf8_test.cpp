// Strict UTF-8 validation and the lossy decoder built on the same step: what is well formed,
// and how much of an ill-formed sequence one U+FFFD replaces.

#include "lib/base/utf8.h"

#include <gtest/gtest.h>

namespace qorva {
namespace {

TEST(Utf8, StrictValidation) {
  struct Case {
    std::string bytes;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"https://qorvastudio.vn/studio", true},
      {"http://t\xc3\xa9st/\xe6\x97\xa5\xf0\x9f\x98\x80", true},
      {"\xef\xbf\xbf", true},      // U+FFFF is a valid scalar value
      {"\xf4\x8f\xbf\xbf", true},  // U+10FFFF
      {"\xff", false},
      {"\x80", false},              // stray continuation byte
      {"\xc3", false},              // truncated
      {"\xe6\x97", false},          // truncated
      {"\xc0\xaf", false},          // overlong '/'
      {"\xe0\x80\xaf", false},      // overlong
      {"\xf0\x80\x80\xaf", false},  // overlong
      {"\xed\xa0\x80", false},      // surrogate U+D800
      {"\xf4\x90\x80\x80", false},  // above U+10FFFF
      {"\xf5\x80\x80\x80", false},
      {"ok\xe6\x97", false},           // valid prefix, truncated end
      {std::string("a\0b", 3), true},  // NUL is valid UTF-8
  };
  for (const Case& c : cases) EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << testing::PrintToString(c.bytes);
}

TEST(Utf8, LossyReplacesEachMaximalSubpartOnce) {
  constexpr std::string_view kR = "\xEF\xBF\xBD";
  const std::string r(kR);
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"t\xc3\xa9st \xf0\x9f\x98\x80", "t\xc3\xa9st \xf0\x9f\x98\x80"},
      {"\xe6\x97x", r + "x"},               // truncated three-byte form: one replacement
      {"\xf0\x9f\x98", r},                  // truncated at the end of input
      {"\xc0\xaf", r + r},                  // C0 never starts a sequence: two lone bytes
      {"\xed\xa0\x80", r + r + r},          // surrogate: E0..9F second byte range fails at once
      {"\xf4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
      {"\x80\x80", r + r},                  // stray continuation bytes, one each
      {"a\xffz", "a" + r + "z"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(utf8_lossy(c.in), c.out) << testing::PrintToString(c.in);
    EXPECT_TRUE(is_valid_utf8(utf8_lossy(c.in))) << testing::PrintToString(c.in);
  }
}

}  // namespace
}  // namespace qorva
