/*
 * Checks that a Result carries either the computed value or the message given to fail, using a
 * halving function.
 */
#include "lib/base/result.h"

#include <gtest/gtest.h>

namespace {

qorva::Result<int> half(int n) {
  if (n % 2 != 0) return qorva::fail("odd number " + std::to_string(n));
  return n / 2;
}

TEST(Result, CarriesValueOrMessage) {
  EXPECT_EQ(half(8).value(), 4);
  auto odd = half(3);
  ASSERT_FALSE(odd.has_value());
  EXPECT_EQ(odd.error().message, "odd number 3");
}

}  // namespace
