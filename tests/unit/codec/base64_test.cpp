// RFC 4648 test vectors both ways, the strict decoder's four error texts and round trips.

#include "lib/codec/base64.h"

#include <gtest/gtest.h>

namespace {

using qorva::codec::base64_decode;
using qorva::codec::base64_encode;

std::string as_text(const std::vector<std::uint8_t>& b) { return std::string(b.begin(), b.end()); }

// The inputs cover the three possible tails: one byte left over gives "==", two give "=", and a
// full group of three gives no padding.
TEST(Base64, Rfc4648VectorsBothWays) {
  struct Case {
    std::string_view plain, encoded;
  } cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base64_encode(c.plain), c.encoded);
    auto d = base64_decode(c.encoded);
    ASSERT_TRUE(d.has_value()) << c.encoded << ": " << d.error().message;
    EXPECT_EQ(as_text(*d), c.plain);
  }
}

// The cases also fix the order of the checks: symbols, then length, then padding, then the last
// symbol's unused bits. In "Zh==" two symbols carry 12 bits for one byte, so the low four must be
// zero; 'h' is 33, binary 100001, while 'g' is 32 and passes. In "Zm9=" two bits are spare, and
// '9' is 61, binary 111101. Byte 0xC3 must be reported as 195, so symbols count as unsigned.
TEST(Base64, StrictDecodingErrors) {
  struct Case {
    std::string_view input, message;
  } cases[] = {
      {"Zm 9v", "Invalid symbol 32, offset 2."},
      {"Zm9v\n", "Invalid symbol 10, offset 4."},
      {"Zm9v\r\n", "Invalid symbol 13, offset 4."},
      {"Zm-v", "Invalid symbol 45, offset 2."},  // URL-safe alphabet is not accepted
      {"Zm_v", "Invalid symbol 95, offset 2."},
      {"Zm=9v", "Invalid symbol 61, offset 2."},  // "=" before the end
      {"Zg==Zg==", "Invalid symbol 61, offset 2."},
      {"\xc3\xa9Zm9", "Invalid symbol 195, offset 0."},
      {"Zm9v!", "Invalid symbol 33, offset 4."},  // symbol checked before length
      {"Z", "Invalid input length."},
      {"Z===", "Invalid input length."},
      {"Zm9vY", "Invalid input length."},
      {"Zg", "Invalid padding."},  // missing "=="
      {"Zg=", "Invalid padding."},
      {"Zm8", "Invalid padding."},
      {"Zg===", "Invalid padding."},
      {"Zm9v=", "Invalid padding."},
      {"=", "Invalid padding."},
      {"Zh==", "Invalid last symbol 104, offset 1."},  // 'h' leaves low bits set
      {"Zm9=", "Invalid last symbol 57, offset 2."},
      {"Zm9vYh==", "Invalid last symbol 104, offset 5."},
  };
  for (const auto& c : cases) {
    auto r = base64_decode(c.input);
    ASSERT_FALSE(r.has_value()) << c.input;
    EXPECT_EQ(r.error().message, c.message) << c.input;
  }
}

TEST(Base64, EveryByteValueAndLengthRoundTrips) {
  std::vector<std::uint8_t> bytes;
  // The buffer grows by one byte each pass, so lengths 1 to 300 are tried; the empty input is
  // among the vectors above.
  for (int n = 0; n < 300; ++n) {
    // 167 is odd, so the first 256 values are all different and cover every byte.
    bytes.push_back(static_cast<std::uint8_t>((n * 167 + 13) & 0xFF));
    const std::string text = base64_encode(bytes);
    // Four characters for each started group of three bytes: 4 bytes give (4 + 2) / 3 * 4 = 8.
    ASSERT_EQ(text.size(), (bytes.size() + 2) / 3 * 4);
    auto back = base64_decode(text);
    ASSERT_TRUE(back.has_value()) << text << ": " << back.error().message;
    ASSERT_EQ(*back, bytes);
  }
}

}  // namespace
