#pragma once
// The installer's private work directories: "<prefix><six random letters or digits>", mode
// 0700, each locked (flock) by the run that made it for as long as it exists, so that a later
// run can tell leftovers of a killed run from the directories of a shell still at work.

#include <sys/types.h>

#include <optional>
#include <string>

#include "lib/base/result.h"
#include "src/update/unique_fd.h"

namespace qorva::update {

inline constexpr const char* kBackupPrefix = "velto_current_app";
inline constexpr const char* kStagingPrefix = "velto_updated_app";

struct PrivateDir {
  std::string name;  // below the directory it was made in
  std::string path;  // as messages show it
  UniqueFd fd;       // open and locked
};

// Makes and locks a new private directory below `parent` (whose path is `parent_path`). A name
// already taken is drawn again, a bounded number of times.
Result<PrivateDir> make_private_dir(int parent, const std::string& parent_path, const std::string& prefix);

// True when `name` is one of ours: either prefix followed by exactly six letters or digits.
bool is_private_dir_name(const std::string& name);

// Removes the leftovers below `parent`: directories with one of our names, owned by `owner`,
// that no running installation holds locked. Returns how many were removed.
int remove_leftover_dirs(int parent, uid_t owner);

// TMPDIR when set and not empty, else /tmp.
std::string temp_directory();
// HOME when set and not empty, else the account database; nullopt when neither knows.
std::optional<std::string> home_directory();

}  // namespace qorva::update
