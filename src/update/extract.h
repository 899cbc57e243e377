#pragma once
// Unpacks a release archive (gzip-compressed tar, held in memory) into a staging directory.
//
// libarchive only reads; every entry is written by our own code relative to a descriptor of
// the staging directory (openat, mkdirat, symlinkat, linkat), never following a link and never
// creating over an existing name except a regular file replaced by a later one. The first
// component of every entry path is dropped, so the archive's top-level folder may have any
// name. Directories, regular files, symbolic links and hard links are written with the low nine
// permission bits of the archive, less `strip_bits`, and its modification times; ownership is
// set only when an owner is given; extended attributes, ACLs and file flags are never written.
// Nothing may be created or written outside the staging directory: absolute paths, ".."
// components, entries below a symbolic link or a file, links whose target leaves the staging
// directory, type changes of an existing path, and FIFOs, devices and sockets all fail the whole
// extraction, as do more entries or more unpacked bytes than the limits allow.
//
// The process umask is neither read nor changed: each entry gets its mode with fchmod, so other
// threads creating files meanwhile are unaffected. Directories are made 0700 while entries go
// into them and receive their own modes and times at the end; a parent the archive does not
// list itself gets 0755.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "lib/base/result.h"
#include "src/update/update_limits.h"

namespace qorva::update {

struct ExtractOptions {
  std::uint64_t max_unpacked_bytes = UpdateLimits{}.unpacked_bytes();
  std::uint64_t max_entries = UpdateLimits{}.entries;
  // Removed from every entry's permission bits: others may never write into the bundle.
  mode_t strip_bits = S_IWOTH;
  // When set, every entry is given this owner and group (the superuser's installation).
  std::optional<uid_t> owner;
  std::optional<gid_t> group;
  // The staging directory's path, as messages name it.
  std::string shown_root;
};

// `staging` is a descriptor of an existing, empty, private directory.
Result<void> extract_release(std::span<const std::uint8_t> archive, int staging, const ExtractOptions& options);

// The same for a staging directory given by path (opened without following a final link).
Result<void> extract_release(std::span<const std::uint8_t> archive, const std::string& staging,
                             ExtractOptions options = {});

}  // namespace qorva::update
