// Replacing an installed bundle in temporary directories: the exchange, the two-rename
// fallback, recovery and the release's marker. Faults are injected at the platform seam only;
// the renames themselves are real.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>

#include "src/update/replace.h"
#include "src/update/staged_bundle.h"
#include "tests/unit/update/install_fixture.h"

namespace qorva::update {
namespace {

using namespace install_fixture;

TEST_F(InstallTest, ExchangeInstallsUnderTheInstalledNameAndCleansUp) {
  // The top folder's name matches nothing in the installed path; kNew is still expected directly
  // below the bundle, so that level is dropped in unpacking.
  ASSERT_TRUE(install(new_release("Some Other Top")));
  EXPECT_EQ(snapshot(bundle), kNew);
  struct stat st{};
  ASSERT_EQ(::stat(bundle.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_EQ(fs::path(ops.exchanged_staging).parent_path(), fs::path(tmp))
      << "same device: the temp directory";
  const std::string name = fs::path(ops.exchanged_staging).filename().string();
  EXPECT_EQ(name.rfind("velto_updated_app", 0), 0u);
  // The fixed part has 17 characters and a six-character suffix follows, 23 in all.
  EXPECT_EQ(name.size(), std::string("velto_updated_app").size() + 6);
  EXPECT_EQ(ops.touches, 1);
  expect_no_private_dirs_left();
}

TEST_F(InstallTest, StagedTreeIsFlushedBeforeItIsNamedAndTheParentAfter) {
  ASSERT_TRUE(install());
  // The order guards against a crash: contents reach the disk before the installed name refers to
  // them, and the parent's fsync then makes the name change itself durable.
  const std::vector<std::string> expected = {"syncfs " + ops.exchanged_staging, "exchange", "fsync " + apps};
  EXPECT_EQ(ops.events, expected);

  // The second run installs over the result of the first, so the recorded events are emptied to be
  // counted from zero.
  ops.events.clear();
  ops.exchange_errno = EINVAL;
  ASSERT_TRUE(install());
  ASSERT_EQ(ops.events.size(), 6u);
  EXPECT_EQ(ops.events[0].rfind("syncfs ", 0), 0u);
  // The parent is flushed after either rename: once with the old bundle moved away, once with the
  // new one in place.
  EXPECT_EQ(std::vector<std::string>(ops.events.begin() + 1, ops.events.end()),
            (std::vector<std::string>{"exchange", "rename", "fsync " + apps, "rename", "fsync " + apps}));
}

TEST_F(InstallTest, TempDirectoryOnAnotherDeviceFallsBackToTheBundleParent) {
  struct stat tmp_st{}, shm_st{};
  // A rename cannot cross file systems, so this needs a temporary directory whose st_dev differs
  // from the bundle's; equal numbers would test nothing.
  if (::stat("/dev/shm", &shm_st) != 0 || ::stat(tmp.c_str(), &tmp_st) != 0 ||
      shm_st.st_dev == tmp_st.st_dev) {
    GTEST_SKIP() << "needs /dev/shm on a different file system than the test directory";
  }
  env.temp_dir = "/dev/shm";
  ASSERT_TRUE(install());
  EXPECT_EQ(fs::path(ops.exchanged_staging).parent_path(), fs::path(apps));
  EXPECT_EQ(snapshot(bundle), kNew);
  expect_no_private_dirs_left();
}

TEST_F(InstallTest, MissingBundleIsAnIoError) {
  bundle = apps + "/Gone.app";
  const auto result = install();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "cannot read " + bundle + ": No such file or directory");
  expect_no_private_dirs_left();
}

TEST_F(InstallTest, HostileArchiveFailsAndLeavesTheBundleAndNoStaging) {
  // top/l is a link to the test root and top/l/x a file through it; an unpacker that followed the
  // link would write root/x.
  const auto bad = test::ArchiveBuilder()
                       .file("top/ok", "x")
                       .symlink("top/l", root.path())
                       .file("top/l/x", "x")
                       .gzip_tar();
  ASSERT_FALSE(install(bad));
  EXPECT_EQ(snapshot(bundle), kOld);
  EXPECT_FALSE(fs::exists(root / "x"));
  EXPECT_EQ(ops.touches, 0);
  expect_no_private_dirs_left();
}

TEST_F(InstallTest, ReleaseMarkerMustNameThisProgramTheAnnouncedVersionAndSelfUpdate) {
  struct Case {
    std::optional<std::string> marker;          // none: the archive holds no marker
    std::optional<std::string> signed_version;  // what the signature names
    const char* error;                          // null: installs
  };
  // Success needs a version vouched for by the signature or by the archive's marker. A marker that
  // is present must also match the request exactly: 0.2.0+build.7 is refused for 0.2.0.
  const Case cases[] = {
      {render_bundle_marker({kId, "0.2.0", "app"}), "0.2.0", nullptr},
      // The archive's own marker is signed bytes too.
      {render_bundle_marker({kId, "0.2.0", "app"}), std::nullopt, nullptr},
      {std::nullopt, "0.2.0", nullptr},
      // Neither: the version would be the announcer's word alone.
      {std::nullopt, std::nullopt, kUnsignedVersion},
      {render_bundle_marker({kId, "0.2.0+build.7", "app"}), std::nullopt,
       "the release's bundle marker names version 0.2.0+build.7 but the update is 0.2.0"},
      {render_bundle_marker({"vn.other.app", "0.2.0", "app"}), "0.2.0",
       "the release is a bundle of vn.other.app, not of vn.qorvastudio.studio"},
      {render_bundle_marker({kId, "0.2.0", "deb"}), "0.2.0",
       "the release's bundle marker names installer deb"},
      {"[1, 2]", "0.2.0", "the release's bundle marker is unusable: the bundle marker is not a JSON object"},
  };
  for (const auto& c : cases) {
    test::ArchiveBuilder builder;
    builder.file("top/qorva-studio", "new exe", 0755).file("top/lib/new.txt", "new");
    if (c.marker) builder.file("top/qorva-bundle.json", *c.marker);
    signed_version = c.signed_version;
    const auto result = install(builder.gzip_tar());
    if (c.error == nullptr) {
      ASSERT_TRUE(result) << result.error().message;
      auto expected = kNew;
      if (!c.marker) expected["qorva-bundle.json"] = marker("0.2.0");
      EXPECT_EQ(snapshot(bundle), expected);
      // write_old_bundle only overwrites its own three files, so lib/new.txt would survive into
      // the next case without this removal. Refused cases need no reset, as the old tree is
      // expected untouched.
      fs::remove_all(bundle);
      write_old_bundle(bundle);
    } else {
      ASSERT_FALSE(result) << c.marker.value_or("no marker");
      EXPECT_EQ(result.error().message, c.error);
      EXPECT_EQ(snapshot(bundle), kOld);
    }
    expect_no_private_dirs_left();
  }
}

TEST_F(InstallTest, WithoutExchangeTwoRenamesReplaceTheBundle) {
  ops.exchange_errno = EINVAL;
  ASSERT_TRUE(install());
  EXPECT_EQ(snapshot(bundle), kNew);
  ASSERT_EQ(ops.renames.size(), 2u);
  EXPECT_EQ(ops.renames[0].first, bundle);
  EXPECT_EQ(fs::path(ops.renames[0].second).filename(), "current_app");
  EXPECT_EQ(ops.renames[1].second, bundle);
  expect_no_private_dirs_left();  // the old bundle went with the backup directory
}

TEST_F(InstallTest, SecondRenameFailingIsReportedWithTheBundleRestored) {
  ops.exchange_errno = EINVAL;
  // The key counts rename calls from 1: the first really moves the bundle away, the second fails,
  // and the third, which has no entry, puts the old bundle back.
  ops.rename_errno = {{2, EXDEV}};
  const auto result = install();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message,
            "cannot move the new app into place at " + bundle + ": " + std::strerror(EXDEV));
  EXPECT_EQ(snapshot(bundle), kOld);
  expect_no_private_dirs_left();
}

// Lists which renames fail on the way to a refuge for the old bundle. With 2, 3 and 4 failing, the
// new tree does not go in, the old one does not go back and the parent refuses it, so the fifth
// call moves it to home.
struct RecoveryCase {
  const char* what;
  std::map<int, int> rename_errno;  // 1: bundle->backup, 2: staging->bundle, 3: back, 4..: recovery
  bool occupy_parent_name;
  const char* place;  // "parent", "home" or "backup"
};

class Recovery : public InstallTest, public ::testing::WithParamInterface<RecoveryCase> {};

TEST_P(Recovery, PreviousBundleIsMovedToTheNamedPlace) {
  const auto& c = GetParam();
  ops.exchange_errno = EINVAL;
  ops.rename_errno = c.rename_errno;
  // No fourth failure is injected for this case, so it is the existing file that has to turn the
  // recovery away from the parent.
  if (c.occupy_parent_name) test::write_file(apps + "/QORVA Studio (previous version).app", "someone else's");
  const auto result = install();
  ASSERT_FALSE(result);
  std::string place;
  if (std::string(c.place) == "parent") place = apps + "/QORVA Studio (previous version).app";
  if (std::string(c.place) == "home") place = home + "/QORVA Studio (previous version).app";
  // The backup directory is made during the run, so its path is taken from the first recorded
  // rename, whose target it was.
  if (std::string(c.place) == "backup") place = ops.renames[0].second;
  EXPECT_EQ(result.error().message, std::string(kLeftAt) + place);
  // Unlike after a successful restore, nothing stands at the installed path, so the message has to
  // say where the old bundle went.
  EXPECT_FALSE(fs::exists(bundle));
  EXPECT_EQ(snapshot(place), kOld);
  // Staging is always removed; the backup directory only when the bundle left it.
  for (const auto& path : private_dirs_in(tmp)) {
    EXPECT_EQ(fs::path(path).filename().string().rfind("velto_current_app", 0) == 0,
              std::string(c.place) == "backup")
        << path;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, Recovery,
    ::testing::Values(
        RecoveryCase{"beside the bundle", {{2, EXDEV}, {3, EIO}}, false, "parent"},
        RecoveryCase{"home when the parent refuses", {{2, EXDEV}, {3, EIO}, {4, EIO}}, false, "home"},
        RecoveryCase{"home when the parent name is taken", {{2, EXDEV}, {3, EIO}}, true, "home"},
        RecoveryCase{"backup when both refuse", {{2, EXDEV}, {3, EIO}, {4, EIO}, {5, EIO}}, false, "backup"}),
    [](const auto& param_info) {
      // Test names may hold only letters, digits and underscores, so "beside the bundle" becomes
      // beside_the_bundle. The cast keeps isalnum defined for negative char values.
      std::string name;
      for (const char* p = param_info.param.what; *p != '\0'; ++p)
        name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
      return name;
    });

// The last dot separates the extension: a.b.c splits into a.b and .c, while a name with no dot
// gets the marker at its end.
TEST(RecoveryName, StemThenMarkerThenExtension) {
  EXPECT_EQ(recovery_name("QORVA Studio.app"), "QORVA Studio (previous version).app");
  EXPECT_EQ(recovery_name("qorva-studio"), "qorva-studio (previous version)");
  EXPECT_EQ(recovery_name("a.b.c"), "a.b (previous version).c");
}

}  // namespace
}  // namespace qorva::update
