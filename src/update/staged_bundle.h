#pragma once
// The last steps on an unpacked release before it may replace the bundle: it must carry a
// bundle marker of this program for the announced version (the archive's own, when it has one,
// else one written here), and its top directory gets the bundle's mode and owner.
//
// The version a marker names decides which releases count as updates later, so it is only ever
// one the publisher signed: the signature's trusted "version:" (checked equal to the announced
// one when it was verified) or the marker inside the signed archive. A release with neither is
// refused, whatever the caller says its version is.

#include <sys/types.h>

#include <string>

#include "lib/base/result.h"

namespace qorva::update {

struct StagedBundle {
  std::string identifier;                // this program's
  std::string version;                   // the version the feed announced and the signature allowed
  bool version_signed = false;           // the verified signature names `version`
  uid_t owner = static_cast<uid_t>(-1);  // -1: unchanged
  gid_t group = static_cast<gid_t>(-1);
  mode_t mode = 0755;
};

inline constexpr const char* kUnsignedVersion =
    "the release does not name its version in signed bytes (a \"version:\" field in the signature's "
    "trusted comment, or a bundle marker inside the archive), so it is not installed";

// `staging` is the unpacked tree's descriptor, `shown` its path for messages.
Result<void> finish_staged_bundle(int staging, const std::string& shown, const StagedBundle& bundle);

}  // namespace qorva::update
