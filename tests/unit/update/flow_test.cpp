// The whole flow without the shell: settings in, bundle replaced (or the message out), plus the
// settings switches and bundle-path rules it relies on.
#include <gtest/gtest.h>

#include <filesystem>

#include "src/update/bundle_path.h"
#include "src/update/update_flow.h"
#include "tests/unit/update/archive_builder.h"
#include "tests/unit/update/feed_server.h"

namespace qorva::update {
namespace {

TEST(BundlePath, DirectoryOfTheExecutableOrTwoAboveContentsMacOS) {
  struct Case {
    const char* exe;
    const char* bundle;  // null: the "Failed to determine" error
  };
  const Case cases[] = {
      {"/opt/QORVA Studio/qorva-studio", "/opt/QORVA Studio"},
      {"/Applications/Q.app/Contents/MacOS/q", "/Applications/Q.app"},
      {"/x/Contents/MacOS/y/q", "/x/Contents"},  // "contains" the marker: still two levels up
      {"/Contents/MacOS/q", "/"},
      {"q", nullptr},
  };
  for (const auto& c : cases) {
    auto bundle = bundle_path_from_exe(c.exe);
    if (c.bundle == nullptr) {
      ASSERT_FALSE(bundle) << c.exe;
      EXPECT_EQ(bundle.error().message, "Failed to determine updater package extract path.");
    } else {
      ASSERT_TRUE(bundle) << c.exe;
      EXPECT_EQ(*bundle, c.bundle);
    }
  }
  auto running = running_executable();
  ASSERT_TRUE(running);
  EXPECT_TRUE(std::filesystem::exists(*running));
}

TEST(UpdaterSettingsSwitches, SignedVersionAndDowngradesInBothSpellings) {
  for (const char* text : {R"({"pubkey":"k","requireSignedVersion":true,"allowDowngrades":true})",
                           R"({"pubkey":"k","require-signed-version":true,"allow-downgrades":true})"}) {
    const auto value = nlohmann::json::parse(text);
    auto read = read_updater_settings(&value);
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_TRUE(read->require_signed_version) << text;
    EXPECT_TRUE(read->allow_downgrades) << text;
  }
  const auto bad = nlohmann::json::parse(R"({"pubkey":"k","allowDowngrades":"yes"})");
  auto read = read_updater_settings(&bad);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message, "invalid type: string \"yes\", expected a boolean");
}

TEST(UpdateFlow, ReplacesTheBundleAroundTheExecutable) {
  test::FeedServer server;
  test::TempDir root;
  const std::string bundle = root / "apps/Q.app";
  test::write_file(bundle + "/Contents/MacOS/q", "old", 0755);
  const std::string archive = server.dir("r.tar.gz");
  const auto bytes = test::ArchiveBuilder().file("Q2.app/Contents/MacOS/q", "new", 0755).gzip_tar();
  test::write_file(archive, std::string(bytes.begin(), bytes.end()));
  test::MinisignKey key(server.dir(""));
  const nlohmann::json manifest = {{"version", "0.2.0"}, {"url", server.url("/r.tar.gz")},
                                   {"signature", key.sign(archive, "version:0.2.0")}};
  server.routes({{"/m", {{"status", 200}, {"body", manifest.dump()}}},
                 {"/r.tar.gz", {{"status", 200}, {"body_file", archive}}}});

  FlowInputs inputs;
  inputs.settings.pubkey = key.pubkey_base64();
  inputs.current_version = *semver::parse("0.1.1");
  inputs.executable = bundle + "/Contents/MacOS/q";
  inputs.install.temp_dir = root.path();
  EXPECT_EQ(run_update_flow(inputs).error().message, "Updater does not have any endpoints set.");

  inputs.settings.endpoints = {server.url("/m")};
  auto done = run_update_flow(inputs);
  ASSERT_TRUE(done) << done.error().message;
  EXPECT_EQ(test::read_file(bundle + "/Contents/MacOS/q"), "new");

  // Running the new version now: nothing to do, nothing touched.
  inputs.current_version = *semver::parse("0.2.0");
  test::write_file(bundle + "/marker", "kept");
  ASSERT_TRUE(run_update_flow(inputs));
  EXPECT_EQ(test::read_file(bundle + "/marker"), "kept");
}

}  // namespace
}  // namespace qorva::update
