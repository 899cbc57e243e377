#pragma once
// Path rules for release-archive entries, applied before anything touches the disk.
// Pure functions over the names stored in the archive; extract.cpp adds the checks that
// need the file system (existing symlinks, type changes).

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/result.h"

namespace qorva::update {

// Splits an entry path, checks it and drops its first component (the archive's top-level
// folder). Empty and "." components are skipped. Fails for an absolute path, any ".."
// component, control characters, components over 255 bytes, paths over 4095 bytes or more
// than 128 components below the top-level folder.
// An empty result is the top-level folder itself.
Result<std::vector<std::string>> entry_components(std::string_view name);

// Checks a symbolic link's target for a link whose parent directory is `parent_depth` levels
// below the staging directory. The target must be relative, free of control characters, and
// may climb with ".." only as a leading run that stays inside the staging directory: a ".."
// after a named component could climb out of wherever that component (itself perhaps a link)
// leads, so it is refused.
Result<void> check_symlink_target(std::size_t parent_depth, std::string_view target);

// Joins components below `root` with '/'.
std::string join_below(const std::string& root, const std::vector<std::string>& components);

}  // namespace qorva::update
