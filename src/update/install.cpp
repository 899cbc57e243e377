#include "src/update/install.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <vector>

#include "src/update/extract.h"
#include "src/update/private_dirs.h"
#include "src/update/privileged_command.h"

namespace qorva::update {
namespace {

constexpr const char* kLeftAt = "failed to install the update and to restore the previous app, which was left at ";

bool is_permission(int err) { return err == EACCES || err == EPERM; }

// One installation's paths and the cleanup that runs whatever the outcome.
class Installation {
 public:
  Installation(const std::string& bundle, const InstallEnv& env)
      : bundle_(bundle),
        parent_(parent_of(bundle)),
        env_(env),
        ops_(env.ops != nullptr ? *env.ops : platform::real_install_ops()) {}

  ~Installation() {
    if (!staging_dir_.empty()) remove_tree(staging_dir_);
    if (!backup_dir_.empty() && !keep_backup_) remove_tree(backup_dir_);
  }

  Result<void> run(std::span<const std::uint8_t> archive) {
    struct stat bundle_st {};
    if (::lstat(bundle_.c_str(), &bundle_st) != 0) return fail(io_message("read", bundle_, errno));
    auto work = work_directory(bundle_st.st_dev);
    if (!work) return std::unexpected(work.error());

    auto backup = make_private_dir(*work, kBackupPrefix);
    if (!backup) return std::unexpected(backup.error());
    backup_dir_ = *backup;
    backup_path_ = backup_dir_ + "/current_app";
    auto staging = make_private_dir(*work, kStagingPrefix);
    if (!staging) return std::unexpected(staging.error());
    staging_dir_ = *staging;

    if (auto ok = extract_release(archive, staging_dir_); !ok) return ok;
    if (::chmod(staging_dir_.c_str(), 0755) != 0) return fail(io_message("set permissions of", staging_dir_, errno));
    // The staged files must be on disk before any name points at them, or a power loss right
    // after the exchange could leave a bundle of empty files.
    if (const int err = ops_.sync_filesystem(staging_dir_); err != 0) {
      return fail(io_message("flush", staging_dir_, err));
    }

    if (auto done = replace(); !done) return done;
    finish();
    return {};
  }

 private:
  Result<std::string> work_directory(dev_t device) const {
    const std::string candidates[] = {env_.temp_dir.value_or(temp_directory()), parent_};
    for (const auto& dir : candidates) {
      struct stat st {};
      if (::stat(dir.c_str(), &st) == 0 && st.st_dev == device) return dir;
    }
    return fail("temp directory is not on the same mount point as the app");
  }

  Result<void> replace() {
    const int swapped = ops_.exchange(staging_dir_, bundle_);
    if (swapped == 0) return {};
    if (is_permission(swapped)) return privileged();

    int err = ops_.rename(bundle_, backup_path_);
    if (err == 0) {
      ops_.sync_directory(parent_);
      err = ops_.rename(staging_dir_, bundle_);
      if (err != 0) ops_.rename(backup_path_, bundle_);  // outcome ignored; recovery checks
    }
    if (err == 0) return {};
    if (is_permission(err)) return privileged();
    const std::string message = io_message("move the new app into place at", bundle_, err);
    if (auto place = recover()) return fail(kLeftAt + *place);
    return fail(message);
  }

  Result<void> privileged() {
    Result<int> status = fail("no way to ask for administrator rights");
    if (!safe_for_superuser(env_.swap_helper)) {
      status = fail("the swap helper is not protected from other users");
    } else if (env_.run_privileged) {
      status = env_.run_privileged(privileged_swap_command(env_.swap_helper, staging_dir_, bundle_, backup_path_));
    }
    if (status && *status == 0) return {};
    if (auto place = recover()) return fail(kLeftAt + *place);
    return fail(kPrivilegedFailed);
  }

  // After a failed replacement: when the bundle path is empty and the previous bundle sits at
  // the backup path, move it beside the bundle path or into the home directory.
  std::optional<std::string> recover() {
    if (exists_nofollow(bundle_) || !exists_nofollow(backup_path_)) return std::nullopt;
    std::vector<std::string> places = {parent_};
    auto home = env_.home_dir.has_value() ? *env_.home_dir : home_directory();
    if (home) places.push_back(*home);
    const std::string name = recovery_name(bundle_);
    for (const auto& dir : places) {
      const std::string target = dir + "/" + name;
      if (exists_nofollow(target)) continue;
      if (ops_.rename(backup_path_, target) == 0) return target;
    }
    keep_backup_ = true;
    return backup_path_;
  }

  void finish() {
    ops_.sync_directory(parent_);
    ops_.touch(bundle_);
    // After an exchange the staging directory holds the previous bundle: the destructor
    // removes it with the backup directory.
  }

  std::string bundle_, parent_;
  const InstallEnv& env_;
  platform::InstallOps& ops_;
  std::string backup_dir_, backup_path_, staging_dir_;
  bool keep_backup_ = false;
};

}  // namespace

std::string recovery_name(const std::string& bundle) {
  const std::filesystem::path p(bundle);
  std::string name = p.stem().string() + " (previous version)";
  if (p.has_extension()) name += p.extension().string();
  return name;
}

Result<void> install_bundle(const std::string& bundle, std::span<const std::uint8_t> archive, const InstallEnv& env) {
  Installation installation(bundle, env);
  return installation.run(archive);
}

}  // namespace qorva::update
