// The privileged path of the installer: a stand-in authoriser at the seam whose outcomes become
// the installer's messages, the checks made before anyone is asked, and the real swap helper run
// as root. The tests run as root below a directory of the build tree that only root may change.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <thread>

#include "src/platform/linux/pkexec_authoriser.h"
#include "src/update/fs_at.h"
#include "src/update/privileged_command.h"
#include "tests/unit/update/feed_server.h"
#include "tests/unit/update/install_fixture.h"

namespace qorva::update {
namespace {

using namespace install_fixture;

// The privileged path needs a bundle whose every level only root may change: the tests run as
// root below a directory of the build tree.
struct PrivilegedTest : InstallTest {
  // Passes a base below the build tree instead of the default, since a system temporary directory
  // is usually writable by others.
  PrivilegedTest() : InstallTest(QORVA_ROOT_OWNED_BASE) {}
  std::string helper = bundle + "/qorva-studio-swap";
  std::map<std::string, std::string> before;  // the old bundle with its helper

  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "a bundle only root may change needs the tests to run as root";
    InstallTest::SetUp();
    ::chmod(root.path().c_str(), 0755);
    ::chmod(apps.c_str(), 0755);
    // Levels above the tree count too. If one of them were writable by others, the helper would be
    // refused for that reason and the expected messages would not match.
    if (auto only_root = only_root_may_change_path(root.path(), false); !only_root) {
      GTEST_SKIP() << "the build tree lies below a directory others may change: "
                   << only_root.error().message;
    }
    fs::copy_file(QORVA_TEST_HELPER, helper);
    ::chmod(helper.c_str(), 0755);
    // Taken after the helper is in place and has its mode, so it can be compared whole; kOld has
    // no helper entry.
    before = snapshot(bundle);
  }
};

TEST_F(PrivilegedTest, HelperRunsWithPlainArgumentsAndItsOutcomeBecomesTheMessage) {
  struct Case {
    const char* what;
    AuthorisedRun run;
    const char* message;  // null: success
  };
  // Each row maps the authoriser's outcome, status, output and detail to one message. After ran,
  // the helper's output decides: "reason X" is appended to the prefix, "left PATH" becomes the
  // message about the abandoned bundle, and empty output falls back on the status, here 139. A
  // dismissed dialog adds no cause.
  const Case cases[] = {
      {"swapped", {Authorisation::ran, 0, "swapped\n", ""}, nullptr},
      {"dismissed", {Authorisation::dismissed, 126, "", ""}, "Failed to move the new app into place"},
      {"not granted",
       {Authorisation::not_granted, 127,
        "Error executing command as another user: No authentication agent found.\n",
        "Error executing command as another user: No authentication agent found."},
       "Failed to move the new app into place: administrator rights were not granted (no authentication agent "
       "answered, or authentication failed): Error executing command as another user: No authentication agent found."},
      {"no agent",
       {Authorisation::unavailable, -1, "", "no authorisation agent: /usr/bin/pkexec is not installed"},
       "Failed to move the new app into place: no authorisation agent: /usr/bin/pkexec is not installed"},
      {"helper's reason",
       {Authorisation::ran, 1, "failed\nreason The signature verification failed\n", ""},
       "Failed to move the new app into place: The signature verification failed"},
      {"helper left the previous bundle",
       {Authorisation::ran, 1, "failed\nleft /apps/QORVA Studio (previous version).app\n", ""},
       "failed to install the update and to restore the previous app, which was left at /apps/QORVA Studio "
       "(previous version).app"},
      {"helper died",
       {Authorisation::ran, 139, "", ""},
       "Failed to move the new app into place: the swap helper ended with status 139"},
  };
  // A refused exchange is what sends the installer to the helper.
  ops.exchange_errno = EACCES;
  for (const auto& c : cases) {
    std::vector<std::string> seen;
    std::string archive_seen, signature_seen;
    env.run_authorised = [&](const std::string& program, const std::vector<std::string>& args) {
      seen = args;
      // The program goes in front, so four arguments make five entries: seen[1] is the bundle,
      // seen[2] the archive file, seen[3] the signature file and seen[4] the version.
      seen.insert(seen.begin(), program);
      // The files must be read during the call, because the installer has deleted them by the time
      // install() returns.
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
    // Even the reported swap leaves the old tree here, so one bundle serves all the cases, and
    // success follows from the helper's report.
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
  // The modes differ from 0755 by a single write bit: 0757 adds it for others, 0775 for the group.
  // The third case changes the owner, and the link is refused even though its target is root's own
  // file.
  const Case cases[] = {
      {"writable helper", [&] { ::chmod(helper.c_str(), 0757); },
       helper + " may be changed by users other than root"},
      {"directory above writable by a group", [&] { ::chmod(apps.c_str(), 0775); },
       apps + " may be changed by users other than root"},
      {"directory above owned by a user", [&] { ::chown(apps.c_str(), 4242, 4242); },
       apps + " is not owned by root"},
      {"helper is a link",
       [&] {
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
              "Failed to move the new app into place: the swap helper is not protected from other users (" +
                  c.cause + ")");
    EXPECT_FALSE(asked) << c.what << ": the administrator was asked to run a helper others may change";
    auto now = snapshot(bundle), old = before;
    // Some cases alter the helper's own mode or type, so its entry is left out of the comparison.
    now.erase("qorva-studio-swap");
    old.erase("qorva-studio-swap");
    EXPECT_EQ(now, old) << c.what;
    expect_no_private_dirs_left();
    // Put things back for the next case.
    ::chmod(apps.c_str(), 0755);
    ::chown(apps.c_str(), 0, 0);
    // remove() takes away the link and not its target. The real helper has to be back before its
    // mode is reset.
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
  // No exchange error is injected, so it is the bundle's owner, not a failed system call, that
  // must stop the shell.
  bool asked = false;
  env.run_authorised = [&](const std::string&, const std::vector<std::string>&) {
    asked = true;
    return AuthorisedRun{Authorisation::ran, 0, "swapped\n", ""};
  };
  const auto result = install();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message,
            "Failed to move the new app into place: the swap helper is not protected from "
            "other users (" +
                bundle + " is not owned by root)");
  EXPECT_FALSE(asked);
  EXPECT_TRUE(ops.events.empty()) << "no flush, exchange or rename of ours was tried";
  EXPECT_EQ(snapshot(bundle), before);
  expect_no_private_dirs_left();
}

TEST_F(PrivilegedTest, RealHelperVerifiesUnpacksAndSwapsAsRoot) {
  // The helper checks the signature itself, and none of its four arguments carries a key, so the
  // archive is signed with an existing key and not a fresh one.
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
  struct stat shm{}, here{};
  // Where /dev/shm is missing or on the same file system, the test still runs, with tmp as the
  // temporary directory.
  if (::stat("/dev/shm", &shm) == 0 && ::stat(apps.c_str(), &here) == 0 && shm.st_dev != here.st_dev) {
    other_device.emplace("/dev/shm");
    env.temp_dir = other_device->path();
  }
  // Built by hand because install() sends the literal "signature text", which the real helper
  // could not verify.
  InstallRequest request;
  request.bundle = bundle;
  request.archive = archive;
  request.signature = key.sign(archive_file, "timestamp:1\tversion:0.2.0");
  request.version = "0.2.0";
  request.signed_version = "0.2.0";
  request.identifier = kId;
  const auto done = install_bundle(request, env);
  ASSERT_TRUE(done) << done.error().message;
  // kNew lists no swap helper: the archive holds none, and the old one goes with the old bundle.
  EXPECT_EQ(snapshot(bundle), kNew) << "the helper installed the archive's own tree";
  if (other_device) {
    EXPECT_EQ(private_dirs_in(other_device->path()), std::vector<std::string>());
  }
  for (const auto& entry : fs::recursive_directory_iterator(bundle)) {
    struct stat st{};
    ::lstat(entry.path().c_str(), &st);
    EXPECT_EQ(st.st_uid, 0u) << entry.path();
    EXPECT_EQ(st.st_gid, 4343u) << entry.path();
    // 022 is the write bits of group and others: 0755 leaves 0, whereas 0775 would leave 020 and
    // let group 4343 change the files.
    EXPECT_EQ(st.st_mode & 022, 0u) << entry.path();
  }
  expect_no_private_dirs_left();
}

TEST_F(PrivilegedTest, RealAuthoriserTellsADismissedDialogFromAMissingAgent) {
  // An exit status of 126 is pkexec's sign for a dismissed dialog and 127 for failed
  // authorisation; the second script also writes a cause to standard error, which must end up in
  // the message.
  test::write_file(root / "dismissing-pkexec", "#!/bin/sh\nexit 126\n", 0755);
  test::write_file(
      root / "refusing-pkexec",
      "#!/bin/sh\necho 'Error executing command as another user: Not authorized' >&2\nexit 127\n", 0755);
  struct Case {
    std::string launcher;
    std::string message;
  };
  const Case cases[] = {
      {root / "dismissing-pkexec", "Failed to move the new app into place"},
      {root / "refusing-pkexec",
       "Failed to move the new app into place: administrator rights were not granted (no authentication agent "
       "answered, or authentication failed): Error executing command as another user: Not authorized"},
      {root / "no-such-pkexec", "Failed to move the new app into place: no authorisation agent: " +
                                    (root / "no-such-pkexec") + " is not installed"},
  };
  ops.exchange_errno = EACCES;
  for (const auto& c : cases) {
    platform::linux_os::PkexecAuthoriser authoriser(c.launcher);
    env.run_authorised = [&](const std::string& program, const std::vector<std::string>& args) {
      // run_authorised hands the start to the post function. Running the task at once is enough
      // here, and true says that it was accepted.
      return run_authorised(
          authoriser,
          [](std::function<void()> task) {
            task();
            return true;
          },
          program, args);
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
    // The task is moved into the thread because it outlives this call; started_on is shared by
    // reference and read after the join.
    loop.emplace_back([&started_on, task = std::move(task)] {
      // The delay gives the caller time to reach its wait before the program has been started, so
      // going on too early would show.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      started_on = std::this_thread::get_id();
      task();
    });
    return true;
  };
  // Both streams go into output, in the order written. The sleep keeps the program alive after its
  // last line, so status 3 can be had only by waiting for the exit, not for the output.
  const auto run =
      run_authorised(direct, post, "/bin/sh", {"-c", "echo out; echo err >&2; sleep 0.2; exit 3"});
  // Joining makes started_on readable without a race; a thread still joinable at destruction would
  // also end the process.
  for (auto& t : loop) t.join();
  EXPECT_EQ(run.outcome, Authorisation::ran);
  EXPECT_EQ(run.status, 3);
  EXPECT_EQ(run.output, "out\nerr\n") << "the program's messages never reach the shell's own streams";
  EXPECT_NE(started_on, std::this_thread::get_id());

  // A post function that returns false stands for a loop that takes no more tasks: the call must
  // return and not wait for a start that never comes.
  const auto unposted = run_authorised(direct, [](std::function<void()>) { return false; }, "/bin/true", {});
  EXPECT_EQ(unposted.outcome, Authorisation::unavailable);
  EXPECT_EQ(unposted.detail, "cannot reach the main thread to ask for administrator rights");
}

}  // namespace
}  // namespace qorva::update
