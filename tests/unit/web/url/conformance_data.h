#pragma once
// Loading the URL conformance data (tests/data/url) for the parameterized tests.

#include <cctype>
#include <fstream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

namespace qorva::web::test {

// Replaces "\\uXXXX" escapes of lone surrogates with "\\uFFFD", as the URL API's conversion
// of a JavaScript string to a scalar-value string does; the JSON reader refuses them.
inline std::string replace_lone_surrogate_escapes(std::string text) {
  auto surrogate_at = [&](std::size_t i, char lo, char hi) {
    return i + 6 <= text.size() && text[i] == '\\' && text[i + 1] == 'u' &&
           (text[i + 2] == 'd' || text[i + 2] == 'D') &&
           std::tolower(static_cast<unsigned char>(text[i + 3])) >= lo &&
           std::tolower(static_cast<unsigned char>(text[i + 3])) <= hi;
  };
  for (std::size_t i = 0; i + 6 <= text.size(); ++i) {
    if (text[i] == '\\' && text[i + 1] == '\\') {
      ++i;  // an escaped backslash, not the start of an escape
      continue;
    }
    if (surrogate_at(i, '8', 'b')) {
      if (surrogate_at(i + 6, 'c', 'f')) {
        i += 11;
        continue;
      }
      text.replace(i, 6, "\\ufffd");
    } else if (surrogate_at(i, 'c', 'f')) {
      text.replace(i, 6, "\\ufffd");
    }
  }
  return text;
}

// Reads and parses a JSON file from the test data directory; a missing or broken file
// yields a null value, which the tests that use it report as a failure.
inline nlohmann::json load_json(const std::string& relative_path) {
  std::ifstream in(std::string(QORVA_TEST_DATA) + "/" + relative_path, std::ios::binary);
  if (!in) return nullptr;
  std::stringstream text;
  text << in.rdbuf();
  return nlohmann::json::parse(replace_lone_surrogate_escapes(text.str()), nullptr, /*allow_exceptions=*/false);
}

}  // namespace qorva::web::test
