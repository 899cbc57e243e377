// The swap helper's work as root, in process: what it refuses before touching anything, what
// it installs (owner, group and modes of the bundle, no write bits for others), its fallback and
// recovery, and its own leftovers. The tests run as root below a directory of the build tree
// that only root may change.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <thread>

#include "src/update/bundle_marker.h"
#include "src/update/fs_at.h"
#include "src/update/root_install.h"
#include "src/update/staged_bundle.h"
#include "tests/unit/update/archive_builder.h"
#include "tests/unit/update/fault_ops.h"
#include "tests/unit/update/feed_server.h"
#include "tests/unit/update/temp_tree.h"

namespace qorva::update {
namespace {

namespace fs = std::filesystem;
using test::snapshot;

// The marker written by SetUp and config.identifier both use this value; if they differed, the
// install would be refused because the bundle belongs to another program.
constexpr const char* kId = "vn.qorvastudio.studio";

// Gives each test an installed 0.1.1 bundle, a signed 0.2.0 release and a request that succeeds as
// it stands, so a test changes one thing and sees its effect. The path members are initialised
// from root, which therefore has to stay declared before them. Two tests call SetUp again to
// rebuild the tree between runs.
struct RootInstallTest : ::testing::Test {
  test::TempDir root{QORVA_ROOT_OWNED_BASE};
  std::string apps = root / "apps";
  std::string bundle = apps + "/QORVA Studio";
  std::string request_dir = root / "request";
  test::MinisignKey key{QORVA_TEST_KEY_DIR, test::MinisignKey::Existing{}};
  test::FaultOps ops;
  RootInstallRequest request;
  RootInstallConfig config;
  std::map<std::string, std::string> before;

  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "the helper's work is root's: the tests must run as root";
    ::chmod(root.path().c_str(), 0755);
    // The install refuses a bundle when others may change a directory above it, so in such a build
    // tree even the runs that should succeed would fail.
    if (auto only_root = only_root_may_change_path(root.path(), false); !only_root) {
      GTEST_SKIP() << "the build tree lies below a directory others may change: "
                   << only_root.error().message;
    }
    fs::create_directories(apps);
    ::chmod(apps.c_str(), 0755);
    test::write_file(bundle + "/qorva-studio", "old exe", 0755);
    test::write_file(bundle + "/qorva-studio-swap", "helper", 0755);
    test::write_file(bundle + "/qorva-bundle.json", render_bundle_marker({kId, "0.1.1", "app"}));
    ::chmod(bundle.c_str(), 0755);
    ::chown(bundle.c_str(), 0, 4343);
    fs::create_directories(request_dir);
    request.bundle = bundle;
    request.helper_dir = bundle;
    request.helper_name = "qorva-studio-swap";
    request.version = "0.2.0";
    // Matches the owner of the files below, which the test writes as root; another uid makes the
    // install refuse them.
    request.asked_by = 0;
    request.archive_path = request_dir + "/release.tar.gz";
    request.signature_path = request_dir + "/release.sig";
    config.identifier = kId;
    config.pubkey = key.pubkey_base64();
    // The modes are deliberately too wide: the install has to turn 0777 into 0755 and 0666 into
    // 0644. The archive holds no marker and no swap helper, so what the bundle has of these
    // afterwards shows what the install itself added or dropped.
    publish(test::ArchiveBuilder()
                .dir("top/bin", 0777)
                .file("top/bin/qorva-studio", "new exe", 0777)
                .file("top/share/data", "data", 0666)
                .symlink("top/qorva-studio", "bin/qorva-studio")
                .gzip_tar());
    // Taken last, once the bundle is complete, so a later comparison shows any change made by a
    // refused or failed run.
    before = snapshot(bundle);
  }

  // The asking user's files: the archive and its signature for `version`.
  void publish(const std::vector<std::uint8_t>& archive, const std::string& version = "0.2.0") {
    // The archive has to be on disk first, because the signature is made over the file at that
    // path.
    test::write_file(request.archive_path, std::string(archive.begin(), archive.end()));
    test::write_file(request.signature_path,
                     key.sign(request.archive_path, "timestamp:1\tversion:" + version));
  }

  // The one answer for every file of the caller's that is refused.
  static std::string refused(const std::string& path, const std::string& limit = "512 MiB",
                             const std::string& what = "archive") {
    // Only the path, the limit and the kind of file vary. Whether the file is missing, closed to
    // the caller or of the wrong type does not show in the text, so the answer tells the caller
    // nothing about files they cannot see.
    return "the " + what + " " + path +
           " is not a regular file of the user who asked that they may read, of at most " + limit;
  }

  // Lists the work directories still lying beside the bundle; an empty result after a run means
  // that it cleaned up, whether it succeeded or not.
  std::vector<std::string> work_dirs() const {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(apps)) {
      // Searching backwards from position 0 can match only at the start of the name, so this is a
      // prefix test.
      if (entry.path().filename().string().rfind("velto_", 0) == 0) found.push_back(entry.path().string());
    }
    return found;
  }
};

TEST_F(RootInstallTest, InstallsTheVerifiedBytesWithTheBundlesOwnerAndNoWriteBitsForOthers) {
  const auto report = run_root_install(request, config, ops);
  ASSERT_TRUE(report.swapped) << report.reason;
  // The exact content of the new bundle: the archive's leading "top" is gone, the marker names
  // 0.2.0, and neither the old executable nor the helper remains, since the directory is replaced
  // as a whole and not merged.
  const std::map<std::string, std::string> expected = {
      {"bin", "dir 755"},
      {"bin/qorva-studio", "file 755 new exe"},
      {"share", "dir 755"},
      {"share/data", "file 644 data"},
      {"qorva-studio", "link -> bin/qorva-studio"},
      {"qorva-bundle.json", "file 644 " + render_bundle_marker({kId, "0.2.0", "app"})},
  };
  EXPECT_EQ(snapshot(bundle), expected);
  // The snapshot describes what is below the bundle but not the bundle directory itself, so its
  // mode is checked separately.
  struct stat top{};
  ASSERT_EQ(::stat(bundle.c_str(), &top), 0);
  EXPECT_EQ(top.st_mode & 07777, 0755u);
  for (const auto& path : {bundle, bundle + "/bin", bundle + "/bin/qorva-studio", bundle + "/share/data",
                           bundle + "/qorva-studio", bundle + "/qorva-bundle.json"}) {
    struct stat st{};
    // With lstat the symlink's own owner and group are checked; stat would follow it and look at
    // bin/qorva-studio a second time.
    ASSERT_EQ(::lstat(path.c_str(), &st), 0) << path;
    EXPECT_EQ(st.st_uid, 0u) << path;
    // SetUp gave the old bundle group 4343 while the test runs as root, so this group can only
    // have been carried over from the replaced bundle.
    EXPECT_EQ(st.st_gid, 4343u) << path;
  }
  // The order matters for a power loss: the new files reach the disk before the exchange gives
  // them the bundle's name, and the fsync of the parent then makes the exchange itself durable.
  const std::vector<std::string> steps = {"syncfs " + ops.exchanged_staging, "exchange", "fsync " + apps};
  EXPECT_EQ(ops.events, steps) << "flushed before it is named, and the parent after";
  EXPECT_EQ(fs::path(ops.exchanged_staging).parent_path(), fs::path(apps))
      << "root's work directory is beside the bundle";
  EXPECT_EQ(work_dirs(), std::vector<std::string>());
}

TEST_F(RootInstallTest, RefusesWhatTheAskingUserCouldHaveChanged) {
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::string reason;
  };
  const std::string outside = root / "elsewhere";
  // The expected reasons are built here, before any arrange runs, so they use the paths from
  // SetUp. The lambdas capture by reference and act on the fixture's members when the loop calls
  // them.
  const Case cases[] = {
      {"a bundle that is not the helper's own",
       [&] {
         fs::create_directories(outside);
         request.bundle = outside;
       },
       "the swap helper replaces only the bundle it belongs to, " + bundle},
      {"a directory above writable by a group", [&] { ::chmod(apps.c_str(), 0775); },
       apps + " may be changed by users other than root"},
      {"a directory above owned by a user", [&] { ::chown(apps.c_str(), 4242, 4242); },
       apps + " is not owned by root"},
      {"a bundle owned by a user", [&] { ::chown(bundle.c_str(), 4242, 4343); },
       bundle + " is not owned by root"},
      {"a helper others may write", [&] { ::chmod((bundle + "/qorva-studio-swap").c_str(), 0777); },
       bundle + "/qorva-studio-swap may be changed by users other than root"},
      {"no marker", [&] { fs::remove(bundle + "/qorva-bundle.json"); },
       bundle + " is not an installed bundle: cannot open qorva-bundle.json: No such file or directory"},
      {"a marker of another program",
       [&] {
         test::write_file(bundle + "/qorva-bundle.json", render_bundle_marker({"vn.other", "0.1.1", "app"}));
       },
       bundle + " is not a bundle of vn.qorvastudio.studio"},
      {"a bundle of the package manager",
       [&] { test::write_file(bundle + "/qorva-bundle.json", render_bundle_marker({kId, "0.1.1", "deb"})); },
       "the system package manager owns " + bundle},
      {"an older release than the installed one",
       [&] {
         // Request and signature agree on 0.1.0, so the signature gives no ground for refusal;
         // only the comparison with the installed marker does. The next case shows that an equal
         // version is refused too.
         request.version = "0.1.0";
         publish(test::ArchiveBuilder().file("top/qorva-studio", "old").gzip_tar(), "0.1.0");
       },
       "the release 0.1.0 is not an update of the installed 0.1.1"},
      {"the installed release again",
       [&] {
         request.version = "0.1.1";
         publish(test::ArchiveBuilder().file("top/qorva-studio", "same").gzip_tar(), "0.1.1");
       },
       "the release 0.1.1 is not an update of the installed 0.1.1"},
      {"an archive of another user", [&] { request.asked_by = 4242; }, refused(request.archive_path)},
      {"an archive that is a link to a file of root's",
       [&] {
         fs::remove(request.archive_path);
         // The request is asked by uid 0, who owns and may read the target, so it is the link
         // itself that has to be refused.
         fs::create_symlink("/etc/shadow", request.archive_path);
       },
       refused(request.archive_path)},
      {"an archive over the limit", [&] { config.limits.archive_bytes = 64; },
       refused(request.archive_path, "64 bytes")},
      {"a signature that is a directory",
       [&] {
         fs::remove(request.signature_path);
         fs::create_directory(request.signature_path);
       },
       refused(request.signature_path, "65536 bytes", "signature")},
      {"a release whose version nothing signed names",
       [&] {
         const auto archive = test::ArchiveBuilder().file("top/qorva-studio", "new exe", 0755).gzip_tar();
         test::write_file(request.archive_path, std::string(archive.begin(), archive.end()));
         // The signature is valid for these bytes, but its signed comment names only a file. 9.9.9
         // is newer than the installed 0.1.1, so the version comparison alone would let it pass.
         test::write_file(request.signature_path,
                          key.sign(request.archive_path, "timestamp:1\tfile:r.tar.gz"));
         request.version = "9.9.9";
       },
       kUnsignedVersion},
      {"an archive changed after signing",
       [&] {
         auto text = test::read_file(request.archive_path);
         // Flips one bit in the middle and keeps the length, while the signature written by SetUp
         // stays as it was.
         text[text.size() / 2] ^= 0x01;
         test::write_file(request.archive_path, text);
       },
       "The signature verification failed"},
      {"a signature for another version",
       [&] { publish(test::ArchiveBuilder().file("top/qorva-studio", "x").gzip_tar(), "0.1.0"); },
       "The update was signed for version 0.1.0 but the update endpoint announced version 0.2.0. The endpoint "
       "response may have been tampered with to force installing a different release."},
      {"an archive that climbs out",
       [&] { publish(test::ArchiveBuilder().file("top/../../../pwned", "x").gzip_tar()); },
       "archive entry path contains '..': top/../../../pwned"},
  };
  // SetUp does not reset config.limits, so without the saved copy the 64-byte limit of one case
  // would carry over into the cases after it.
  const auto saved_request = request;
  const auto saved_config = config;
  for (const auto& c : cases) {
    SetUp();  // a fresh bundle and request for each case
    request = saved_request;
    config = saved_config;
    // Has to come after the rebuild and the restored copies, which would otherwise undo what the
    // case arranges.
    c.arrange();
    const auto report = run_root_install(request, config, ops);
    EXPECT_FALSE(report.swapped) << c.what;
    EXPECT_EQ(report.reason, c.reason) << c.what;
    EXPECT_FALSE(report.left_at) << c.what;
    EXPECT_EQ(work_dirs(), std::vector<std::string>()) << c.what;
    // Joined to a work directory in apps, the three ".." of the climbing entry would cancel "top",
    // the work directory and apps in turn, and the file would land here.
    EXPECT_FALSE(fs::exists(root / "pwned"));
    ::chmod(apps.c_str(), 0755);
    ::chown(apps.c_str(), 0, 0);
    // SetUp writes over what it finds and does not clear it first. A leftover directory at the
    // signature's path would be in the way of the next signature, and a leftover link could lead
    // the next write to /etc/shadow; remove_all deletes the link and not its target.
    fs::remove_all(bundle);
    fs::remove_all(outside);
    fs::remove_all(request_dir);
  }
}

TEST_F(RootInstallTest, OpensTheCallersFilesWithTheCallersRightsAndAnswersEveryRefusalAlike) {
  // The caller is uid 4242: their own directory, and one only root may enter.
  constexpr uid_t kUser = 4242;
  const std::string mine = root / "mine";
  const std::string closed = root / "closed";
  fs::create_directories(mine);
  fs::create_directories(closed);
  ::chmod(closed.c_str(), 0700);
  // Read while the request still points at the release from SetUp. The signature covers the
  // content and not the path, so it stays valid for the copies made below.
  const auto archive_bytes = test::read_file(request.archive_path);
  const auto users_file = [&](const std::string& path, const std::string& text) {
    test::write_file(path, text);
    ::chown(path.c_str(), kUser, kUser);
  };
  users_file(mine + "/release.sig", test::read_file(request.signature_path));
  ::chown(mine.c_str(), kUser, kUser);
  ::chmod(mine.c_str(), 0700);
  request.asked_by = kUser;
  request.asked_by_group = kUser;
  request.signature_path = mine + "/release.sig";

  // A root-only FIFO with a root process blocked on its other end: opening it as root would let
  // that process go on.
  const std::string fifo = closed + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::atomic<bool> writer_released{false};
  // The thread has to be joined on each way out, since destroying a joinable std::thread ends the
  // process. The checks in the test body from here to the join are therefore EXPECT, which does
  // not return early.
  std::thread writer([&] {
    const int fd = ::open(fifo.c_str(), O_WRONLY);  // blocks until someone opens it for reading
    writer_released = true;
    if (fd >= 0) ::close(fd);
  });

  struct Case {
    const char* what;
    std::string path;
    std::function<void()> arrange;
  };
  const Case cases[] = {
      {"a file of the caller's in a directory closed to them", closed + "/release.tar.gz",
       [&] { users_file(closed + "/release.tar.gz", archive_bytes); }},
      {"no file there", closed + "/missing.tar.gz", [] {}},
      {"root's FIFO", fifo, [] {}},
      {"a device", "/dev/zero", [] {}},
      {"a sparse file over the limit", mine + "/giant.tar.gz",
       [&] {
         users_file(mine + "/giant.tar.gz", "");
         // Sets a size of 1 TiB, far over 512 MiB, without writing data blocks. The shift is done
         // in off_t because 40 places are too many for a 32-bit int.
         ASSERT_EQ(::truncate((mine + "/giant.tar.gz").c_str(), off_t{1} << 40), 0);
       }},
      {"root's file the caller may read", mine + "/roots.tar.gz",
       [&] { test::write_file(mine + "/roots.tar.gz", archive_bytes); }},
      {"a link to the caller's file", mine + "/link.tar.gz",
       [&] {
         users_file(mine + "/real.tar.gz", archive_bytes);
         // The target alone would be accepted, as the file at the end of this test is; only the
         // link in between is refused.
         fs::create_symlink(mine + "/real.tar.gz", mine + "/link.tar.gz");
       }},
  };
  for (const auto& c : cases) {
    c.arrange();
    request.archive_path = c.path;
    const auto report = run_root_install(request, config, ops);
    EXPECT_FALSE(report.swapped) << c.what;
    EXPECT_EQ(report.reason, refused(c.path)) << c.what;
    EXPECT_EQ(snapshot(bundle), before) << c.what;
    EXPECT_EQ(work_dirs(), std::vector<std::string>()) << c.what;
  }
  EXPECT_FALSE(writer_released) << "the FIFO was opened";

  // The same user's regular file in their own directory is taken.
  users_file(mine + "/release.tar.gz", archive_bytes);
  request.archive_path = mine + "/release.tar.gz";
  // The counterpart to the refusals: with the same signature and uid the install succeeds, so the
  // cases above failed because of their archive paths alone.
  const auto report = run_root_install(request, config, ops);
  EXPECT_TRUE(report.swapped) << report.reason;

  // A non-blocking open for reading returns at once and lets the writer's open finish. It has to
  // come before the join, which would otherwise wait forever, and stays open until after it in
  // case the writer has not reached its open yet.
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);  // lets the writer end
  writer.join();
  if (reader >= 0) ::close(reader);
}

TEST_F(RootInstallTest, WithoutExchangeTwoRenamesAndRecoveryBesideTheBundle) {
  // Makes the atomic exchange fail, so the install has to move the old bundle away and then the
  // new one in. It stays set for the second run.
  ops.exchange_errno = EINVAL;
  auto report = run_root_install(request, config, ops);
  ASSERT_TRUE(report.swapped) << report.reason;
  EXPECT_EQ(test::read_file(bundle + "/bin/qorva-studio"), "new exe");
  EXPECT_EQ(work_dirs(), std::vector<std::string>());

  // The second rename and the rename back fail: the previous bundle goes beside the bundle path.
  fs::remove_all(bundle);
  fs::remove_all(request_dir);
  // The first run left 0.2.0 installed, and asking for 0.2.0 again would be refused before any
  // rename. This puts 0.1.1 back and also renews the snapshot compared below.
  SetUp();
  ops.renames.clear();
  // The keys count renames within this run: the first moves the old bundle away, the second should
  // bring the new one in, the third should put the old one back. With the last two failing,
  // nothing is left at the bundle's path.
  ops.rename_errno = {{2, EXDEV}, {3, EIO}};
  report = run_root_install(request, config, ops);
  EXPECT_FALSE(report.swapped);
  ASSERT_TRUE(report.left_at);
  EXPECT_EQ(*report.left_at, apps + "/QORVA Studio (previous version)");
  // The previous version has to survive whole even though no bundle is in place, and left_at tells
  // the caller where to find it.
  EXPECT_EQ(snapshot(*report.left_at), before);
  EXPECT_FALSE(fs::exists(bundle));
  EXPECT_EQ(work_dirs(), std::vector<std::string>());
}

TEST_F(RootInstallTest, EarlierLeftoversOfRootAreRemovedButNotOnesInUse) {
  const std::string stale = apps + "/velto_updated_appAAAAAA";
  const std::string busy = apps + "/velto_current_appBBBBBB";
  test::write_file(stale + "/x", "left by a killed helper");
  test::write_file(busy + "/x", "in use");
  const int held = ::open(busy.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(held, 0);
  // A flock belongs to the open file description, so it also stands against another open of the
  // directory in this same process. It has to be held until the run is over, or the directory
  // would look abandoned like the stale one.
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  const auto report = run_root_install(request, config, ops);
  ::close(held);
  EXPECT_TRUE(report.swapped) << report.reason;
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_EQ(test::read_file(busy + "/x"), "in use");
}

}  // namespace
}  // namespace qorva::update
