/*
 * Installs a 0.2.0 release over a 0.1.1 bundle inside a fresh directory tree and gives tests the
 * expected trees to compare with. SetUp writes the old bundle and points env at ops, tmp and home,
 * so it has to run before install(), which builds the request and calls install_bundle. A test
 * steers a run by changing bundle, signed_version, env or the faults in ops first, then compares
 * snapshot(bundle) with kOld or kNew.
 */
#pragma once
// The installer tests' bundle: root/apps/QORVA Studio.app holds an old bundle of this program,
// root/tmp is the temporary directory and root/home the home directory; the installation runs
// with the real operations wrapped for fault injection.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "src/update/bundle_marker.h"
#include "src/update/install.h"
#include "tests/unit/update/archive_builder.h"
#include "tests/unit/update/fault_ops.h"
#include "tests/unit/update/temp_tree.h"

namespace qorva::update::install_fixture {

namespace fs = std::filesystem;
using test::FaultOps;
using test::snapshot;

inline constexpr const char* kId = "vn.qorvastudio.studio";

// Expected values use the form snapshot() reports: type, octal mode, then the contents, so this is
// a whole map entry and not the marker text alone.
inline std::string marker(const std::string& version) {
  return "file 644 " + render_bundle_marker({kId, version, "app"});
}

inline const std::map<std::string, std::string> kOld = {{"qorva-studio", "file 755 old exe"},
                                                        {"old.txt", "file 644 old"},
                                                        {"qorva-bundle.json", marker("0.1.1")}};
// new_release() packs no marker, so the one here has to come from the installer; old.txt is absent
// because the old tree is replaced, not merged.
inline const std::map<std::string, std::string> kNew = {{"qorva-studio", "file 755 new exe"},
                                                        {"lib", "dir 755"},
                                                        {"lib/new.txt", "file 644 new"},
                                                        {"qorva-bundle.json", marker("0.2.0")}};

inline std::vector<std::uint8_t> new_release(const std::string& top = "Release Folder") {
  // lib gets no directory entry of its own, yet kNew expects it with mode 755.
  return test::ArchiveBuilder()
      .dir(top + "/")
      .file(top + "/qorva-studio", "new exe", 0755)
      .file(top + "/lib/new.txt", "new")
      .gzip_tar();
}

inline void write_old_bundle(const std::string& bundle) {
  test::write_file(bundle + "/qorva-studio", "old exe", 0755);
  test::write_file(bundle + "/old.txt", "old");
  test::write_file(bundle + "/qorva-bundle.json", render_bundle_marker({kId, "0.1.1", "app"}));
  ::chmod(bundle.c_str(), 0755);
}

inline std::vector<std::string> private_dirs_in(const std::string& dir) {
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const auto name = entry.path().filename().string();
    // rfind with position 0 can match at the start alone, which makes it a prefix test.
    if (name.rfind("velto_", 0) == 0) found.push_back(entry.path().string());
  }
  return found;
}

// root/apps/QORVA Studio.app holds the old bundle; root/tmp is the temporary directory and
// root/home the home directory.
struct InstallTest : ::testing::Test {
  // Comes first because members are initialised in declaration order and the paths below are built
  // from it.
  test::TempDir root;
  std::string apps = root / "apps";
  std::string bundle = apps + "/QORVA Studio.app";
  std::string tmp = root / "tmp";
  std::string home = root / "home";
  std::vector<std::uint8_t> archive = new_release();
  std::optional<std::string> signed_version = "0.2.0";  // what the verified signature names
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
    request.signed_version = signed_version;
    request.identifier = kId;
    return install_bundle(request, env);
  }
  Result<void> install() { return install(archive); }

  void expect_no_private_dirs_left() {
    // Staging can lie in either directory, depending on which file system the temporary one is on.
    for (const auto& dir : {tmp, apps}) EXPECT_EQ(private_dirs_in(dir), std::vector<std::string>()) << dir;
  }
};

}  // namespace qorva::update::install_fixture
