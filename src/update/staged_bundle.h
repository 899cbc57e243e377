#pragma once
// The last steps on an unpacked release before it may replace the bundle: it must carry a
// bundle marker of this program for the announced version (the archive's own, when it has one,
// else one written here), and its top directory gets the bundle's mode and owner.

#include <sys/types.h>

#include <string>

#include "lib/base/result.h"

namespace qorva::update {

struct StagedBundle {
  std::string identifier;  // this program's
  std::string version;     // the version the feed announced and the signature allowed
  uid_t owner = static_cast<uid_t>(-1);  // -1: unchanged
  gid_t group = static_cast<gid_t>(-1);
  mode_t mode = 0755;
};

// `staging` is the unpacked tree's descriptor, `shown` its path for messages.
Result<void> finish_staged_bundle(int staging, const std::string& shown, const StagedBundle& bundle);

}  // namespace qorva::update
