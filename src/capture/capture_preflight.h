#pragma once
// The start-up capture-device preflight: for the microphone, then the camera, write the status
// line and start a permission request where the user was never asked (status 0) and the
// platform has a prompt (`requester` is not null). Never waits.

#include "src/capture/capture_authority.h"

namespace qorva::capture {

void run_capture_preflight(CaptureAuthority& authority, CaptureRequester* requester);

}  // namespace qorva::capture
