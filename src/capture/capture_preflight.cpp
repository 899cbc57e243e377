/*
 * Logs the authorization status of the microphone and then the camera, and asks for access where
 * it is undetermined; the answer is logged later, from the requester's callback.
 */
#include "src/capture/capture_preflight.h"

#include <string_view>

#include "src/diagnostics/bench_log.h"

namespace qorva::capture {

using diagnostics::BenchLog;

std::string_view device_name(MediaKind kind) {
  return kind == MediaKind::Microphone ? "microphone" : "camera";
}

void run_capture_preflight(CaptureAuthority& authority, CaptureRequester* requester) {
  constexpr int kNotDetermined = 0;
  for (MediaKind kind : {MediaKind::Microphone, MediaKind::Camera}) {
    const std::string_view device = device_name(kind);
    const int status = authority.authorization_status(kind);
    // Logged before the request starts, so the status line precedes the answer even if that
    // arrives on another thread.
    BenchLog::preflight_status(device, status);
    if (status == kNotDetermined && requester != nullptr) {
      // The completion holds only the device name (static text); it may run on any thread.
      requester->request_access(kind,
                                [device](bool granted) { BenchLog::preflight_answer(device, granted); });
    }
  }
}

}  // namespace qorva::capture
