// Z85: the RFC's own vector, big-endian groups, 16 bytes to 20 characters, decoder errors.

#include "lib/codec/z85.h"

#include <gtest/gtest.h>

namespace {

using qorva::codec::z85_decode;
using qorva::codec::z85_encode;

// Four bytes form one 32-bit number, written as five base-85 digits. 01 00 00 00 is 16777216,
// whose digits are 0, 27, 27, 9, 1, hence "0rr91".
TEST(Z85, EncodesGroupsBigEndian) {
  struct Case {
    std::vector<std::uint8_t> bytes;
    std::string_view text;
  } cases[] = {
      {{0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B}, "HelloWorld"},
      {{0x00, 0x00, 0x00, 0x00}, "00000"},
      {{0x00, 0x00, 0x00, 0x01}, "00001"},
      {{0x01, 0x00, 0x00, 0x00}, "0rr91"},  // the first byte is the most significant
      {{0xFF, 0xFF, 0xFF, 0xFF}, "%nSc0"},
      {{}, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(z85_encode(c.bytes), c.text);
    auto back = z85_decode(c.text);
    ASSERT_TRUE(back.has_value()) << c.text;
    EXPECT_EQ(*back, c.bytes);
  }
}

TEST(Z85, SixteenBytesBecomeTwentyCharacters) {
  std::vector<std::uint8_t> key(16);
  // The cast keeps the low byte, so values wrap: i = 2 gives 274, stored as 18.
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i * 37 + 200);
  const std::string text = z85_encode(key);
  EXPECT_EQ(text.size(), 20u);
  // A failed decode becomes an empty vector, which cannot equal the 16-byte key.
  EXPECT_EQ(z85_decode(text).value_or(std::vector<std::uint8_t>{}), key);
}

TEST(Z85, RejectsWhatItCannotCarry) {
  const std::vector<std::uint8_t> three = {1, 2, 3};
  // An incomplete group yields the same empty text as empty input, so the result alone does not
  // tell the two apart.
  EXPECT_EQ(z85_encode(three), "");
  // Length is checked before characters: "Hello World" is refused for its 11 characters, not its
  // space. Offsets count from the start of the text. "%nSc0" is the largest 32-bit value, so
  // "%nSc1" is the first that does not fit.
  struct Case {
    std::string_view text, message;
  } cases[] = {
      {"Hell", "Z85 text length 4 is not a multiple of 5"},
      {"Hello World", "Z85 text length 11 is not a multiple of 5"},
      {"Hel\"o", "invalid Z85 character at offset 3"},
      {"HelloWor~d", "invalid Z85 character at offset 8"},
      {"%nSc1", "Z85 group at offset 0 exceeds 32 bits"},
      {"#####", "Z85 group at offset 0 exceeds 32 bits"},
  };
  for (const auto& c : cases) {
    auto r = z85_decode(c.text);
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error().message, c.message);
  }
}

}  // namespace
