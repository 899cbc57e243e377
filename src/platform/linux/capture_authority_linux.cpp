/*
 * Answers each status query with one constant, whatever kind of device is asked about.
 */
#include "src/platform/linux/capture_authority_linux.h"

namespace qorva::platform::linux_os {

namespace {
constexpr int kAuthorized = 3;
}

int LinuxCaptureAuthority::authorization_status(capture::MediaKind) { return kAuthorized; }

}  // namespace qorva::platform::linux_os
