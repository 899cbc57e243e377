#pragma once
// Unpacks a release archive (gzip-compressed tar, held in memory) into a staging directory.
//
// The first component of every entry path is dropped, so the archive's top-level folder may
// have any name. Directories, regular files, symbolic links and hard links are written with
// the low nine permission bits and the modification times of the archive; ownership,
// extended attributes, ACLs and file flags are not restored. Nothing may be created or
// written outside the staging directory: absolute paths, ".." components, entries below a
// symbolic link, links whose target leaves the staging directory, type changes of an existing
// path, and FIFOs, devices and sockets all fail the whole extraction.
//
// `staging` must be an existing, empty, private directory; it is resolved with realpath once
// and every entry is written by absolute path, so the process's working directory is never
// changed. Extractions are serialised with each other because libarchive briefly sets the
// process umask to 0.

#include <cstdint>
#include <span>
#include <string>

#include "lib/base/result.h"

namespace qorva::update {

Result<void> extract_release(std::span<const std::uint8_t> archive, const std::string& staging);

}  // namespace qorva::update
