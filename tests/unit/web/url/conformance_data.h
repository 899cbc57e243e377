#pragma once
// The URL conformance data (tests/data/url), read into plain records for the parameterized
// tests. Only conformance_data.cpp touches JSON, and it is built with optimization, since
// reading the data dominates these tests in debug and sanitizer builds.

#include <cstddef>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace qorva::web::test {

// A case of urltestdata.json. `expected` maps getter names to their expected values.
struct ParseCase {
  std::size_t index = 0;  // position in the file's array
  std::string input;
  std::optional<std::string> base;
  bool failure = false;
  std::map<std::string, std::string> expected;
  std::string load_error;  // set on the single case returned when the file cannot be read
};

// A case of toascii.json or IdnaTestV2.json; no output means failure.
struct HostCase {
  std::size_t index = 0;
  std::string input;
  std::optional<std::string> output;
  std::string comment;
  std::string load_error;
};

// A case of setters_tests.json.
struct SetterCase {
  std::string attribute;
  std::size_t index = 0;  // position in the attribute's list
  std::string href;
  std::string new_value;
  std::map<std::string, std::string> expected;
  std::string load_error;
};

// Short descriptions for test output (the default would dump the records' bytes).
inline void PrintTo(const ParseCase& c, std::ostream* os) { *os << '"' << c.input << '"'; }
inline void PrintTo(const HostCase& c, std::ostream* os) { *os << '"' << c.input << '"'; }
inline void PrintTo(const SetterCase& c, std::ostream* os) {
  *os << c.attribute << " = \"" << c.new_value << '"';
}

std::vector<ParseCase> load_parse_cases(const std::string& relative_path);
std::vector<HostCase> load_host_cases(const std::string& relative_path);
std::vector<SetterCase> load_setter_cases(const std::string& relative_path);

}  // namespace qorva::web::test
