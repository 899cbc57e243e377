// The update module as the shell uses it: found in the bundle it was started from, loaded from
// that file through the C interface, with the settings, the version, the identifier, the bundle
// and the platform's file-system operations crossing that line. This test links none of the
// flow's code; everything the flow does here happens inside the module.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "src/platform/linux/install_ops_linux.h"
#include "src/platform/linux/update_task_ops_linux.h"
#include "src/update/update_flow.h"
#include "src/update/update_module_host.h"
#include "tests/unit/update/archive_builder.h"
#include "tests/unit/update/feed_server.h"

namespace qorva::update {
namespace {

constexpr const char* kId = "vn.qorvastudio.studio";

// Written out by hand because this test links none of the flow's code.
// RunsTheFlowWithTheShellsInputs compares it byte for byte with the marker the module writes, so
// spacing and the final newline matter.
std::string marker(const std::string& version) {
  return std::string(R"({"identifier": ")") + kId + R"(", "version": ")" + version +
         R"(", "installer": "app"})" + "\n";
}

// root/apps/Q: a bundle of this program at 0.1.1 holding the module; a signed 0.2.0 on the feed.
struct UpdateModule : ::testing::Test {
  // Must precede key, whose initialiser asks it for a directory.
  test::FeedServer server;
  test::TempDir root;
  std::string bundle = root / "apps/Q";
  test::MinisignKey key{server.dir("")};
  ModuleInputs inputs;

  void SetUp() override {
    test::write_file(bundle + "/q", "old", 0755);
    test::write_file(bundle + "/qorva-bundle.json", marker("0.1.1"));
    std::filesystem::create_directories(bundle + "/lib");
    std::filesystem::copy_file(QORVA_UPDATE_MODULE, bundle + "/lib/qorva-studio-update.so");
    // The environment belongs to the process, not the fixture; the last argument, 1, replaces the
    // value a previous test set.
    ASSERT_EQ(::setenv("TMPDIR", root.path().c_str(), 1), 0);  // the installer's work space
    const std::string archive = server.dir("r.tar.gz");
    const auto bytes = test::ArchiveBuilder().file("Q2/q", "new", 0755).gzip_tar();
    test::write_file(archive, std::string(bytes.begin(), bytes.end()));
    // The signature is made over the archive file and carries the version text, so feed and
    // signature both name 0.2.0.
    const nlohmann::json manifest = {{"version", "0.2.0"},
                                     {"url", server.url("/r.tar.gz")},
                                     {"signature", key.sign(archive, "version:0.2.0")}};
    server.routes({{"/m", {{"status", 200}, {"body", manifest.dump()}}},
                   {"/r.tar.gz", {{"status", 200}, {"body_file", archive}}}});
    // No endpoint is set here: a test that wants the feed adds /m itself.
    inputs.settings.pubkey = key.pubkey_base64();
    inputs.current_version = "0.1.1";
    inputs.identifier = kId;
    inputs.ops = &platform::linux_os::linux_install_ops();
    inputs.post = [](std::function<void()>) { ADD_FAILURE() << "nothing is posted without an authoriser"; };
    locate();
  }

  // Records the bundle as it is now. Replacing the directory later makes inputs.bundle stale,
  // which OnlyTheModuleOfTheBundleFoundAtStart relies on.
  void locate() {
    auto where = locate_bundle(bundle + "/q");
    ASSERT_TRUE(where) << where.error().message;
    inputs.bundle = *where;
  }

  // Through the bundle's own module file, as the update task loads it.
  Result<void> run() {
    // Three results are possible: an error, success with nothing to load, and an open module. The
    // empty one must be ruled out before get() is called on it, and module stays in scope during
    // the run because the loadable path is made from it.
    auto module = open_bundle_module(inputs.bundle);
    if (!module) return std::unexpected(module.error());
    if (!*module) return fail("no module: the bundle was replaced");
    return run_update_module(platform::linux_os::linux_update_task_ops().loadable_path((*module)->get()),
                             inputs);
  }
};

TEST_F(UpdateModule, RunsTheFlowWithTheShellsInputs) {
  auto none = run();
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "Updater does not have any endpoints set.");

  // The key reaches the signature check: a key that is not base64 fails there, by its text.
  inputs.settings.endpoints = {server.url("/m")};
  inputs.settings.pubkey = "not a key";
  auto refused = run();
  ASSERT_FALSE(refused);
  // The position is counted from zero: in "not a key" the space after "not" is character 3, and
  // its code is 32.
  EXPECT_EQ(refused.error().message, "Invalid symbol 32, offset 3.");
  EXPECT_EQ(test::read_file(bundle + "/q"), "old");

  // The two refused runs left 0.1.1 in place, so the third can still install over the same located
  // bundle.
  inputs.settings.pubkey = key.pubkey_base64();
  auto done = run();
  ASSERT_TRUE(done) << done.error().message;
  EXPECT_EQ(test::read_file(bundle + "/q"), "new");
  EXPECT_EQ(test::read_file(bundle + "/qorva-bundle.json"), marker("0.2.0"));
}

TEST_F(UpdateModule, TheIdentifierAndTheVersionReachTheFlow) {
  inputs.settings.endpoints = {server.url("/m")};
  // The shell's identifier now disagrees with the marker, and the message must name the marker's
  // own, which shows that the flow compared the two.
  inputs.identifier = "vn.other.app";
  auto other = run();
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().message, std::string(kNotABundle) + bundle + " (its marker names " + kId + ")");

  // Running 0.2.0 while the bundle's marker says 0.1.1: updated since, left alone silently.
  inputs.identifier = kId;
  inputs.current_version = "0.2.0";
  // Success here means nothing to do. The request list covers the earlier refused run as well, so
  // both must stop before the feed is asked.
  ASSERT_TRUE(run());
  EXPECT_EQ(test::read_file(bundle + "/q"), "old");
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(UpdateModule, OnlyTheModuleOfTheBundleFoundAtStart) {
  const std::string module = bundle + "/lib/qorva-studio-update.so";
  struct Case {
    const char* what;
    // Runs after locate(), so it changes the bundle behind the recorded inputs.
    std::function<void()> arrange;
    std::string message;  // empty: nothing to load, without a word
  };
  // An empty message stands for silence: the bundle is gone or is another directory, or its marker
  // names the installer deb. In the bundle found at start, a missing, linked or irregular module
  // is an error that names the path.
  const Case cases[] = {
      {"the bundle moved away", [&] { std::filesystem::rename(bundle, bundle + ".moved"); }, ""},
      {"another directory by the bundle's name",
       [&] {
         std::filesystem::rename(bundle, bundle + ".old");
         std::filesystem::create_directories(bundle + "/lib");
         std::filesystem::copy_file(QORVA_UPDATE_MODULE, module);
       },
       ""},
      {"no module", [&] { std::filesystem::remove(module); },
       "the update module could not be loaded: cannot open " + module + ": No such file or directory"},
      {"a bundle of the package manager, which ships no module",
       [&] {
         std::filesystem::remove_all(bundle + "/lib");
         test::write_file(bundle + "/qorva-bundle.json", std::string(R"({"identifier": ")") + kId +
                                                             R"(", "version": "0.1.1", "installer": "deb"})");
       },
       ""},
      {"no directory for it", [&] { std::filesystem::remove_all(bundle + "/lib"); },
       "the update module could not be loaded: cannot open " + bundle + "/lib: No such file or directory"},
      {"neither a module nor a marker: no bundle at all, as the flow would say",
       [&] {
         std::filesystem::remove(module);
         std::filesystem::remove(bundle + "/qorva-bundle.json");
       },
       std::string(kNotABundle) + bundle + " (cannot open qorva-bundle.json: No such file or directory)"},
      {"a link in its place",
       [&] {
         std::filesystem::rename(module, bundle + "/elsewhere.so");
         std::filesystem::create_symlink(bundle + "/elsewhere.so", module);
       },
       "the update module could not be loaded: cannot open " + module +
           ": Too many levels of symbolic links"},
      {"a link in place of its directory",
       [&] {
         std::filesystem::rename(bundle + "/lib", bundle + "/elsewhere");
         std::filesystem::create_directory_symlink(bundle + "/elsewhere", bundle + "/lib");
       },
       "the update module could not be loaded: cannot open " + bundle + "/lib: Not a directory"},
      {"a directory in its place",
       [&] {
         std::filesystem::remove(module);
         std::filesystem::create_directories(module);
       },
       "the update module could not be loaded: " + module + " is not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Cases rename and delete parts of the tree, and copy_file fails if its target exists, so
    // everything is rebuilt. SetUp also locates the new bundle; without that, later cases would
    // still refer to the directory of an earlier one.
    std::filesystem::remove_all(root / "apps");
    SetUp();
    c.arrange();
    auto opened = open_bundle_module(inputs.bundle);
    if (c.message.empty()) {
      ASSERT_TRUE(opened) << opened.error().message;
      EXPECT_FALSE(*opened);
    } else {
      ASSERT_FALSE(opened);
      EXPECT_EQ(opened.error().message, c.message);
    }
  }
}

TEST(UpdateModuleFile, ModulesTheShellCannotUse) {
  struct Case {
    std::string path;
    // Only the beginning is compared, since a path or a cause may follow it.
    std::string message_start;
  };
  // The cases fail at successive steps: a relative path is refused, a text file does not load, a
  // library without the expected entry is rejected, and one whose entry returns
  // QORVA_UPDATE_WRONG_ABI is reported as a mismatch.
  const Case cases[] = {
      {"qorva-studio-update.so", "the update module path is not absolute: "},
      {QORVA_TEST_DATA "/url/README.md", "the update module could not be loaded: "},
      {QORVA_NO_ENTRY_MODULE, "the update module " QORVA_NO_ENTRY_MODULE " has no entry point"},
      {QORVA_WRONG_ABI_MODULE, "the update module " QORVA_WRONG_ABI_MODULE " does not match this shell"},
  };
  // Bundle, endpoints and operations stay unset: each case must fail on the module before the flow
  // could need them.
  ModuleInputs inputs;
  inputs.settings.pubkey = "k";
  inputs.current_version = "0.1.1";
  for (const auto& c : cases) {
    auto run = run_update_module(c.path, inputs);
    ASSERT_FALSE(run) << c.path;
    EXPECT_EQ(run.error().message.rfind(c.message_start, 0), 0u) << run.error().message;
  }
}

}  // namespace
}  // namespace qorva::update
