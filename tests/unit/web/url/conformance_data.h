#pragma once
// Loading the URL conformance data (tests/data/url) for the parameterized tests.

#include <fstream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

namespace qorva::web::test {

// Reads and parses a JSON file from the test data directory; a missing or broken file
// yields a null value, which the tests that use it report as a failure.
inline nlohmann::json load_json(const std::string& relative_path) {
  std::ifstream in(std::string(QORVA_TEST_DATA) + "/" + relative_path, std::ios::binary);
  if (!in) return nullptr;
  std::stringstream text;
  text << in.rdbuf();
  return nlohmann::json::parse(text.str(), nullptr, /*allow_exceptions=*/false);
}

}  // namespace qorva::web::test
