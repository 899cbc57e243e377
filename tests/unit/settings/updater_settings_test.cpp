// Reading and validating the updater's build-time settings.

#include "src/update/updater_settings.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace qorva::update {
namespace {

// Feeds JSON objects to the reader of the updater's settings and checks the values or the exact
// error text it returns. The reader takes a pointer to the updater's entry, and a null pointer
// stands for an absent one. The cases cover required and optional fields, wrong value types and
// the rule that endpoints use https unless a switch allows otherwise.
constexpr const char* kInsecure = "The configured updater endpoint must use a secure protocol like `https`.";

TEST(UpdaterSettings, ValidationTexts) {
  struct Case {
    const char* json;
    const char* error;  // null: accepted
  };
  const Case cases[] = {
      {R"({"endpoints":["https://qorvastudio.vn/downloads/studio/latest.json"],"pubkey":"k"})", nullptr},
      {R"({"pubkey":"k"})", nullptr},  // no endpoints is not a settings error
      {R"({"endpoints":["https://a.example/x"]})", "missing field `pubkey`"},
      {R"({})", "missing field `pubkey`"},
      {R"({"endpoints":["http://a.example/x"],"pubkey":"k"})", kInsecure},
      {R"({"endpoints":["https://a.example/","HTTP://b.example/"],"pubkey":"k"})", kInsecure},
      {R"({"endpoints":["http://127.0.0.1:1/"],"pubkey":"k","dangerousInsecureTransportProtocol":true})",
       nullptr},
      {R"({"endpoints":["http://127.0.0.1:1/"],"pubkey":"k","dangerous-insecure-transport-protocol":true})",
       nullptr},
      {R"({"endpoints":["http://127.0.0.1:1/"],"pubkey":"k","dangerousInsecureTransportProtocol":false})",
       kInsecure},
      {R"({"pubkey":5})", "invalid type: integer `5`, expected a string"},
      {R"({"endpoints":"https://a.example/","pubkey":"k"})",
       "invalid type: string \"https://a.example/\", expected a sequence"},
      {R"({"endpoints":[true],"pubkey":"k"})", "invalid type: boolean `true`, expected a string"},
      {R"({"pubkey":"k","dangerousAcceptInvalidCerts":"yes"})",
       "invalid type: string \"yes\", expected a boolean"},
      {R"({"endpoints":["not a url"],"pubkey":"k"})", "relative URL without a base"},
  };
  for (const Case& c : cases) {
    const auto value = nlohmann::json::parse(c.json);
    const auto read = read_updater_settings(&value);
    if (c.error == nullptr) {
      // The streamed text is evaluated only when the expectation fails, so error() is not called
      // on an accepted result.
      EXPECT_TRUE(read.has_value()) << c.json << ": " << read.error().message;
    } else {
      ASSERT_FALSE(read.has_value()) << c.json;
      EXPECT_EQ(read.error().message, c.error) << c.json;
    }
  }
}

TEST(UpdaterSettings, ValuesAndDefaults) {
  // Only one switch is set, in its hyphenated form, so the other two must come out false. The
  // extra "windows" object must not make the read fail.
  const auto value = nlohmann::json::parse(
      R"({"endpoints":["https://a.example/1","https://b.example/2"],"pubkey":"key",
          "dangerous-accept-invalid-hostnames":true,"windows":{"installMode":"passive"}})");
  const auto read = read_updater_settings(&value);
  ASSERT_TRUE(read.has_value()) << read.error().message;
  EXPECT_EQ(read->endpoints, (std::vector<std::string>{"https://a.example/1", "https://b.example/2"}));
  EXPECT_EQ(read->pubkey, "key");
  EXPECT_FALSE(read->dangerous_insecure_transport_protocol);
  EXPECT_FALSE(read->dangerous_accept_invalid_certs);
  EXPECT_TRUE(read->dangerous_accept_invalid_hostnames);
}

// An absent entry gives the same error as an empty object, so callers need no separate check for
// null.
TEST(UpdaterSettings, AbsentEntryNeedsAKey) {
  const auto read = read_updater_settings(nullptr);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().message, "missing field `pubkey`");
}

}  // namespace
}  // namespace qorva::update
