// The update module as the shell uses it: loaded from its file through the C interface, with
// the settings, the version and the executable crossing that line. This test links none of the
// flow's code; everything the flow does here happens inside the module.
#include <gtest/gtest.h>

#include <cstdlib>

#include "src/update/update_module_host.h"
#include "tests/unit/update/archive_builder.h"
#include "tests/unit/update/feed_server.h"

namespace qorva::update {
namespace {

const PostToMain kNoMainThread = [](std::function<void()>) { FAIL() << "nothing to post here"; };

Result<void> run_module(const std::string& module, const UpdaterSettings& settings, const char* version,
                        const std::string& exe) {
  return run_update_module(module, settings, version, exe, kNoMainThread);
}

TEST(UpdateModule, RunsTheFlowWithTheShellsSettings) {
  test::FeedServer server;
  test::TempDir root;
  ASSERT_EQ(::setenv("TMPDIR", root.path().c_str(), 1), 0);  // the installer's work space
  const std::string bundle = root / "apps/Q";
  test::write_file(bundle + "/q", "old", 0755);
  const std::string archive = server.dir("r.tar.gz");
  const auto bytes = test::ArchiveBuilder().file("Q2/q", "new", 0755).gzip_tar();
  test::write_file(archive, std::string(bytes.begin(), bytes.end()));
  test::MinisignKey key(server.dir(""));
  const nlohmann::json manifest = {{"version", "0.2.0"}, {"url", server.url("/r.tar.gz")},
                                   {"signature", key.sign(archive, "version:0.2.0")}};
  server.routes({{"/m", {{"status", 200}, {"body", manifest.dump()}}},
                 {"/r.tar.gz", {{"status", 200}, {"body_file", archive}}}});

  UpdaterSettings settings;
  settings.pubkey = key.pubkey_base64();
  auto none = run_module(QORVA_UPDATE_MODULE, settings, "0.1.1", bundle + "/q");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "Updater does not have any endpoints set.");

  // The running version reaches the flow: 0.2.0 is not newer than itself, so nothing changes.
  settings.endpoints = {server.url("/m")};
  ASSERT_TRUE(run_module(QORVA_UPDATE_MODULE, settings, "0.2.0", bundle + "/q"));
  EXPECT_EQ(test::read_file(bundle + "/q"), "old");

  auto done = run_module(QORVA_UPDATE_MODULE, settings, "0.1.1", bundle + "/q");
  ASSERT_TRUE(done) << done.error().message;
  EXPECT_EQ(test::read_file(bundle + "/q"), "new");

  // The key reaches the signature check: a key that is not base64 fails there, by its text.
  settings.pubkey = "not a key";
  auto refused = run_module(QORVA_UPDATE_MODULE, settings, "0.1.1", bundle + "/q");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Invalid symbol 32, offset 3.");
}

TEST(UpdateModule, ModulesTheShellCannotUse) {
  struct Case {
    std::string path;
    std::string message_start;
  };
  const Case cases[] = {
      {"qorva-studio-update.so", "the update module path is not absolute: "},
      {std::string(QORVA_TEST_DATA) + "/no-such-dir/qorva-studio-update.so",
       "the update module could not be loaded: "},
      {QORVA_TEST_DATA "/url/README.md", "the update module could not be loaded: "},
      {QORVA_NO_ENTRY_MODULE, "the update module " QORVA_NO_ENTRY_MODULE " has no entry point"},
      {QORVA_WRONG_ABI_MODULE, "the update module " QORVA_WRONG_ABI_MODULE " does not match this shell"},
  };
  UpdaterSettings settings;
  settings.pubkey = "k";
  for (const auto& c : cases) {
    auto run = run_module(c.path, settings, "0.1.1", "/opt/Q/q");
    ASSERT_FALSE(run) << c.path;
    EXPECT_EQ(run.error().message.rfind(c.message_start, 0), 0u) << run.error().message;
  }
}

TEST(UpdateModule, LivesBesideTheExecutable) {
  EXPECT_EQ(update_module_path("/opt/QORVA Studio/qorva-studio"), "/opt/QORVA Studio/qorva-studio-update.so");
  EXPECT_EQ(update_module_path("/q"), "/qorva-studio-update.so");
}

}  // namespace
}  // namespace qorva::update
