#pragma once
// Puts a staged bundle in the installed one's place, on directory descriptors: the atomic
// exchange first; where the file system lacks it, two renames with a rename back; a permission
// error either asks for administrator rights (the caller's privileged path) or fails. When a
// failed replacement leaves the bundle path empty, the previous bundle is moved to the first
// recovery place that takes it, and the error names where it went. The installer and the swap
// helper both replace through here.

#include <optional>
#include <string>
#include <vector>

#include "lib/base/result.h"
#include "src/update/install_ops.h"

namespace qorva::update {

inline constexpr const char* kBackupName = "current_app";
inline constexpr const char* kLeftAt =
    "failed to install the update and to restore the previous app, which was left at ";

struct ReplacePlan {
  int parent = -1;  // the bundle's parent directory
  std::string name;  // the bundle's name in it
  std::string shown_bundle;
  int staging_dir = -1;  // the directory holding the staged tree
  std::string staging;   // the staged tree's name in it
  int backup_dir = -1;   // the previous bundle goes here, as kBackupName, during two renames
  std::string shown_backup;  // the backup path, as messages show it
};

struct RecoveryPlace {
  int dir = -1;
  std::string path;
};

enum class Replaced { done, needs_rights };

struct ReplaceOptions {
  bool ask_for_rights = false;  // a permission error hands over to the privileged path
  std::vector<RecoveryPlace> recovery;  // tried in order
};

// After `done`, the bundle path holds the new bundle and the staged name the old one (after an
// exchange) or nothing (after two renames; the old one sits in the backup directory).
// `keep_backup` is set when the previous bundle had to stay in the backup directory.
Result<Replaced> replace_bundle(const ReplacePlan& plan, InstallOps& ops, const ReplaceOptions& options,
                                bool& keep_backup);

// Recovery after a failed replacement: when the bundle path is empty and the previous bundle is
// in the backup directory, moves it to the first place whose recovery name is free; returns the
// path it now has, or nothing when there was nothing to recover.
std::optional<std::string> recover_previous(const ReplacePlan& plan, InstallOps& ops,
                                            const std::vector<RecoveryPlace>& places, bool& keep_backup);

// "<stem> (previous version)" plus the bundle's extension, if any.
std::string recovery_name(const std::string& bundle);

}  // namespace qorva::update
