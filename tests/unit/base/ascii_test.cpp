// ASCII case folding: letters A-Z only; other bytes, including Latin-1 letters, compare as they are.

#include "lib/base/ascii.h"

#include <gtest/gtest.h>

namespace qorva {
namespace {

TEST(Ascii, CaseInsensitiveEqualityFoldsOnlyAsciiLetters) {
  struct Case {
    std::string_view a, b;
    bool equal;
  };
  const Case cases[] = {
      {"", "", true},
      {"Content-Type", "content-type", true},
      {"HTTPS", "https", true},
      {"a", "ab", false},
      {"[", "{", false},  // 0x5B and 0x7B differ by 0x20 but are not letters
      {"@", "`", false},
      {"\xC4", "\xE4", false},          // Latin-1 capital and small A with diaeresis
      {"\xC3\x84", "\xC3\xA4", false},  // the same letters in UTF-8
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ascii_iequals(c.a, c.b), c.equal) << c.a << " / " << c.b;
    EXPECT_EQ(ascii_iequals(c.b, c.a), c.equal) << c.b << " / " << c.a;
  }
}

TEST(Ascii, CaseInsensitivePrefix) {
  EXPECT_TRUE(ascii_istarts_with("<HTML>", "<html"));
  EXPECT_TRUE(ascii_istarts_with("abc", ""));
  EXPECT_FALSE(ascii_istarts_with("<h", "<html"));
  EXPECT_FALSE(ascii_istarts_with("x<html", "<html"));
}

}  // namespace
}  // namespace qorva
