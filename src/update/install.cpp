/*
 * Replaces an installed bundle with a release, either in this process or through the swap helper.
 * install_bundle builds one Installation and calls run, which opens the bundle's parent, picks a
 * work directory on the same device, unpacks and flushes the release there, then swaps by
 * descriptor. A bundle owned by another user, or a swap refused for want of rights, leads to
 * privileged, which hands the archive to the helper. The descriptors and names kept as members
 * tell the destructor what to clean up, on success and failure alike.
 */
#include "src/update/install.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "src/update/extract.h"
#include "src/update/fs_at.h"
#include "src/update/private_dirs.h"
#include "src/update/privileged_command.h"
#include "src/update/replace.h"
#include "src/update/staged_bundle.h"

namespace qorva::update {
namespace {

// Other errors, such as ENOSPC, stay ordinary failures, since administrator rights would not cure
// them.
bool is_permission(int err) { return err == EACCES || err == EPERM; }

class Installation {
 public:
  Installation(const InstallRequest& request, const InstallEnv& env)
      : request_(request), env_(env), parts_(split_path(request.bundle)) {}

  // Runs before the members close, so work_ is still open for the removals. An empty descriptor
  // means the directory was not made or is already gone. The backup directory stays when
  // keep_backup_ says the previous bundle had to remain in it.
  ~Installation() {
    if (staging_.fd) remove_tree_at(work_.get(), staging_.name);
    if (backup_.fd && !keep_backup_) remove_tree_at(work_.get(), backup_.name);
  }

  Result<void> run() {
    auto parent = open_dir_path(parts_.parent);
    if (!parent) return std::unexpected(parent.error());
    parent_ = std::move(*parent);
    struct stat bundle_st{};
    // A link at the bundle's name is seen as itself here and refused by the directory test below.
    if (::fstatat(parent_.get(), parts_.name.c_str(), &bundle_st, AT_SYMLINK_NOFOLLOW) != 0) {
      return fail(io_message("read", request_.bundle, errno));
    }
    if (!S_ISDIR(bundle_st.st_mode)) return fail(request_.bundle + " is not a directory");
    // A bundle of another user is never replaced by a tree of ours: its owner stays.
    if (bundle_st.st_uid != ::geteuid()) return privileged();

    if (auto work = choose_work_dir(bundle_st.st_dev); !work) return std::unexpected(work.error());
    auto backup = make_private_dir(work_.get(), work_path_, kBackupPrefix);
    if (!backup) return needs_rights_to_write() ? privileged() : std::unexpected(backup.error());
    backup_ = std::move(*backup);
    auto staging = make_private_dir(work_.get(), work_path_, kStagingPrefix);
    if (!staging) return std::unexpected(staging.error());
    staging_ = std::move(*staging);

    ExtractOptions options;
    options.max_unpacked_bytes = request_.limits.unpacked_bytes();
    options.max_entries = request_.limits.entries;
    options.shown_root = staging_.path;
    if (auto ok = extract_release(request_.archive, staging_.fd.get(), options); !ok) return ok;
    StagedBundle staged{request_.identifier, request_.version, request_.signed_version.has_value()};
    if (auto ok = finish_staged_bundle(staging_.fd.get(), staging_.path, staged); !ok) return ok;
    // The staged files must be on disk before any name points at them, or a power loss right
    // after the exchange could leave a bundle of empty files.
    if (const int err = env_.ops->sync_filesystem(staging_.fd.get()); err != 0) {
      return fail(io_message("flush", staging_.path, err));
    }

    // Set just before the swap is tried, so that privileged can tell an attempted replacement from
    // one not begun. It borrows the descriptors of parent_, work_ and backup_, which must stay
    // open while it is used.
    plan_ = ReplacePlan{parent_.get(),
                        parts_.name,
                        request_.bundle,
                        work_.get(),
                        staging_.name,
                        backup_.fd.get(),
                        backup_.path + "/" + kBackupName};
    ReplaceOptions replace_options{true, recovery_places()};
    auto replaced = replace_bundle(*plan_, *env_.ops, replace_options, keep_backup_);
    if (!replaced) return std::unexpected(replaced.error());
    if (*replaced == Replaced::needs_rights) return privileged();
    env_.ops->touch(parent_.get(), parts_.name);
    // After an exchange the staging directory holds the previous bundle: the destructor
    // removes it with the backup directory.
    return {};
  }

 private:
  // A rename or exchange works only within one file system, so the device numbers must match. With
  // /tmp on device 40 and the bundle on device 8, the first candidate is passed over and the
  // bundle's parent is tried.
  Result<void> choose_work_dir(dev_t device) {
    const std::string candidates[] = {env_.temp_dir.value_or(temp_directory()), parts_.parent};
    for (const auto& dir : candidates) {
      UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      struct stat st{};
      if (fd && ::fstat(fd.get(), &st) == 0 && st.st_dev == device) {
        work_ = std::move(fd);
        work_path_ = dir;
        return {};
      }
    }
    return fail("temp directory is not on the same mount point as the app");
  }

  // The work directory is the bundle's parent and the user may not write there.
  bool needs_rights_to_write() const {
    // AT_EACCESS tests the effective user, the one file creation goes by, and errno is read only
    // once faccessat has failed.
    return work_path_ == parts_.parent && ::faccessat(work_.get(), ".", W_OK, AT_EACCESS) != 0 &&
           is_permission(errno);
  }

  std::vector<RecoveryPlace> recovery_places() {
    std::vector<RecoveryPlace> places = {{parent_.get(), parts_.parent}};
    // An outer value that holds nothing means no home directory at all; only an unset outer value
    // leads to the lookup.
    const auto home = env_.home_dir.has_value() ? *env_.home_dir : home_directory();
    if (home) {
      if (auto fd = open_dir_path(*home)) {
        // The place borrows this descriptor, so home_ keeps it open. A later call replaces it,
        // which leaves earlier lists stale.
        home_ = std::move(*fd);
        places.push_back({home_.get(), *home});
      }
    }
    return places;
  }

  Result<void> privileged() {
    // The staged tree is not needed: the helper unpacks the archive itself.
    if (staging_.fd) {
      remove_tree_at(work_.get(), staging_.name);
      // Tells the destructor that there is no staging tree left to remove.
      staging_.fd.reset();
    }
    auto done = ask_helper();
    if (done) return done;
    // The backup directory is kept until here because an attempted swap may have left the previous
    // bundle in it. If the helper failed too, that bundle is moved to a recovery place, and the
    // message naming it replaces the helper's error.
    if (plan_) {
      if (auto place = recover_previous(*plan_, *env_.ops, recovery_places(), keep_backup_)) {
        return fail(kLeftAt + *place);
      }
    }
    return done;
  }

  Result<void> ask_helper() {
    const std::string helper =
        env_.swap_helper.empty() ? request_.bundle + "/" + kSwapHelperName : env_.swap_helper;
    // Checked before asking: with every level up to "/" changeable by root alone, the helper
    // that the authoriser starts later is the one checked now.
    if (auto safe = only_root_may_change_path(helper, true); !safe) {
      return fail(std::string(kPrivilegedFailed) + ": the swap helper is not protected from other users (" +
                  safe.error().message + ")");
    }
    if (!env_.run_authorised)
      return fail(std::string(kPrivilegedFailed) + ": no way to ask for administrator rights");

    const std::string tmp = env_.temp_dir.value_or(temp_directory());
    UniqueFd tmp_fd(::open(tmp.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!tmp_fd) return fail(io_message("open the temporary directory", tmp, errno));
    auto request_dir = make_private_dir(tmp_fd.get(), tmp, kStagingPrefix);
    if (!request_dir) return std::unexpected(request_dir.error());
    // Declared after request_dir, so it is destroyed first, while the name and descriptor it uses
    // still exist. The helper has finished by then, because run_authorised waits for it.
    struct Cleanup {
      int parent;
      const std::string& name;
      ~Cleanup() { remove_tree_at(parent, name); }
    } cleanup{tmp_fd.get(), request_dir->name};

    const std::string archive_path = request_dir->path + "/release.tar.gz";
    const std::string signature_path = request_dir->path + "/release.sig";
    const std::string_view archive(reinterpret_cast<const char*>(request_.archive.data()),
                                   request_.archive.size());
    if (auto ok = write_new_file_at(request_dir->fd.get(), "release.tar.gz", archive, archive_path); !ok)
      return ok;
    if (auto ok = write_new_file_at(request_dir->fd.get(), "release.sig", request_.signature, signature_path);
        !ok) {
      return ok;
    }
    const AuthorisedRun run =
        env_.run_authorised(helper, {request_.bundle, archive_path, signature_path, request_.version});
    return privileged_outcome(run);
  }

  const InstallRequest& request_;
  const InstallEnv& env_;
  PathParts parts_;
  UniqueFd parent_, work_, home_;
  std::string work_path_;
  PrivateDir backup_, staging_;
  std::optional<ReplacePlan> plan_;
  bool keep_backup_ = false;
};

}  // namespace

Result<void> install_bundle(const InstallRequest& request, const InstallEnv& env) {
  if (env.ops == nullptr) return fail("the installer has no file-system operations");
  Installation installation(request, env);
  return installation.run();
}

}  // namespace qorva::update
