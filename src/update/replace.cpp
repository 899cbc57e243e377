/*
 * Puts the staged tree under the bundle's name by one exchange or, if that fails, by moving the
 * old tree to the backup directory and the staged one into the gap. InstallOps hands back errno
 * values, 0 for success, and the last one goes into the message. After a failure, recovery looks
 * at the disk rather than at return codes to learn whether the old tree is still out of place.
 */
#include "src/update/replace.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include "src/update/fs_at.h"

namespace qorva::update {
namespace {

bool is_permission(int err) { return err == EACCES || err == EPERM; }

bool exists_at(int dir, const std::string& name) {
  struct stat st {};
  return ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

}  // namespace

std::string recovery_name(const std::string& bundle) {
  const std::filesystem::path p(bundle);
  // The split is at the last dot: "Studio.app" becomes "Studio (previous version).app", and
  // "Studio-1.2" becomes "Studio-1 (previous version).2".
  std::string name = p.stem().string() + " (previous version)";
  if (p.has_extension()) name += p.extension().string();
  return name;
}

std::optional<std::string> recover_previous(const ReplacePlan& plan, InstallOps& ops,
                                            const std::vector<RecoveryPlace>& places, bool& keep_backup) {
  if (exists_at(plan.parent, plan.name) || !exists_at(plan.backup_dir, kBackupName)) return std::nullopt;
  const std::string name = recovery_name(plan.name);
  for (const auto& place : places) {
    if (exists_at(place.dir, name)) continue;
    if (ops.rename(plan.backup_dir, kBackupName, place.dir, name) == 0) {
      return (place.path == "/" ? "" : place.path) + "/" + name;
    }
  }
  // No place took the old tree, so the backup directory holds it and the caller must not delete
  // that directory.
  keep_backup = true;
  return plan.shown_backup;
}

Result<Replaced> replace_bundle(const ReplacePlan& plan, InstallOps& ops, const ReplaceOptions& options,
                                bool& keep_backup) {
  const int swapped = ops.exchange(plan.staging_dir, plan.staging, plan.parent, plan.name);
  if (swapped == 0) {
    ops.sync_directory(plan.parent);
    return Replaced::done;
  }
  // Two renames would need the same rights on the same parent, so they are not tried here.
  if (is_permission(swapped) && options.ask_for_rights) return Replaced::needs_rights;

  int err = ops.rename(plan.parent, plan.name, plan.backup_dir, kBackupName);
  if (err == 0) {
    ops.sync_directory(plan.parent);
    err = ops.rename(plan.staging_dir, plan.staging, plan.parent, plan.name);
    if (err != 0) ops.rename(plan.backup_dir, kBackupName, plan.parent, plan.name);  // recovery checks the outcome
  }
  if (err == 0) {
    ops.sync_directory(plan.parent);
    return Replaced::done;
  }
  if (is_permission(err) && options.ask_for_rights) return Replaced::needs_rights;
  const std::string message = io_message("move the new app into place at", plan.shown_bundle, err);
  if (auto place = recover_previous(plan, ops, options.recovery, keep_backup)) return fail(kLeftAt + *place);
  return fail(message);
}

}  // namespace qorva::update
