// The JSON Schema suite's date-time strings: each valid one parses, each invalid one fails.

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "lib/rfc3339/rfc3339.h"

namespace {

TEST(Rfc3339Vectors, DateTimeStringsAreAcceptedOrRejectedAsListed) {
  std::ifstream in(QORVA_TEST_DATA "/rfc3339/date-time.json");
  const auto doc = nlohmann::json::parse(in);
  const auto& tests = doc.at(0).at("tests");
  std::size_t used = 0;
  for (const auto& t : tests) {
    // The suite's first cases carry numbers, objects and the like: a JSON Schema rule about
    // other value kinds, nothing a date-time parser sees.
    if (!t["data"].is_string()) continue;
    ++used;
    const std::string data = t["data"];
    auto r = qorva::rfc3339::parse_date_time(data);
    EXPECT_EQ(r.has_value(), t["valid"].get<bool>())
        << t["description"] << ": \"" << data << "\" " << (r ? "" : r.error().message);
  }
  EXPECT_EQ(used, 27u);
}

}  // namespace
