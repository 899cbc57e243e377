// Reading the URL conformance data into plain records.

#include "tests/unit/web/url/conformance_data.h"

#include <cctype>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

namespace qorva::web::test {
namespace {

std::string replace_lone_surrogate_escapes(std::string text) {
  auto surrogate_at = [&](std::size_t i, char lo, char hi) {
    if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return false;
    if (text[i + 2] != 'd' && text[i + 2] != 'D') return false;
    const int third = std::tolower(static_cast<unsigned char>(text[i + 3]));
    return third >= lo && third <= hi;
  };
  for (std::size_t i = 0; i + 6 <= text.size(); ++i) {
    if (text[i] == '\\' && text[i + 1] == '\\') {
      ++i;  // an escaped backslash, not the start of an escape
      continue;
    }
    if (surrogate_at(i, '8', 'b')) {
      if (surrogate_at(i + 6, 'c', 'f')) {
        // Eleven here plus one from the loop steps over both six-character escapes; otherwise the
        // low half would be visited next and replaced as a lone one.
        i += 11;  // a well-formed pair
        continue;
      }
      text.replace(i, 6, "\\ufffd");
    } else if (surrogate_at(i, 'c', 'f')) {
      text.replace(i, 6, "\\ufffd");
    }
  }
  return text;
}

}  // namespace

namespace {

// Lone-surrogate escapes become U+FFFD first, as the URL API's conversion of a JavaScript
// string to a scalar-value string does (the JSON reader refuses them). A missing or
// broken file gives a discarded value.
nlohmann::json load_json(const std::string& relative_path) {
  std::ifstream in(std::string(QORVA_TEST_DATA) + "/" + relative_path, std::ios::binary);
  // A discarded value is neither an array nor an object, so the type check in each loader catches
  // it.
  if (!in) return nlohmann::json(nlohmann::json::value_t::discarded);
  std::stringstream text;
  text << in.rdbuf();
  return nlohmann::json::parse(replace_lone_surrogate_escapes(text.str()), nullptr,
                               /*allow_exceptions=*/false);
}

std::string error_text(const std::string& relative_path) { return "cannot read " + relative_path; }

// Members of other types, such as null or booleans, are left out and therefore never compared.
std::map<std::string, std::string> string_members(const nlohmann::json& object) {
  std::map<std::string, std::string> out;
  for (const auto& [key, value] : object.items()) {
    if (value.is_string()) out.emplace(key, value.get<std::string>());
  }
  return out;
}

}  // namespace

std::vector<ParseCase> load_parse_cases(const std::string& relative_path) {
  const nlohmann::json all = load_json(relative_path);
  if (!all.is_array()) {
    // One case carrying the error is returned instead of an empty list, so the suite still has a
    // test that can fail and show the message.
    ParseCase broken;
    broken.load_error = error_text(relative_path);
    return {broken};
  }
  std::vector<ParseCase> cases;
  for (std::size_t i = 0; i < all.size(); ++i) {
    const nlohmann::json& c = all[i];
    if (!c.is_object()) continue;  // section comments
    ParseCase pc;
    // The index counts skipped comments too, so it can be larger than the case's position in the
    // result: a comment followed by one object gives index 1 at position 0.
    pc.index = i;
    pc.input = c["input"].get<std::string>();
    // The key must be present, because operator[] on a const object does not add it; a null value
    // leaves base unset.
    if (c["base"].is_string()) pc.base = c["base"].get<std::string>();
    pc.failure = c.value("failure", false);
    pc.expected = string_members(c);
    // These are string members as well, and would be looked up as getters if they stayed in the
    // map.
    for (const char* not_a_getter : {"input", "base", "comment", "relativeTo"})
      pc.expected.erase(not_a_getter);
    cases.push_back(std::move(pc));
  }
  return cases;
}

// A null output leaves hc.output unset, which the tests read as an expected failure.
std::vector<HostCase> load_host_cases(const std::string& relative_path) {
  const nlohmann::json all = load_json(relative_path);
  if (!all.is_array()) {
    HostCase broken;
    broken.load_error = error_text(relative_path);
    return {broken};
  }
  std::vector<HostCase> cases;
  for (std::size_t i = 0; i < all.size(); ++i) {
    const nlohmann::json& c = all[i];
    if (!c.is_object()) continue;
    HostCase hc;
    hc.index = i;
    hc.input = c["input"].get<std::string>();
    if (c["output"].is_string()) hc.output = c["output"].get<std::string>();
    hc.comment = c.value("comment", "");
    cases.push_back(std::move(hc));
  }
  return cases;
}

// Here the top level is an object that maps each attribute to its own list, so index starts again
// at 0 for every attribute and identifies a case only together with the attribute.
std::vector<SetterCase> load_setter_cases(const std::string& relative_path) {
  const nlohmann::json all = load_json(relative_path);
  if (!all.is_object()) {
    SetterCase broken;
    broken.load_error = error_text(relative_path);
    return {broken};
  }
  std::vector<SetterCase> cases;
  for (const auto& [attribute, list] : all.items()) {
    if (attribute == "comment") continue;
    for (std::size_t i = 0; i < list.size(); ++i) {
      const nlohmann::json& c = list[i];
      cases.push_back(SetterCase{.attribute = attribute,
                                 .index = i,
                                 .href = c["href"].get<std::string>(),
                                 .new_value = c["new_value"].get<std::string>(),
                                 .expected = string_members(c["expected"]),
                                 .load_error = {}});
    }
  }
  return cases;
}

}  // namespace qorva::web::test
