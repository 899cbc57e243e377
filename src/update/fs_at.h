#pragma once
// File-system steps relative to directory descriptors. The installer and the swap helper name
// every place they act on through a descriptor of its parent, opened without following links,
// so no other process can redirect a step by swapping a path component for a link in between.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "lib/base/result.h"
#include "src/update/unique_fd.h"

namespace qorva::update {

// "cannot <what> <path>: <system message>" for an errno value.
std::string io_message(const std::string& what, const std::string& path, int err);

// Opens `name` below `dir` as a directory, refusing a link (O_NOFOLLOW | O_DIRECTORY).
// Returns the descriptor or the errno value.
int open_dir_at(int dir, const std::string& name);

// Opens an absolute path as a directory, one component at a time from "/", following no link
// at any level. When `check` is set, every directory on the way (the root and the last one
// included) is passed to it and the walk fails with its message.
using DirCheck = Result<void> (*)(const std::string& path, const struct stat& st);
Result<UniqueFd> open_dir_path(const std::string& path, DirCheck check = nullptr);

// A directory or file that only root may change: owned by uid 0 and writable by neither group
// nor others. The failure names the path and what is wrong with it.
Result<void> only_root_may_change(const std::string& path, const struct stat& st);

// Checks, by lstat, `path` and every directory above it up to "/": each must be owned by root and
// writable by neither group nor others, and none may be a link, so that no other user can put
// something else at `path` between this check and its use. The last component must be a regular
// file when `file` is set, a directory otherwise.
Result<void> only_root_may_change_path(const std::string& path, bool file);

// Creates `name` below `dir` (it must not exist; no link is followed), mode 0600, and writes
// `bytes` into it. The error names `shown` and the system's reason (a full disk, say).
Result<void> write_new_file_at(int dir, const std::string& name, std::string_view bytes,
                               const std::string& shown);

// Reads the open file `fd` whole. Anything but a regular file owned by `owner` of at most
// `max_bytes` (by fstat) fails with `refused`; a failed read names `shown`.
Result<std::string> read_owned_file(int fd, uid_t owner, std::uint64_t max_bytes, const std::string& refused,
                                    const std::string& shown);

// Removes `name` below `dir` and everything in it, never following a link. Errors are ignored:
// what cannot be removed stays.
void remove_tree_at(int dir, const std::string& name);

// Splits "/a/b/c" into its parent "/a/b" and last component "c"; "/c" gives "/" and "c".
struct PathParts {
  std::string parent;
  std::string name;
};
PathParts split_path(const std::string& path);

}  // namespace qorva::update
