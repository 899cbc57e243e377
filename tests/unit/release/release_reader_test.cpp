// A release made by tools/qorva-release, read the way the updater reads it: the manifest
// through the updater's own reader and platform keys, the signature check against the settings'
// base64 public key, and the extraction of the archive into a staging directory, which must
// reproduce the bundle.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "lib/codec/base64.h"
#include "lib/minisign/verify_release.h"
#include "src/update/check.h"
#include "src/update/extract.h"
#include "src/update/manifest.h"
#include "tests/unit/update/temp_tree.h"

extern char** environ;

namespace qorva {
namespace {

using test::TempDir;

// Runs a program with these arguments, no shell; returns its exit status (-1: not started).
int run(const std::vector<std::string>& argv) {
  // The pointers borrow from the caller's strings, which outlive the spawn. The casts are needed
  // because posix_spawn takes non-const pointers, and the null entry ends the list.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // A program that reads standard input gets end of file instead of waiting for someone to type.
  // Output is dropped, but standard error is left alone so that a failing tool's message still
  // reaches the test log.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  // This variant searches PATH when the name has no slash, which is how plain "minisign" is found.
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  // A program ended by a signal also gives -1, so 0 can only mean a normal exit with status 0.
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

std::vector<std::uint8_t> bytes_of(const std::string& path) {
  const std::string text = test::read_file(path);
  return {text.begin(), text.end()};
}

std::string base64_of(const std::string& text) { return codec::base64_encode(std::string_view(text)); }

// One release of a small bundle, made once for every test below.
class ReleaseReader : public ::testing::Test {
 protected:
  // The steps build on each other: the key pair and the bundle must exist before the release tool
  // runs, and the manifest is parsed from what the tool wrote. The tests share the result and only
  // read it, so they can run in any order.
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    const TempDir& d = *dir_;
    // With -W the secret key has no password, so neither this call nor the signing later has to
    // ask for one.
    ASSERT_EQ(run({"minisign", "-G", "-W", "-p", d / "k.pub", "-s", d / "k.key"}), 0);
    ::mkdir((d / "bundle").c_str(), 0755);
    ::mkdir((d / "bundle/resources").c_str(), 0750);
    // The bundle mixes executable and plain files, a nested directory with its own mode and links
    // in both directions, so that the unpacking test has more to compare than file contents.
    test::write_file(d / "bundle/qorva-studio", "#!/bin/sh\necho 0.2.0\n", 0755);
    test::write_file(d / "bundle/qorva-studio-swap", "#!/bin/sh\necho swapped\n", 0755);
    test::write_file(d / "bundle/resources/page.html", "<p>studio</p>\n", 0644);
    // The marker the install step writes; the release tool publishes only the version it names.
    test::write_file(d / "bundle/qorva-bundle.json",
                     "{\"identifier\": \"vn.qorvastudio.studio\", \"version\": \"0.2.0\", "
                     "\"installer\": \"app\"}\n",
                     0644);
    // Both links are relative, so they point inside the bundle wherever it is unpacked.
    ASSERT_EQ(::symlink("resources/page.html", (d / "bundle/index.html").c_str()), 0);
    ASSERT_EQ(::symlink("../qorva-studio", (d / "bundle/resources/launcher").c_str()), 0);
    // The archive's address in the manifest is this base address, a slash and the archive's file
    // name, which the tests below spell out in full.
    ASSERT_EQ(run({QORVA_PYTHON, QORVA_RELEASE_TOOL, "--bundle", d / "bundle", "--version", "0.2.0",
                   "--secret-key", d / "k.key", "--pubkey", d / "k.pub", "--base-url",
                   "https://127.0.0.1:8443/studio", "--out", d / "feed", "--quiet"}),
              0);
    manifest_ = new nlohmann::json(nlohmann::json::parse(test::read_file(d / "feed/latest.json")));
  }
  static void TearDownTestSuite() {
    // Deleting a null pointer does nothing, so this also works when setup stopped before the
    // manifest was parsed.
    delete manifest_;
    delete dir_;
  }

  static std::string archive_path() { return *dir_ / "feed/qorva-studio-update-0.2.0-linux-x86_64.tar.gz"; }
  // The setting is base64 over the whole text of the public-key file, not just over its key line.
  static std::string pubkey_setting() { return base64_of(test::read_file(*dir_ / "k.pub")); }
  static const nlohmann::json& entry(const std::string& key) { return manifest_->at("platforms").at(key); }

  static TempDir* dir_;
  static nlohmann::json* manifest_;
};
TempDir* ReleaseReader::dir_ = nullptr;
nlohmann::json* ReleaseReader::manifest_ = nullptr;

TEST_F(ReleaseReader, ManifestReadsAsAnUpdateForTheRunningVersion) {
  const auto json = update::parse_manifest_json(test::read_file(*dir_ / "feed/latest.json"));
  ASSERT_TRUE(json) << json.error().message;
  const auto manifest = update::read_manifest(*json);
  ASSERT_TRUE(manifest) << manifest.error().message;
  EXPECT_EQ(manifest->version.text(), "0.2.0");
  EXPECT_TRUE(manifest->pub_date.has_value());
  ASSERT_TRUE(manifest->platforms.has_value());

  // 0.1.1 is lower than the released 0.2.0, so the release must count as an update.
  const auto running = semver::parse("0.1.1");
  ASSERT_TRUE(running);
  EXPECT_TRUE(update::is_update(*running, manifest->version, false));
  update::CheckParams params;
  params.current_version = *running;
  const auto keys = update::fallback_platform_keys(params);
  ASSERT_FALSE(keys.empty());
  EXPECT_EQ(keys.front(), "linux-x86_64-app");
  // The updater may look under any of these keys, so each must be present and lead to the same
  // archive. The first is the more specific name, with the "-app" ending.
  for (const auto& key : keys) {
    SCOPED_TRACE(key);
    const auto found = manifest->platforms->find(key);
    ASSERT_NE(found, manifest->platforms->end());
    EXPECT_EQ(found->second.url.href(),
              "https://127.0.0.1:8443/studio/qorva-studio-update-0.2.0-linux-x86_64.tar.gz");
    // Compares the signature that came through the updater's reader with the one in the plainly
    // parsed JSON, so a change made while reading would show.
    EXPECT_EQ(found->second.signature, entry(key).at("signature"));
  }
}

TEST_F(ReleaseReader, BothPlatformEntriesVerifyWithTheSettingsKey) {
  const auto archive = bytes_of(archive_path());
  // One archive serves both entries, so the same bytes must verify with the signature stored under
  // either key.
  for (const char* key : {"linux-x86_64-app", "linux-x86_64"}) {
    SCOPED_TRACE(key);
    EXPECT_EQ(entry(key).at("url"),
              "https://127.0.0.1:8443/studio/qorva-studio-update-0.2.0-linux-x86_64.tar.gz");
    const std::string signature = entry(key).at("signature");
    // The signed trusted comment names the version, so even the strict switch accepts it.
    const auto verified = minisign::verify_release({.archive = archive,
                                                    .signature_base64 = signature,
                                                    .pubkey_base64 = pubkey_setting(),
                                                    .announced_version = "0.2.0",
                                                    .require_signed_version = true});
    EXPECT_TRUE(verified) << verified.error().message;
  }
}

TEST_F(ReleaseReader, SignedVersionBindsTheArchiveToItsRelease) {
  const auto archive = bytes_of(archive_path());
  const std::string signature = entry("linux-x86_64").at("signature");
  // The archive, signature and key all match; only the announced version differs, 0.2.1 against
  // the signed 0.2.0. The refusal therefore comes from the version comparison, and it happens
  // although this call does not set the strict switch.
  const auto other = minisign::verify_release({.archive = archive,
                                               .signature_base64 = signature,
                                               .pubkey_base64 = pubkey_setting(),
                                               .announced_version = "0.2.1"});
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().message,
            "The update was signed for version 0.2.0 but the update endpoint announced version "
            "0.2.1. The endpoint response may have been tampered with to force installing a "
            "different release.");
}

TEST_F(ReleaseReader, ArchiveUnpacksIntoTheBundleItWasMadeFrom) {
  // Unpacking goes into a directory tree of its own, so the shared release stays as setup left it.
  // The staging directory is made first, empty and open to its owner alone.
  TempDir staging_root;
  const std::string staging = staging_root / "velto_updated_appTEST01";
  ASSERT_EQ(::mkdir(staging.c_str(), 0700), 0);
  const auto unpacked = update::extract_release(bytes_of(archive_path()), staging);
  ASSERT_TRUE(unpacked) << unpacked.error().message;
  EXPECT_EQ(test::snapshot(staging), test::snapshot(*dir_ / "bundle"));
  // Two empty snapshots would also compare equal, so this makes sure that the comparison above had
  // something to compare.
  EXPECT_FALSE(test::snapshot(staging).empty());
}

}  // namespace
}  // namespace qorva
