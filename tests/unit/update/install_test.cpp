// Replacing an installed bundle in temporary directories: the exchange, the two-rename
// fallback, the privileged command (run by a stand-in authoriser through /bin/sh and the real
// swap helper) and recovery. Faults are injected at the platform seam only; the renames
// themselves are real.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <thread>

#include "src/update/install.h"
#include "src/update/privileged_command.h"
#include "tests/unit/update/archive_builder.h"
#include "tests/unit/update/temp_tree.h"

namespace qorva::update {
namespace {

namespace fs = std::filesystem;
using test::snapshot;

// Real operations with planned failures: the n-th rename (1-based) or every exchange fails.
class FaultOps : public platform::InstallOps {
 public:
  int exchange_errno = 0;
  std::map<int, int> rename_errno;  // call number -> errno
  std::vector<std::pair<std::string, std::string>> renames;
  std::string exchanged_staging;
  int touches = 0;
  std::vector<std::string> events;  // flushes and replacements, in order

  int sync_filesystem(const std::string& path) override {
    events.push_back("syncfs " + path);
    return InstallOps::sync_filesystem(path);
  }
  int sync_directory(const std::string& path) override {
    events.push_back("fsync " + path);
    return InstallOps::sync_directory(path);
  }

  int exchange(const std::string& a, const std::string& b) override {
    exchanged_staging = a;
    events.push_back("exchange");
    return exchange_errno != 0 ? exchange_errno : InstallOps::exchange(a, b);
  }
  int rename(const std::string& from, const std::string& to) override {
    renames.emplace_back(from, to);
    events.push_back("rename");
    auto planned = rename_errno.find(static_cast<int>(renames.size()));
    return planned != rename_errno.end() ? planned->second : InstallOps::rename(from, to);
  }
  void touch(const std::string& path) override {
    ++touches;
    InstallOps::touch(path);
  }
};

const std::map<std::string, std::string> kOld = {{"qorva-studio", "file 755 old exe"}, {"old.txt", "file 644 old"}};
const std::map<std::string, std::string> kNew = {{"qorva-studio", "file 755 new exe"}, {"lib", "dir 755"},
                                                 {"lib/new.txt", "file 644 new"}};

std::vector<std::uint8_t> new_release(const std::string& top = "Release Folder") {
  return test::ArchiveBuilder()
      .dir(top + "/")
      .file(top + "/qorva-studio", "new exe", 0755)
      .file(top + "/lib/new.txt", "new")
      .gzip_tar();
}

// root/apps/QORVA Studio.app holds the old bundle; root/tmp is the temporary directory and
// root/home the home directory.
struct InstallTest : ::testing::Test {
  test::TempDir root;
  std::string apps = root / "apps";
  std::string bundle = apps + "/QORVA Studio.app";
  std::string tmp = root / "tmp";
  std::string home = root / "home";
  FaultOps ops;
  InstallEnv env;

  void SetUp() override {
    fs::create_directories(tmp);
    fs::create_directories(home);
    test::write_file(bundle + "/qorva-studio", "old exe", 0755);
    test::write_file(bundle + "/old.txt", "old");
    ::chmod(bundle.c_str(), 0755);
    env.ops = &ops;
    env.temp_dir = tmp;
    env.home_dir = std::optional<std::string>(home);
    env.swap_helper = QORVA_SWAP_HELPER;
  }

  // A stand-in authoriser: /bin/sh -c with an optional PATH prefix (to put fake tools first).
  void authorise_with_sh(const std::string& path_prefix = "") {
    env.run_privileged = [path_prefix](const std::string& command) -> Result<int> {
      platform::SpawnAuthoriser sh({"/usr/bin/env", "PATH=" + path_prefix + "/usr/bin:/bin", "/bin/sh", "-c"});
      auto pid = sh.start(command);
      if (!pid) return std::unexpected(pid.error());
      return sh.wait(*pid);
    };
  }

  void expect_no_private_dirs_left() {
    for (const auto& dir : {tmp, apps}) {
      for (const auto& entry : fs::directory_iterator(dir)) {
        const auto name = entry.path().filename().string();
        EXPECT_NE(name.rfind("velto_", 0), 0u) << "left behind: " << entry.path();
      }
    }
  }
};

TEST_F(InstallTest, ExchangeInstallsUnderTheInstalledNameAndCleansUp) {
  ASSERT_TRUE(install_bundle(bundle, new_release("Some Other Top"), env));
  EXPECT_EQ(snapshot(bundle), kNew);
  struct stat st {};
  ASSERT_EQ(::stat(bundle.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_EQ(fs::path(ops.exchanged_staging).parent_path(), fs::path(tmp)) << "same device: the temp directory";
  EXPECT_EQ(fs::path(ops.exchanged_staging).filename().string().rfind("velto_updated_app", 0), 0u);
  EXPECT_EQ(fs::path(ops.exchanged_staging).filename().string().size(), std::string("velto_updated_app").size() + 6);
  EXPECT_EQ(ops.touches, 1);
  expect_no_private_dirs_left();
}

TEST_F(InstallTest, StagedTreeIsFlushedBeforeItIsNamedAndTheParentAfter) {
  ASSERT_TRUE(install_bundle(bundle, new_release(), env));
  const std::vector<std::string> expected = {"syncfs " + ops.exchanged_staging, "exchange", "fsync " + apps};
  EXPECT_EQ(ops.events, expected);

  ops.events.clear();
  ops.exchange_errno = EINVAL;
  ASSERT_TRUE(install_bundle(bundle, new_release(), env));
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
  ASSERT_TRUE(install_bundle(bundle, new_release(), env));
  EXPECT_EQ(fs::path(ops.exchanged_staging).parent_path(), fs::path(apps));
  EXPECT_EQ(snapshot(bundle), kNew);
  expect_no_private_dirs_left();
}

TEST_F(InstallTest, MissingBundleIsAnIoError) {
  const auto result = install_bundle(apps + "/Gone.app", new_release(), env);
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().message.find("No such file or directory"), std::string::npos) << result.error().message;
  expect_no_private_dirs_left();
}

TEST_F(InstallTest, HostileArchiveFailsAndLeavesTheBundleAndNoStaging) {
  const auto bad = test::ArchiveBuilder().file("top/ok", "x").symlink("top/l", root.path()).file("top/l/x", "x").gzip_tar();
  ASSERT_FALSE(install_bundle(bundle, bad, env));
  EXPECT_EQ(snapshot(bundle), kOld);
  EXPECT_FALSE(fs::exists(root / "x"));
  EXPECT_EQ(ops.touches, 0);
  expect_no_private_dirs_left();
}

TEST_F(InstallTest, WithoutExchangeTwoRenamesReplaceTheBundle) {
  ops.exchange_errno = EINVAL;
  ASSERT_TRUE(install_bundle(bundle, new_release(), env));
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
  const auto result = install_bundle(bundle, new_release(), env);
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().message.find(std::strerror(EXDEV)), std::string::npos) << result.error().message;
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
  const auto result = install_bundle(bundle, new_release(), env);
  ASSERT_FALSE(result);
  std::string place;
  if (std::string(c.place) == "parent") place = apps + "/QORVA Studio (previous version).app";
  if (std::string(c.place) == "home") place = home + "/QORVA Studio (previous version).app";
  if (std::string(c.place) == "backup") place = fs::path(ops.renames[0].second).string();
  EXPECT_EQ(result.error().message,
            "failed to install the update and to restore the previous app, which was left at " + place);
  EXPECT_FALSE(fs::exists(bundle));
  EXPECT_EQ(snapshot(place), kOld);
  // Staging is always removed; the backup directory only when the bundle left it.
  for (const auto& entry : fs::directory_iterator(tmp)) {
    EXPECT_EQ(entry.path().filename().string().rfind("velto_current_app", 0) == 0, std::string(c.place) == "backup")
        << entry.path();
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

TEST_F(InstallTest, PermissionErrorTakesThePrivilegedPathWhichSwaps) {
  ops.exchange_errno = EACCES;
  authorise_with_sh();
  ASSERT_TRUE(install_bundle(bundle, new_release(), env));
  EXPECT_EQ(snapshot(bundle), kNew);
  EXPECT_TRUE(ops.renames.empty());
  expect_no_private_dirs_left();
}

TEST_F(InstallTest, SecondRenamePermissionErrorAlsoTakesThePrivilegedPath) {
  ops.exchange_errno = EINVAL;
  ops.rename_errno = {{2, EPERM}};
  authorise_with_sh();
  ASSERT_TRUE(install_bundle(bundle, new_release(), env));
  EXPECT_EQ(snapshot(bundle), kNew);
  expect_no_private_dirs_left();
}

TEST_F(InstallTest, PrivilegedFallbackMovesWhenTheHelperCannotSwap) {
  ops.exchange_errno = EPERM;
  test::write_file(root / "helper", "#!/bin/sh\necho failed\n", 0755);
  env.swap_helper = root / "helper";
  authorise_with_sh();
  ASSERT_TRUE(install_bundle(bundle, new_release(), env));
  EXPECT_EQ(snapshot(bundle), kNew);
  expect_no_private_dirs_left();
}

TEST_F(InstallTest, HelperOthersCouldReplaceIsNeverRunAsSuperuser) {
  ops.exchange_errno = EACCES;
  test::write_file(root / "helper", "#!/bin/sh\necho swapped\n", 0755);
  ::chmod((root / "helper").c_str(), 0757);  // writable by every user
  env.swap_helper = root / "helper";
  bool asked = false;
  env.run_privileged = [&asked](const std::string&) -> Result<int> {
    asked = true;
    return 0;
  };
  const auto result = install_bundle(bundle, new_release(), env);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "Failed to move the new app into place");
  EXPECT_FALSE(asked) << "the administrator was asked to run a helper anyone may change";
  EXPECT_EQ(snapshot(bundle), kOld);
  expect_no_private_dirs_left();
}

TEST_F(InstallTest, CancelledAuthorisationLeavesTheBundleUntouched) {
  ops.exchange_errno = EACCES;
  std::string seen;
  env.run_privileged = [&seen](const std::string& command) -> Result<int> {
    seen = command;
    return 126;  // pkexec: the dialog was dismissed
  };
  const auto result = install_bundle(bundle, new_release(), env);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "Failed to move the new app into place");
  EXPECT_NE(seen.find(shell_quote(bundle)), std::string::npos) << seen;
  EXPECT_EQ(snapshot(bundle), kOld);
  expect_no_private_dirs_left();
}

TEST_F(InstallTest, AuthoriserThatCannotStartFailsLikeACancel) {
  ops.exchange_errno = EACCES;
  env.run_privileged = [](const std::string&) -> Result<int> { return fail("cannot reach the main thread"); };
  const auto result = install_bundle(bundle, new_release(), env);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "Failed to move the new app into place");
  EXPECT_EQ(snapshot(bundle), kOld);
}

TEST_F(InstallTest, SwapWithoutDeletingReportsFailureWithTheNewBundleInPlace) {
  ops.exchange_errno = EACCES;
  test::write_file(root / "bin/rm", "#!/bin/sh\nexit 1\n", 0755);
  authorise_with_sh(root / "bin:");
  const auto result = install_bundle(bundle, new_release(), env);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "Failed to move the new app into place");
  EXPECT_EQ(snapshot(bundle), kNew);
  expect_no_private_dirs_left();  // our own cleanup still removes the old bundle
}

TEST(PrivilegedCommand, QuotesEveryPathForTheShell) {
  EXPECT_EQ(shell_quote("it's"), "'it'\\''s'");
  EXPECT_EQ(privileged_swap_command("/h", "/s", "/b", "/k"),
            "case \"$('/h' '/s' '/b' 2>/dev/null)\" in swapped) rm -rf '/s';; failed) mv -fT '/b' '/k' && { mv -fT "
            "'/s' '/b' || { mv -fT '/k' '/b'; exit 1; }; } && rm -rf '/k';; *) exit 1;; esac");
}

TEST(PrivilegedCommand, PathsWithQuotesSurviveTheRealShell) {
  test::TempDir root;
  const std::string apps = root / "it's \"here\" $HOME `x`";
  const std::string bundle = apps + "/Q's \"App\".app";
  test::write_file(bundle + "/f", "old");
  FaultOps ops;
  ops.exchange_errno = EACCES;
  InstallEnv env;
  env.ops = &ops;
  env.temp_dir = apps;
  env.swap_helper = QORVA_SWAP_HELPER;
  env.run_privileged = [](const std::string& command) -> Result<int> {
    platform::SpawnAuthoriser sh({"/bin/sh", "-c"});
    auto pid = sh.start(command);
    if (!pid) return std::unexpected(pid.error());
    return sh.wait(*pid);
  };
  ASSERT_TRUE(install_bundle(bundle, new_release(), env));
  EXPECT_EQ(snapshot(bundle), kNew);
}

TEST(PrivilegedCommand, StartsOnThePostedThreadAndWaitsOnTheCaller) {
  platform::SpawnAuthoriser sh({"/bin/sh", "-c"});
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
  auto status = run_privileged("sleep 0.2; exit 3", sh, post);
  for (auto& t : loop) t.join();
  ASSERT_TRUE(status) << status.error().message;
  EXPECT_EQ(*status, 3);
  EXPECT_NE(started_on, std::this_thread::get_id());

  EXPECT_FALSE(run_privileged("exit 0", sh, [](std::function<void()>) { return false; }));
  platform::SpawnAuthoriser missing({"/nonexistent/pkexec", "/bin/sh", "-c"});
  auto cannot = run_privileged("exit 0", missing, [](std::function<void()> task) {
    task();
    return true;
  });
  EXPECT_FALSE(cannot);
}

TEST(RecoveryName, StemThenMarkerThenExtension) {
  EXPECT_EQ(recovery_name("/a/QORVA Studio.app"), "QORVA Studio (previous version).app");
  EXPECT_EQ(recovery_name("/opt/qorva-studio"), "qorva-studio (previous version)");
  EXPECT_EQ(recovery_name("/opt/a.b.c"), "a.b (previous version).c");
}

}  // namespace
}  // namespace qorva::update
