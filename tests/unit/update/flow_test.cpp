// The whole flow without the shell: settings in, bundle replaced (or the message out), plus the
// settings switches and bundle-path rules it relies on.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "src/platform/linux/install_ops_linux.h"
#include "src/update/bundle_marker.h"
#include "src/update/bundle_path.h"
#include "src/update/update_flow.h"
#include "tests/unit/update/feed_server.h"

namespace qorva::update {
namespace {

// Used both in the markers the tests write and in the flow's inputs; the two must match for the
// flow to accept a bundle as its own.
constexpr const char* kId = "vn.qorvastudio.studio";

TEST(BundlePath, DirectoryOfTheExecutableOrTwoAboveContentsMacOS) {
  struct Case {
    const char* exe;
    const char* bundle;  // null: the "Failed to determine" error
  };
  // The executable's directory is the bundle unless it contains the marker, in which case two
  // levels are dropped: "/x/Contents/MacOS/y" becomes "/x/Contents". A bare "q" has no directory
  // to start from and is an error.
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
  // A string is not converted to a boolean; the whole read fails with a message that quotes the
  // value.
  const auto bad = nlohmann::json::parse(R"({"pubkey":"k","allowDowngrades":"yes"})");
  auto read = read_updater_settings(&bad);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message, "invalid type: string \"yes\", expected a boolean");
}

TEST(UpdaterSettingsBounds, ArchiveLimitAndStallTimeoutInBothSpellings) {
  struct Case {
    const char* text;
    std::uint32_t archive_mib, stall_secs;
    const char* error;  // null: read
  };
  // Both ranges include their ends: 4096 and 3600 are read, while 0 and 3601 are refused. A
  // negative number or a string fails as a wrong type, with a different message from the range
  // error. The zeros in the error rows are never compared.
  const Case cases[] = {
      {R"({"pubkey":"k"})", 512, 60, nullptr},
      {R"({"pubkey":"k","archiveLimitMiB":8,"stallTimeoutSecs":2})", 8, 2, nullptr},
      {R"({"pubkey":"k","archive-limit-mib":4096,"stall-timeout-secs":3600})", 4096, 3600, nullptr},
      {R"({"pubkey":"k","archiveLimitMiB":0})", 0, 0,
       "invalid value: integer `0`, expected 1 to 4096 for `archiveLimitMiB`"},
      {R"({"pubkey":"k","stallTimeoutSecs":3601})", 0, 0,
       "invalid value: integer `3601`, expected 1 to 3600 for `stallTimeoutSecs`"},
      {R"({"pubkey":"k","archiveLimitMiB":-1})", 0, 0,
       "invalid type: integer `-1`, expected an unsigned integer"},
      {R"({"pubkey":"k","stallTimeoutSecs":"60"})", 0, 0,
       "invalid type: string \"60\", expected an unsigned integer"},
  };
  for (const auto& c : cases) {
    const auto value = nlohmann::json::parse(c.text);
    auto read = read_updater_settings(&value);
    if (c.error != nullptr) {
      ASSERT_FALSE(read) << c.text;
      EXPECT_EQ(read.error().message, c.error);
      continue;
    }
    ASSERT_TRUE(read) << c.text << ": " << read.error().message;
    EXPECT_EQ(read->archive_limit_mib, c.archive_mib);
    EXPECT_EQ(read->stall_timeout_secs, c.stall_secs);
    // Unpacked data may be four times the archive limit: 8 MiB gives 8388608 bytes for the archive
    // and 33554432 unpacked. The value is widened to 64 bits before the shift, because 4096 << 20
    // is 2^32 and would not fit in 32.
    const UpdateLimits limits = limits_of(*read);
    EXPECT_EQ(limits.archive_bytes, std::uint64_t{c.archive_mib} << 20);
    EXPECT_EQ(limits.unpacked_bytes(), std::uint64_t{c.archive_mib} << 22);
    EXPECT_EQ(limits.stall_timeout, std::chrono::seconds(c.stall_secs));
  }
}

// The executable is reached through a symlink, yet the path must come back with the real
// directory. The inode is recorded as well, so that a later check can tell this directory from
// another one put at the same path.
TEST(LocateBundle, ResolvedWithoutLinksAndIdentifiedAtOnce) {
  test::TempDir root;
  test::write_file(root / "real/bundle/q", "exe", 0755);
  std::filesystem::create_directory_symlink(root / "real", root / "link");
  auto where = locate_bundle(root / "link/bundle/q");
  ASSERT_TRUE(where) << where.error().message;
  EXPECT_EQ(where->path, root / "real/bundle");
  struct stat st{};
  ASSERT_EQ(::stat((root / "real/bundle").c_str(), &st), 0);
  EXPECT_EQ(where->inode, st.st_ino);
  EXPECT_FALSE(locate_bundle(root / "missing/q"));
}

// root/apps/Q holds a bundle of this program at 0.1.1; a signed 0.2.0 is on the feed.
struct FlowTest : ::testing::Test {
  // Members are initialised in this order and some depend on earlier ones: key needs server's
  // directory, and bundle and tmp need root.
  test::FeedServer server;
  test::TempDir root;
  std::string bundle = root / "apps/Q";
  std::string tmp = root / "tmp";
  test::MinisignKey key{server.dir("")};
  platform::linux_os::LinuxInstallOps ops;
  FlowInputs inputs;

  // Builds the bundle, the feed and the inputs. It may be called again on the same fixture, as the
  // table test below does, to restore the starting state; the server, its request log and the key
  // pair carry over.
  void SetUp() override {
    test::write_file(bundle + "/q", "old", 0755);
    write_marker(bundle, "0.1.1");
    std::filesystem::create_directories(tmp);
    test::serve_signed_release(server, key, "0.2.0");
    inputs.settings.pubkey = key.pubkey_base64();
    inputs.settings.endpoints = {server.url("/m")};
    inputs.current_version = *semver::parse("0.1.1");
    inputs.identifier = kId;
    // Only a pointer is stored, so ops must outlive the inputs; both are members of the fixture.
    inputs.install.ops = &ops;
    inputs.install.temp_dir = tmp;
    // Comes last because the bundle has to exist before it can be located.
    locate();
  }

  // Records the bundle as a starting program would see it. Call it again after an update, since
  // the path then leads to a different directory from the one recorded.
  void locate() { inputs.bundle = locate_bundle(bundle + "/q"); }

  // The defaults describe a bundle the flow may update: this program's identifier and the
  // installer kind "app". Tests change one value at a time to get a refusal.
  static void write_marker(const std::string& dir, const std::string& version,
                           const std::string& installer = "app", const std::string& identifier = kId) {
    test::write_file(dir + "/qorva-bundle.json", render_bundle_marker({identifier, version, installer}));
  }
};

TEST_F(FlowTest, ReplacesTheBundleAndThenHasNothingToDo) {
  auto done = run_update_flow(inputs);
  ASSERT_TRUE(done) << done.error().message;
  EXPECT_EQ(test::read_file(bundle + "/q"), "new");
  // The served archive holds only the file q, so a marker naming 0.2.0 must have been written by
  // the installation itself.
  EXPECT_EQ(test::read_file(bundle + "/qorva-bundle.json"), render_bundle_marker({kId, "0.2.0", "app"}));

  // The next start runs 0.2.0 from the new bundle: the feed offers nothing newer.
  inputs.current_version = *semver::parse("0.2.0");
  locate();
  // This file is not in the archive, so a second installation would swap it away; finding it
  // afterwards shows that the bundle was left in place.
  test::write_file(bundle + "/kept", "kept");
  ASSERT_TRUE(run_update_flow(inputs));
  EXPECT_EQ(test::read_file(bundle + "/kept"), "kept");
  EXPECT_EQ(server.requests().size(), 3u) << "manifest, archive, manifest";
}

// Each case spoils one condition after the bundle was located, then expects the flow to stop
// before it contacts the feed or changes a file. Some refusals carry a message; the others count
// as success, because there is simply nothing for this program to do.
TEST_F(FlowTest, ActsOnlyOnASelfUpdatingBundleOfThisProgramAsItWasAtStart) {
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::string message;  // empty: ends without a word
  };
  const Case cases[] = {
      {"a directory with other programs and notes, and no marker",
       [&] {
         std::filesystem::remove(bundle + "/qorva-bundle.json");
         test::write_file(bundle + "/other-program", "other", 0755);
         test::write_file(bundle + "/notes.txt", "notes");
       },
       std::string(kNotABundle) + bundle + " (cannot open qorva-bundle.json: No such file or directory)"},
      {"a marker of another program", [&] { write_marker(bundle, "0.1.1", "app", "vn.other.app"); },
       std::string(kNotABundle) + bundle + " (its marker names vn.other.app)"},
      {"a marker that is not JSON",
       [&] { test::write_file(bundle + "/qorva-bundle.json", "identifier=x\n"); },
       std::string(kNotABundle) + bundle + " (the bundle marker is not a JSON object)"},
      {"a marker over 4 KiB",
       [&] {
         // The text is valid JSON of 4111 bytes, just over the 4096 allowed, so its size is the
         // reason for the refusal and not its syntax.
         test::write_file(bundle + "/qorva-bundle.json", "{\"pad\": \"" + std::string(4100, 'p') + "\"}");
       },
       std::string(kNotABundle) + bundle + " (the bundle marker is larger than 4 KiB)"},
      {"a package-managed bundle", [&] { write_marker(bundle, "0.1.1", "deb"); }, ""},
      {"an installer kind it does not know", [&] { write_marker(bundle, "0.1.1", "rpm"); },
       "the bundle at " + bundle + " was installed by rpm, which updates it; this program does not"},
      {"a bundle already replaced since the start",
       [&] {
         // The old directory is moved aside rather than deleted. It keeps its inode, so the new
         // directory at the same path cannot be given the same number and pass for the original.
         std::filesystem::rename(bundle, root / "apps/Q-old");
         test::write_file(bundle + "/q", "someone else's", 0755);
         write_marker(bundle, "0.1.1");
       },
       ""},
      {"a bundle holding another version than the one running", [&] { write_marker(bundle, "0.2.0"); }, ""},
      {"no endpoints", [&] { inputs.settings.endpoints.clear(); },
       "Updater does not have any endpoints set."},
  };
  for (const auto& c : cases) {
    // Starts over from an empty directory, so files left by one case, such as Q-old or
    // other-program, cannot affect the next. SetUp then locates the new bundle before arrange
    // changes it.
    std::filesystem::remove_all(root / "apps");
    SetUp();
    c.arrange();
    // Taken after arrange, so that the comparison shows only what the flow itself did.
    const auto before = test::snapshot(root / "apps");
    const auto result = run_update_flow(inputs);
    if (c.message.empty()) {
      EXPECT_TRUE(result) << c.what << ": " << result.error().message;
    } else {
      ASSERT_FALSE(result) << c.what;
      EXPECT_EQ(result.error().message, c.message) << c.what;
    }
    EXPECT_EQ(test::snapshot(root / "apps"), before) << c.what << ": nothing touched";
    // The log is shared by all cases and never cleared, so it must still be empty after each one.
    EXPECT_TRUE(server.requests().empty()) << c.what << ": the feed was asked";
    inputs.settings.endpoints = {server.url("/m")};
  }
}

TEST_F(FlowTest, AnotherShellUpdatingTheBundleIsLeftAlone) {
  // flock locks belong to the open file description, so a second open in the same process
  // conflicts just as another process would, and the test can play the other shell.
  const int other = ::open(bundle.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(other, 0);
  ASSERT_EQ(::flock(other, LOCK_EX), 0);
  // A held lock is not an error: the flow succeeds without asking the feed, and the bundle keeps
  // its old content.
  EXPECT_TRUE(run_update_flow(inputs));
  EXPECT_EQ(test::read_file(bundle + "/q"), "old");
  EXPECT_TRUE(server.requests().empty());
  ::close(other);
  // Closing the descriptor released the lock, so the same inputs now lead to a real update; the
  // bundle was not replaced meanwhile and still matches what was located.
  ASSERT_TRUE(run_update_flow(inputs));
  EXPECT_EQ(test::read_file(bundle + "/q"), "new");
}

TEST_F(FlowTest, EarlierLeftoversOfThisUserAreRemovedAtStart) {
  struct Leftover {
    std::string path;
    bool removed;
  };
  // Leftovers are looked for in the temporary directory and beside the bundle. A name counts when
  // exactly six characters follow the prefix: "AbC123" does, "Toolong1" with eight does not.
  const std::vector<Leftover> leftovers = {
      {tmp + "/velto_updated_appAbC123", true},
      {root / "apps/velto_current_appXyZ789", true},
      {tmp + "/velto_updated_appBUSY00", false},    // a running installation holds it
      {tmp + "/velto_updated_appToolong1", false},  // not one of our names
      {tmp + "/unrelated", false},
  };
  for (const auto& l : leftovers) test::write_file(l.path + "/f", "x");
  // The lock marks this directory as in use, so the descriptor must stay open until the flow has
  // returned.
  const int busy = ::open((tmp + "/velto_updated_appBUSY00").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_EQ(::flock(busy, LOCK_EX), 0);
  std::string someone_elses;
  // Giving a directory to another user takes root, so this part runs only then. The name itself
  // matches the pattern, which leaves the owner as the reason to keep it.
  if (::geteuid() == 0) {
    someone_elses = tmp + "/velto_current_appOTHER1";
    test::write_file(someone_elses + "/f", "x");
    ::chown(someone_elses.c_str(), 4242, 4242);
  }
  ASSERT_TRUE(run_update_flow(inputs));
  ::close(busy);
  // Compares absence with the expected removal, so a leftover wrongly kept and a directory wrongly
  // deleted both fail.
  for (const auto& l : leftovers) EXPECT_EQ(!std::filesystem::exists(l.path), l.removed) << l.path;
  if (!someone_elses.empty()) {
    EXPECT_TRUE(std::filesystem::exists(someone_elses)) << "another user's";
  }
}

}  // namespace
}  // namespace qorva::update
