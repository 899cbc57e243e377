// Reading release manifests: accepted shapes and the exact messages of rejected ones.
#include <gtest/gtest.h>

#include "src/update/manifest.h"

namespace qorva::update {
namespace {

// Runs both stages as one, so a test sees the first error whether it comes from the JSON syntax or
// from the manifest's members.
Result<UpdateManifest> read(std::string_view text) {
  auto json = parse_manifest_json(text);
  if (!json) return std::unexpected(json.error());
  return read_manifest(*json);
}

// Leading v letters are stripped, here two of them. Unknown members such as extra and size are
// ignored, and with platforms present the null signature at the top level is no error.
TEST(Manifest, StaticManifestWithEveryMember) {
  auto m = read(R"({"version":"vv0.2.0","notes":"n","pub_date":"2026-01-02T03:04:05+07:00","extra":[1],
    "platforms":{"linux-x86_64":{"url":"https://h/a.tar.gz","signature":"s","size":3},
                 "other":{"url":"https://h/b","signature":"t"}},
    "url":"https://ignored/","signature":null})");
  ASSERT_TRUE(m) << m.error().message;
  EXPECT_EQ(m->version.text(), "0.2.0");
  EXPECT_EQ(m->notes, "n");
  ASSERT_TRUE(m->pub_date);
  // The offset is kept in minutes: +07:00 is 7 * 60 = 420.
  EXPECT_EQ(m->pub_date->offset_minutes, 420);
  ASSERT_TRUE(m->platforms);
  EXPECT_EQ(m->platforms->at("linux-x86_64").url.href(), "https://h/a.tar.gz");
  EXPECT_EQ(m->platforms->at("other").signature, "t");
}

// The version may be given as name. Its pre-release and build parts survive the removal of the
// leading v, and null for pub_date or notes reads the same as leaving them out.
TEST(Manifest, FlatManifestAndTheNameAlias) {
  auto m =
      read(R"({"name":"v1.0.0-rc.1+b","url":"https://h/x","signature":"sig","pub_date":null,"notes":null})");
  ASSERT_TRUE(m) << m.error().message;
  EXPECT_EQ(m->version.text(), "1.0.0-rc.1+b");
  EXPECT_FALSE(m->platforms);
  EXPECT_FALSE(m->pub_date);
  EXPECT_FALSE(m->notes);
  EXPECT_EQ(m->url->href(), "https://h/x");
}

TEST(Manifest, RejectedDocumentsAndTheirMessages) {
  struct Case {
    const char* json;
    const char* message;
  };
  // The two spellings count as one field, so name together with version is a duplicate in either
  // order and is reported as `version`. The top-level url and signature are required here because
  // these rows have no platforms; when both are missing, url is the one reported.
  const Case cases[] = {
      {R"({"url":"https://h/","signature":"s"})", "missing field `version`"},
      {R"({"version":5})", "invalid type: integer `5`, expected a string"},
      {R"({"version":-5})", "invalid type: integer `-5`, expected a string"},
      {R"({"version":1.5})", "invalid type: floating point `1.5`, expected a string"},
      {R"({"version":true})", "invalid type: boolean `true`, expected a string"},
      {R"({"version":null})", "invalid type: null, expected a string"},
      {R"({"version":["1"]})", "invalid type: sequence, expected a string"},
      {R"({"version":"0.2.0","name":"0.2.0"})", "duplicate field `version`"},
      {R"({"name":"0.2.0","version":"0.2.0"})", "duplicate field `version`"},
      {R"({"version":"0.2.0","notes":"a","notes":"b"})", "duplicate field `notes`"},
      // Members are validated in document order, before a later duplicate or a missing one.
      {R"({"notes":7,"version":"x"})", "invalid type: integer `7`, expected a string"},
      {R"({"version":"0.2.0","platforms":"x"})", "invalid type: string \"x\", expected a map"},
      {R"({"version":"0.2.0","platforms":{"k":{"signature":"s"}}})", "missing field `url`"},
      {R"({"version":"0.2.0","platforms":{"k":{"url":"https://h/"}}})", "missing field `signature`"},
      {R"({"version":"0.2.0","platforms":{"k":{"url":"https://h/","signature":1}}})",
       "invalid type: integer `1`, expected a string"},
      {R"({"version":"0.2.0","platforms":{"k":{"url":"no scheme","signature":"s"}}})",
       "relative URL without a base"},
      {R"({"version":"0.2.0","url":"no scheme","signature":"s"})", "relative URL without a base"},
      {R"({"version":"0.2.0","signature":"s"})", "the `url` field was not set on the updater response"},
      {R"({"version":"0.2.0"})", "the `url` field was not set on the updater response"},
      {R"({"version":"0.2.0","url":"https://h/"})",
       "the `signature` field was not set on the updater response"},
      {R"({"version":"0.2.0","url":"https://h/","signature":"s","pub_date":5})",
       "invalid type: integer `5`, expected a string"},
      {R"([1])", "invalid type: sequence, expected struct UpdateManifest"},
  };
  for (const auto& c : cases) {
    auto m = read(c.json);
    // Stops at the first manifest that is wrongly accepted, since the next line needs an error to
    // read.
    ASSERT_FALSE(m) << c.json;
    EXPECT_EQ(m.error().message, c.message) << c.json;
  }
}

// The expected text is taken from the version and date parsers themselves, so rewording their
// messages does not break this test. What is fixed here is that a version error is passed on
// unchanged and a date error gets the `pub_date` prefix.
TEST(Manifest, BadVersionAndDateCarryTheirParsersMessages) {
  auto bad_version = read(R"({"version":"v01.2.3","url":"https://h/","signature":"s"})");
  ASSERT_FALSE(bad_version);
  // One v is stripped before parsing, so the parser sees 01.2.3, which semver refuses for its
  // leading zero.
  EXPECT_EQ(bad_version.error().message, semver::parse("01.2.3").error().message);

  auto month13 =
      read(R"({"version":"0.2.0","url":"https://h/","signature":"s","pub_date":"2026-13-01T00:00:00Z"})");
  ASSERT_FALSE(month13);
  EXPECT_EQ(month13.error().message, "invalid value for `pub_date`: " +
                                         rfc3339::parse_date_time("2026-13-01T00:00:00Z").error().message);
  // The date is checked after the whole object was read, and before url and signature.
  auto order = read(R"({"pub_date":"nope","version":"0.2.0"})");
  ASSERT_FALSE(order);
  // url and signature are missing too, so getting the date message shows which check comes first.
  EXPECT_EQ(order.error().message.rfind("invalid value for `pub_date`: ", 0), 0u) << order.error().message;
}

TEST(Manifest, MalformedJsonIsAParseError) {
  // The last one is a number too large for a double, which the parser reports by throwing.
  for (const char* text :
       {"", "{", "{\"version\":\"0.2.0\",}", "nul", "{} x", "{\"v\":2.0e111111111111111}"}) {
    // Failures come back as an error value. An exception from the JSON parser must be caught
    // inside, or the row with the huge number would end this test by throwing.
    auto json = parse_manifest_json(text);
    ASSERT_FALSE(json) << text;
    // Only the prefix is compared, because the rest depends on the kind of failure: empty text, an
    // unclosed object, a trailing comma, a cut-off word, or text after the end.
    EXPECT_EQ(json.error().message.rfind("error decoding response body: ", 0), 0u) << json.error().message;
  }
}

}  // namespace
}  // namespace qorva::update
