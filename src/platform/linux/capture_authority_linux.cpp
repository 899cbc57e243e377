#include "src/platform/linux/capture_authority_linux.h"

namespace qorva::platform::linux_os {

namespace {
constexpr int kAuthorized = 3;
}

int LinuxCaptureAuthority::authorization_status(startup::MediaKind) { return kAuthorized; }

// Only reached for status 0, which this authority never reports; answer at once so that a
// caller that asks anyway still gets its one completion.
void LinuxCaptureAuthority::request_access(startup::MediaKind, std::function<void(bool)> completion) {
  if (completion) completion(true);
}

}  // namespace qorva::platform::linux_os
