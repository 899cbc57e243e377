#pragma once
// Linux has no per-application capture gate for unsandboxed programs: every application may
// open the camera and microphone, so both devices report 3 (authorized) and there is no prompt
// to raise (no CaptureRequester). Pages still ask the user through the web view's own
// permission dialog.

#include "src/capture/capture_authority.h"

namespace qorva::platform::linux_os {

class LinuxCaptureAuthority final : public capture::CaptureAuthority {
 public:
  int authorization_status(capture::MediaKind kind) override;
};

}  // namespace qorva::platform::linux_os
