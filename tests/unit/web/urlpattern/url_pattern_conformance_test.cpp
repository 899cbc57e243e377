// The wpt URL Pattern table (tests/data/urlpattern): construction, the compiled pattern strings,
// and exec()/test() of each entry's inputs, with the defaults the data's README describes.

#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "lib/web/url/url.h"
#include "lib/web/urlpattern/url_pattern.h"

namespace {

using nlohmann::json;
using qorva::web::UrlPattern;
using qorva::web::UrlPatternComponentResult;
using qorva::web::UrlPatternInit;
using qorva::web::UrlPatternInput;
using qorva::web::UrlPatternResult;

// Runs each entry of a JSON table as its own test: the arguments are converted the way JavaScript
// would, a pattern is built, and its component strings and match results are compared with the
// entry. Where an entry leaves an expectation out, it is derived from the pattern arguments.
// Components are handled by index into this array, and to_init, pattern_string and
// component_result repeat its order, so all of them must change together.
constexpr std::array<const char*, 8> kComponents{"protocol", "username", "password", "hostname",
                                                 "port",     "pathname", "search",   "hash"};

bool is_hex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// The test strings are JavaScript strings; a few hold lone surrogates, which the constructor's
// USVString conversion turns into U+FFFD. Do the same to the escapes before parsing the JSON.
std::string replace_lone_surrogates(const std::string& text) {
  auto escape_at = [&](std::size_t i) -> long {
    if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return -1;
    for (std::size_t k = 2; k < 6; ++k) {
      if (!is_hex(text[i + k])) return -1;
    }
    return std::stol(text.substr(i + 2, 4), nullptr, 16);
  };
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '\\') {
      out += "\\\\";
      i += 2;
      continue;
    }
    const long v = escape_at(i);
    if (v >= 0xD800 && v <= 0xDBFF) {
      const long next = escape_at(i + 6);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        // Both halves are copied together, two escapes of 6 characters each, so the low half is
        // not later taken for a lone one.
        out += text.substr(i, 12);
        i += 12;
      } else {
        out += "\\uFFFD";
        i += 6;
      }
      continue;
    }
    if (v >= 0xDC00 && v <= 0xDFFF) {
      out += "\\uFFFD";
      i += 6;
      continue;
    }
    out += text[i++];
  }
  return out;
}

const json& table() {
  // The static local is loaded on first use and shared from then on, so references to its entries
  // stay valid across tests. If the file cannot be opened the text is empty, and json::parse
  // throws.
  static const json data = [] {
    std::ifstream in(std::string(QORVA_TEST_DATA) + "/urlpattern/urlpatterntestdata.json");
    std::stringstream buffer;
    buffer << in.rdbuf();
    return json::parse(replace_lone_surrogates(buffer.str()));
  }();
  return data;
}

UrlPatternInit to_init(const json& j) {
  UrlPatternInit init;
  std::array<std::optional<std::string>*, 8> members{&init.protocol, &init.username, &init.password,
                                                     &init.hostname, &init.port,     &init.pathname,
                                                     &init.search,   &init.hash};
  for (std::size_t i = 0; i < kComponents.size(); ++i) {
    // A missing key leaves the optional unset, which is distinct from a component given as an
    // empty string.
    if (j.contains(kComponents[i])) *members[i] = j[kComponents[i]].get<std::string>();
  }
  if (j.contains("baseURL")) init.base_url = j["baseURL"].get<std::string>();
  return init;
}

// JavaScript argument conversion: an object passed where a string is expected stringifies.
std::string as_string_argument(const json& j) {
  return j.is_string() ? j.get<std::string>() : "[object Object]";
}

// A null base means the argument was absent; a base that is present but not a string still goes
// through the string conversion.
UrlPatternInput to_input(const json& j, const json* base) {
  UrlPatternInput input;
  if (j.is_string())
    input.url = j.get<std::string>();
  else
    input.init = to_init(j);
  if (base != nullptr) input.base_url = as_string_argument(*base);
  return input;
}

qorva::Result<UrlPattern> construct(const json& args) {
  if (args.empty()) return UrlPattern::create(UrlPatternInit{});
  qorva::web::UrlPatternOptions options;
  const json* base = nullptr;
  // With two arguments, an object in second place is the options and anything else is the base
  // URL. With three, the second is the base whatever its type, and the options come last.
  if (args.size() == 2 && args[1].is_object()) {
    options.ignore_case = args[1].value("ignoreCase", false);
  } else if (args.size() >= 2) {
    base = &args[1];
    if (args.size() == 3 && args[2].is_object()) options.ignore_case = args[2].value("ignoreCase", false);
  }
  return UrlPattern::create(to_input(args[0], base), options);
}

bool listed(const json& entry, const std::string& component) {
  if (!entry.contains("exactly_empty_components")) return false;
  for (const auto& c : entry["exactly_empty_components"]) {
    if (c == component) return true;
  }
  return false;
}

// Sources are tried in order: the entry's own expectation, the list of empty components, the
// pattern's init object, the base URL, and finally "*".
std::string expected_pattern(const json& entry, std::size_t index) {
  const std::string component = kComponents[index];
  if (entry["expected_obj"].contains(component)) return entry["expected_obj"][component];
  if (listed(entry, component)) return "";
  // The conditional yields a temporary, a copy when the pattern has arguments, and binding it to a
  // const reference keeps it alive to the end of the function.
  const json& first = entry["pattern"].empty() ? json::object() : entry["pattern"][0];
  if (first.is_object()) {
    if (first.contains(component) && !first[component].get<std::string>().empty()) return first[component];
    // Giving a component stops later ones from inheriting from the base. With only pathname and
    // baseURL given, search expects "*", while hostname, which comes earlier, is still taken from
    // the base.
    for (std::size_t earlier = 0; earlier < index; ++earlier) {
      if (first.contains(kComponents[earlier])) return "*";
    }
  }
  std::optional<std::string> base;
  if (first.is_object() && first.contains("baseURL"))
    base = first["baseURL"];
  else if (entry["pattern"].size() >= 2 && entry["pattern"][1].is_string())
    base = entry["pattern"][1];
  // Username and password are not inherited from a base URL, so they fall through to "*".
  if (base && component != "username" && component != "password") {
    auto url = qorva::web::parse_url(*base);
    if (url) {
      if (component == "protocol") return url->scheme;
      if (component == "hostname") return url->hostname();
      if (component == "port") return url->port_text();
      if (component == "pathname") return url->pathname();
      if (component == "search") return url->query.value_or("");
      if (component == "hash") return url->fragment.value_or("");
    }
  }
  return "*";
}

const std::string& pattern_string(const UrlPattern& p, std::size_t index) {
  switch (index) {
    case 0: return p.protocol();
    case 1: return p.username();
    case 2: return p.password();
    case 3: return p.hostname();
    case 4: return p.port();
    case 5: return p.pathname();
    case 6: return p.search();
    default: return p.hash();
  }
}

const UrlPatternComponentResult& component_result(const UrlPatternResult& r, std::size_t index) {
  const std::array<const UrlPatternComponentResult*, 8> all{
      &r.protocol, &r.username, &r.password, &r.hostname, &r.port, &r.pathname, &r.search, &r.hash};
  return *all[index];
}

json groups_json(const UrlPatternComponentResult& r) {
  json out = json::object();
  // A group that took no part in the match becomes JSON null, distinct from one that matched the
  // empty string.
  for (const auto& [name, value] : r.groups) out[name] = value ? json(*value) : json(nullptr);
  return out;
}

class UrlPatternConformance : public testing::TestWithParam<std::size_t> {};

TEST_P(UrlPatternConformance, Entry) {
  const std::size_t index = GetParam();
  const json& entry = table()[index];
  // Attaches the whole entry to any failure below, since the test name carries only its index.
  SCOPED_TRACE(entry.dump());
  auto pattern = construct(entry["pattern"]);
  if (entry.contains("expected_obj") && entry["expected_obj"] == "error") {
    EXPECT_FALSE(pattern.has_value()) << "constructed, but a TypeError is expected";
    return;
  }
  ASSERT_TRUE(pattern.has_value()) << pattern.error().message;
  if (entry.contains("expected_obj")) {
    for (std::size_t i = 0; i < kComponents.size(); ++i) {
      EXPECT_EQ(pattern_string(*pattern, i), expected_pattern(entry, i)) << kComponents[i];
    }
  }
  if (!entry.contains("inputs")) return;
  const json& inputs = entry["inputs"];
  // An empty inputs array means a call without arguments, represented by a default-constructed
  // input.
  const UrlPatternInput input =
      inputs.empty() ? UrlPatternInput{} : to_input(inputs[0], inputs.size() > 1 ? &inputs[1] : nullptr);
  auto tested = pattern->test(input);
  auto executed = pattern->exec(input);
  const json& expected = entry["expected_match"];
  if (expected == "error") {
    EXPECT_FALSE(tested.has_value());
    EXPECT_FALSE(executed.has_value());
    return;
  }
  ASSERT_TRUE(tested.has_value()) << tested.error().message;
  ASSERT_TRUE(executed.has_value()) << executed.error().message;
  EXPECT_EQ(*tested, !expected.is_null());
  // There are two layers: the outer result says whether exec() ran without error, the inner
  // optional whether the pattern matched.
  EXPECT_EQ(executed->has_value(), !expected.is_null());
  if (expected.is_null() || !executed->has_value()) return;
  for (std::size_t i = 0; i < kComponents.size(); ++i) {
    const std::string component = kComponents[i];
    // Components the entry omits default to an empty input. A "*" pattern captures that as group
    // "0" with "", while a component listed as exactly empty has no wildcard and so no groups.
    json want = expected.contains(component) ? expected[component]
                : listed(entry, component)   ? json{{"input", ""}, {"groups", json::object()}}
                                             : json{{"input", ""}, {"groups", {{"0", ""}}}};
    const UrlPatternComponentResult& got = component_result(**executed, i);
    EXPECT_EQ(got.input, want["input"].get<std::string>()) << component;
    EXPECT_EQ(groups_json(got), want["groups"]) << component;
  }
}

// The range excludes its end, so parameters run from 0 to size - 1 and each one is an entry's
// index in the table.
INSTANTIATE_TEST_SUITE_P(Wpt, UrlPatternConformance, testing::Range<std::size_t>(0, table().size()));

}  // namespace
