// Replacing an installed bundle in temporary directories: the exchange, the two-rename
// fallback, recovery, the release's marker, and the privileged path (a stand-in authoriser at
// the seam, and the real swap helper run as root). Faults are injected at the platform seam
// only; the renames themselves are real.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <thread>

#include "src/platform/linux/pkexec_authoriser.h"
#include "src/update/bundle_marker.h"
#include "src/update/install.h"
#include "src/update/privileged_command.h"
#include "src/update/replace.h"
#include "tests/unit/update/archive_builder.h"
#include "tests/unit/update/fault_ops.h"
#include "tests/unit/update/feed_server.h"
#include "tests/unit/update/temp_tree.h"

namespace qorva::update {
namespace {

namespace fs = std::filesystem;
using test::FaultOps;
using test::snapshot;

constexpr const char* kId = "vn.qorvastudio.studio";

std::string marker(const std::string& version) {
  return "file 644 " + render_bundle_marker({kId, version, "app"});
}

const std::map<std::string, std::string> kOld = {
    {"qorva-studio", "file 755 old exe"}, {"old.txt", "file 644 old"}, {"qorva-bundle.json", marker("0.1.1")}};
const std::map<std::string, std::string> kNew = {{"qorva-studio", "file 755 new exe"},
                                                 {"lib", "dir 755"},
                                                 {"lib/new.txt", "file 644 new"},
                                                 {"qorva-bundle.json", marker("0.2.0")}};

std::vector<std::uint8_t> new_release(const std::string& top = "Release Folder") {
  return test::ArchiveBuilder()
      .dir(top + "/")
      .file(top + "/qorva-studio", "new exe", 0755)
      .file(top + "/lib/new.txt", "new")
      .gzip_tar();
}

void write_old_bundle(const std::string& bundle) {
  test::write_file(bundle + "/qorva-studio", "old exe", 0755);
  test::write_file(bundle + "/old.txt", "old");
  test::write_file(bundle + "/qorva-bundle.json", render_bundle_marker({kId, "0.1.1", "app"}));
  ::chmod(bundle.c_str(), 0755);
}

std::vector<std::string> private_dirs_in(const std::string& dir) {
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const auto name = entry.path().filename().string();
    if (name.rfind("velto_", 0) == 0) found.push_back(entry.path().string());
  }
  return found;
}

// root/apps/QORVA Studio.app holds the old bundle; root/tmp is the temporary directory and
// root/home the home directory.
struct InstallTest : ::testing::Test {
  test::TempDir root;
  std::string apps = root / "apps";
  std::string bundle = apps + "/QORVA Studio.app";
  std::string tmp = root / "tmp";
  std::string home = root / "home";
  std::vector<std::uint8_t> archive = new_release();
  FaultOps ops;
  InstallEnv env;

  InstallTest() = default;
  explicit InstallTest(const std::string& base) : root(base) {}

  void SetUp() override {
    fs::create_directories(tmp);
    fs::create_directories(home);
    write_old_bundle(bundle);
    env.ops = &ops;
    env.temp_dir = tmp;
    env.home_dir = std::optional<std::string>(home);
  }

  Result<void> install(const std::vector<std::uint8_t>& bytes) {
    InstallRequest request;
    request.bundle = bundle;
    request.archive = bytes;
    request.signature = "signature text";
    request.version = "0.2.0";
    request.identifier = kId;
    return install_bundle(request, env);
  }
  Result<void> install() { return install(archive); }

  void expect_no_private_dirs_left() {
    for (const auto& dir : {tmp, apps}) EXPECT_EQ(private_dirs_in(dir), std::vector<std::string>()) << dir;
  }
};

TEST_F(InstallTest, ExchangeInstallsUnderTheInstalledNameAndCleansUp) {
  ASSERT_TRUE(install(new_release("Some Other Top")));
  EXPECT_EQ(snapshot(bundle), kNew);
  struct stat st {};
  ASSERT_EQ(::stat(bundle.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_EQ(fs::path(ops.exchanged_staging).parent_path(), fs::path(tmp)) << "same device: the temp directory";
  const std::string name = fs::path(ops.exchanged_staging).filename().string();
  EXPECT_EQ(name.rfind("velto_updated_app", 0), 0u);
  EXPECT_EQ(name.size(), std::string("velto_updated_app").size() + 6);
  EXPECT_EQ(ops.touches, 1);
  expect_no_private_dirs_left();
}

TEST_F(InstallTest, StagedTreeIsFlushedBeforeItIsNamedAndTheParentAfter) {
  ASSERT_TRUE(install());
  const std::vector<std::string> expected = {"syncfs " + ops.exchanged_staging, "exchange", "fsync " + apps};
  EXPECT_EQ(ops.events, expected);

  ops.events.clear();
  ops.exchange_errno = EINVAL;
  ASSERT_TRUE(install());
  ASSERT_EQ(ops.events.size(), 6u);
  EXPECT_EQ(ops.events[0].rfind("syncfs ", 0), 0u);
  EXPECT_EQ(std::vector<std::string>(ops.events.begin() + 1, ops.events.end()),
            (std::vector<std::string>{"exchange", "rename", "fsync " + apps, "rename", "fsync " + apps}));
}

TEST_F(InstallTest, TempDirectoryOnAnotherDeviceFallsBackToTheBundleParent) {
  struct stat tmp_st {}, shm_st {};
  if (::stat("/dev/shm", &shm_st) != 0 || ::stat(tmp.c_str(), &tmp_st) != 0 || shm_st.st_dev == tmp_st.st_dev) {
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
  const auto bad = test::ArchiveBuilder().file("top/ok", "x").symlink("top/l", root.path()).file("top/l/x", "x").gzip_tar();
  ASSERT_FALSE(install(bad));
  EXPECT_EQ(snapshot(bundle), kOld);
  EXPECT_FALSE(fs::exists(root / "x"));
  EXPECT_EQ(ops.touches, 0);
  expect_no_private_dirs_left();
}

TEST_F(InstallTest, ReleaseMarkerMustNameThisProgramTheAnnouncedVersionAndSelfUpdate) {
  struct Case {
    std::string marker;
    const char* error;  // null: installs
  };
  const Case cases[] = {
      {render_bundle_marker({kId, "0.2.0", "app"}), nullptr},
      {render_bundle_marker({kId, "0.2.0+build.7", "app"}), "the release's bundle marker names version 0.2.0+build.7 but the update is 0.2.0"},
      {render_bundle_marker({"vn.other.app", "0.2.0", "app"}), "the release is a bundle of vn.other.app, not of vn.qorvastudio.studio"},
      {render_bundle_marker({kId, "0.2.0", "deb"}), "the release's bundle marker names installer deb"},
      {"[1, 2]", "the release's bundle marker is unusable: the bundle marker is not a JSON object"},
  };
  for (const auto& c : cases) {
    const auto bytes = test::ArchiveBuilder()
                           .file("top/qorva-studio", "new exe", 0755)
                           .file("top/lib/new.txt", "new")
                           .file("top/qorva-bundle.json", c.marker)
                           .gzip_tar();
    const auto result = install(bytes);
    if (c.error == nullptr) {
      ASSERT_TRUE(result) << result.error().message;
      EXPECT_EQ(snapshot(bundle), kNew);
      fs::remove_all(bundle);
      write_old_bundle(bundle);
    } else {
      ASSERT_FALSE(result) << c.marker;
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
  ops.rename_errno = {{2, EXDEV}};
  const auto result = install();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message,
            "cannot move the new app into place at " + bundle + ": " + std::strerror(EXDEV));
  EXPECT_EQ(snapshot(bundle), kOld);
  expect_no_private_dirs_left();
}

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
  if (c.occupy_parent_name) test::write_file(apps + "/QORVA Studio (previous version).app", "someone else's");
  const auto result = install();
  ASSERT_FALSE(result);
  std::string place;
  if (std::string(c.place) == "parent") place = apps + "/QORVA Studio (previous version).app";
  if (std::string(c.place) == "home") place = home + "/QORVA Studio (previous version).app";
  if (std::string(c.place) == "backup") place = ops.renames[0].second;
  EXPECT_EQ(result.error().message, std::string(kLeftAt) + place);
  EXPECT_FALSE(fs::exists(bundle));
  EXPECT_EQ(snapshot(place), kOld);
  // Staging is always removed; the backup directory only when the bundle left it.
  for (const auto& path : private_dirs_in(tmp)) {
    EXPECT_EQ(fs::path(path).filename().string().rfind("velto_current_app", 0) == 0, std::string(c.place) == "backup")
        << path;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, Recovery,
    ::testing::Values(RecoveryCase{"beside the bundle", {{2, EXDEV}, {3, EIO}}, false, "parent"},
                      RecoveryCase{"home when the parent refuses", {{2, EXDEV}, {3, EIO}, {4, EIO}}, false, "home"},
                      RecoveryCase{"home when the parent name is taken", {{2, EXDEV}, {3, EIO}}, true, "home"},
                      RecoveryCase{"backup when both refuse", {{2, EXDEV}, {3, EIO}, {4, EIO}, {5, EIO}}, false,
                                   "backup"}),
    [](const auto& param_info) {
      std::string name;
      for (const char* p = param_info.param.what; *p != '\0'; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
      return name;
    });

TEST(RecoveryName, StemThenMarkerThenExtension) {
  EXPECT_EQ(recovery_name("QORVA Studio.app"), "QORVA Studio (previous version).app");
  EXPECT_EQ(recovery_name("qorva-studio"), "qorva-studio (previous version)");
  EXPECT_EQ(recovery_name("a.b.c"), "a.b (previous version).c");
}

// The privileged path needs a bundle whose every level only root may change: the tests run as
// root below a directory of the build tree.
struct PrivilegedTest : InstallTest {
  PrivilegedTest() : InstallTest(QORVA_ROOT_OWNED_BASE) {}
  std::string helper = bundle + "/qorva-studio-swap";
  std::map<std::string, std::string> before;  // the old bundle with its helper

  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "a bundle only root may change needs the tests to run as root";
    InstallTest::SetUp();
    ::chmod(root.path().c_str(), 0755);
    ::chmod(apps.c_str(), 0755);
    fs::copy_file(QORVA_TEST_HELPER, helper);
    ::chmod(helper.c_str(), 0755);
    before = snapshot(bundle);
  }
};

TEST_F(PrivilegedTest, HelperRunsWithPlainArgumentsAndItsOutcomeBecomesTheMessage) {
  struct Case {
    const char* what;
    AuthorisedRun run;
    const char* message;  // null: success
  };
  const Case cases[] = {
      {"swapped", {Authorisation::ran, 0, "swapped\n", ""}, nullptr},
      {"dismissed", {Authorisation::dismissed, 126, "", ""}, "Failed to move the new app into place"},
      {"not granted",
       {Authorisation::not_granted, 127, "Error executing command as another user: No authentication agent found.\n",
        "Error executing command as another user: No authentication agent found."},
       "Failed to move the new app into place: administrator rights were not granted (no authentication agent "
       "answered, or authentication failed): Error executing command as another user: No authentication agent found."},
      {"no agent", {Authorisation::unavailable, -1, "", "no authorisation agent: /usr/bin/pkexec is not installed"},
       "Failed to move the new app into place: no authorisation agent: /usr/bin/pkexec is not installed"},
      {"helper's reason", {Authorisation::ran, 1, "failed\nreason The signature verification failed\n", ""},
       "Failed to move the new app into place: The signature verification failed"},
      {"helper left the previous bundle",
       {Authorisation::ran, 1, "failed\nleft /apps/QORVA Studio (previous version).app\n", ""},
       "failed to install the update and to restore the previous app, which was left at /apps/QORVA Studio "
       "(previous version).app"},
      {"helper died", {Authorisation::ran, 139, "", ""},
       "Failed to move the new app into place: the swap helper ended with status 139"},
  };
  ops.exchange_errno = EACCES;
  for (const auto& c : cases) {
    std::vector<std::string> seen;
    std::string archive_seen, signature_seen;
    env.run_authorised = [&](const std::string& program, const std::vector<std::string>& args) {
      seen = args;
      seen.insert(seen.begin(), program);
      if (args.size() == 4) {
        archive_seen = test::read_file(args[1]);
        signature_seen = test::read_file(args[2]);
      }
      return c.run;
    };
    const auto result = install();
    if (c.message == nullptr) {
      EXPECT_TRUE(result) << c.what << ": " << result.error().message;
    } else {
      ASSERT_FALSE(result) << c.what;
      EXPECT_EQ(result.error().message, c.message) << c.what;
    }
    ASSERT_EQ(seen.size(), 5u) << c.what;
    EXPECT_EQ(seen[0], helper);
    EXPECT_EQ(seen[1], bundle);
    EXPECT_EQ(seen[4], "0.2.0");
    EXPECT_EQ(archive_seen, std::string(archive.begin(), archive.end())) << "the archive as a file of ours";
    EXPECT_EQ(signature_seen, "signature text");
    EXPECT_FALSE(fs::exists(seen[2])) << "the request files are removed";
    EXPECT_EQ(snapshot(bundle), before) << c.what << ": the stand-in changed nothing";
    expect_no_private_dirs_left();
  }
}

TEST_F(PrivilegedTest, HelperOthersCouldReplaceIsNeverRunAsSuperuser) {
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::string cause;
  };
  const Case cases[] = {
      {"writable helper", [&] { ::chmod(helper.c_str(), 0757); }, helper + " may be changed by users other than root"},
      {"directory above writable by a group", [&] { ::chmod(apps.c_str(), 0775); },
       apps + " may be changed by users other than root"},
      {"directory above owned by a user", [&] { ::chown(apps.c_str(), 4242, 4242); }, apps + " is not owned by root"},
      {"helper is a link", [&] {
         fs::rename(helper, root / "real-helper");
         fs::create_symlink(root / "real-helper", helper);
       },
       helper + " is a symbolic link"},
  };
  ops.exchange_errno = EACCES;
  for (const auto& c : cases) {
    c.arrange();
    bool asked = false;
    env.run_authorised = [&](const std::string&, const std::vector<std::string>&) {
      asked = true;
      return AuthorisedRun{Authorisation::ran, 0, "swapped\n", ""};
    };
    const auto result = install();
    ASSERT_FALSE(result) << c.what;
    EXPECT_EQ(result.error().message,
              "Failed to move the new app into place: the swap helper is not protected from other users (" + c.cause + ")");
    EXPECT_FALSE(asked) << c.what << ": the administrator was asked to run a helper others may change";
    auto now = snapshot(bundle), old = before;
    now.erase("qorva-studio-swap");
    old.erase("qorva-studio-swap");
    EXPECT_EQ(now, old) << c.what;
    expect_no_private_dirs_left();
    // Put things back for the next case.
    ::chmod(apps.c_str(), 0755);
    ::chown(apps.c_str(), 0, 0);
    if (fs::is_symlink(helper)) {
      fs::remove(helper);
      fs::rename(root / "real-helper", helper);
    }
    ::chmod(helper.c_str(), 0755);
  }
}

TEST_F(PrivilegedTest, BundleOfAnotherUserIsNeverReplacedByTheShellItself) {
  // Root's shell, a bundle of user 4242: neither the shell (its tree would be root's) nor the
  // helper (in a directory that user may change) may replace it.
  ::chown(bundle.c_str(), 4242, 4242);
  bool asked = false;
  env.run_authorised = [&](const std::string&, const std::vector<std::string>&) {
    asked = true;
    return AuthorisedRun{Authorisation::ran, 0, "swapped\n", ""};
  };
  const auto result = install();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "Failed to move the new app into place: the swap helper is not protected from "
                                    "other users (" + bundle + " is not owned by root)");
  EXPECT_FALSE(asked);
  EXPECT_TRUE(ops.events.empty()) << "no flush, exchange or rename of ours was tried";
  EXPECT_EQ(snapshot(bundle), before);
  expect_no_private_dirs_left();
}

TEST_F(PrivilegedTest, RealHelperVerifiesUnpacksAndSwapsAsRoot) {
  const test::MinisignKey key(QORVA_TEST_KEY_DIR, test::MinisignKey::Existing{});
  const std::string archive_file = tmp + "/signed.tar.gz";
  test::write_file(archive_file, std::string(archive.begin(), archive.end()));
  ::chown(bundle.c_str(), 0, 4343);  // the group carries over to every new entry
  // The stand-in authoriser runs the program directly: the tests already run as root.
  platform::linux_os::PkexecAuthoriser direct("/usr/bin/env");
  env.run_authorised = [&](const std::string& program, const std::vector<std::string>& args) {
    auto started = direct.start(program, args);
    if (!started) return AuthorisedRun{Authorisation::unavailable, -1, "", started.error().message};
    return direct.wait(*started);
  };
  ops.exchange_errno = EPERM;  // the shell itself is refused
  // The temporary directory on another file system than the bundle (a tmpfs /tmp, say): the
  // shell leaves its files there, and the helper makes its work directory beside the bundle.
  std::optional<test::TempDir> other_device;
  struct stat shm {}, here {};
  if (::stat("/dev/shm", &shm) == 0 && ::stat(apps.c_str(), &here) == 0 && shm.st_dev != here.st_dev) {
    other_device.emplace("/dev/shm");
    env.temp_dir = other_device->path();
  }
  InstallRequest request;
  request.bundle = bundle;
  request.archive = archive;
  request.signature = key.sign(archive_file, "timestamp:1\tversion:0.2.0");
  request.version = "0.2.0";
  request.identifier = kId;
  const auto done = install_bundle(request, env);
  ASSERT_TRUE(done) << done.error().message;
  EXPECT_EQ(snapshot(bundle), kNew) << "the helper installed the archive's own tree";
  if (other_device) {
    EXPECT_EQ(private_dirs_in(other_device->path()), std::vector<std::string>());
  }
  for (const auto& entry : fs::recursive_directory_iterator(bundle)) {
    struct stat st {};
    ::lstat(entry.path().c_str(), &st);
    EXPECT_EQ(st.st_uid, 0u) << entry.path();
    EXPECT_EQ(st.st_gid, 4343u) << entry.path();
    EXPECT_EQ(st.st_mode & 022, 0u) << entry.path();
  }
  expect_no_private_dirs_left();
}

TEST_F(PrivilegedTest, RealAuthoriserTellsADismissedDialogFromAMissingAgent) {
  test::write_file(root / "dismissing-pkexec", "#!/bin/sh\nexit 126\n", 0755);
  test::write_file(root / "refusing-pkexec", "#!/bin/sh\necho 'Error executing command as another user: Not authorized' >&2\nexit 127\n", 0755);
  struct Case {
    std::string launcher;
    std::string message;
  };
  const Case cases[] = {
      {root / "dismissing-pkexec", "Failed to move the new app into place"},
      {root / "refusing-pkexec",
       "Failed to move the new app into place: administrator rights were not granted (no authentication agent "
       "answered, or authentication failed): Error executing command as another user: Not authorized"},
      {root / "no-such-pkexec",
       "Failed to move the new app into place: no authorisation agent: " + (root / "no-such-pkexec") + " is not installed"},
  };
  ops.exchange_errno = EACCES;
  for (const auto& c : cases) {
    platform::linux_os::PkexecAuthoriser authoriser(c.launcher);
    env.run_authorised = [&](const std::string& program, const std::vector<std::string>& args) {
      return run_authorised(authoriser, [](std::function<void()> task) {
        task();
        return true;
      }, program, args);
    };
    const auto result = install();
    ASSERT_FALSE(result) << c.launcher;
    EXPECT_EQ(result.error().message, c.message);
    EXPECT_EQ(snapshot(bundle), before);
    expect_no_private_dirs_left();
  }
}

TEST(RunAuthorised, StartsOnThePostedThreadAndWaitsOnTheCaller) {
  platform::linux_os::PkexecAuthoriser direct("/usr/bin/env");
  std::thread::id started_on;
  std::vector<std::thread> loop;  // stands in for the event loop
  const MainThreadPost post = [&](std::function<void()> task) {
    loop.emplace_back([&started_on, task = std::move(task)] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      started_on = std::this_thread::get_id();
      task();
    });
    return true;
  };
  const auto run = run_authorised(direct, post, "/bin/sh", {"-c", "echo out; echo err >&2; sleep 0.2; exit 3"});
  for (auto& t : loop) t.join();
  EXPECT_EQ(run.outcome, Authorisation::ran);
  EXPECT_EQ(run.status, 3);
  EXPECT_EQ(run.output, "out\nerr\n") << "the program's messages never reach the shell's own streams";
  EXPECT_NE(started_on, std::this_thread::get_id());

  const auto unposted = run_authorised(direct, [](std::function<void()>) { return false; }, "/bin/true", {});
  EXPECT_EQ(unposted.outcome, Authorisation::unavailable);
  EXPECT_EQ(unposted.detail, "cannot reach the main thread to ask for administrator rights");
}

}  // namespace
}  // namespace qorva::update
