#pragma once
// The platform's per-application capture-device authorization, behind a seam so that tests can
// script it. Statuses follow the platform enumeration: 0 not determined, 1 restricted,
// 2 denied, 3 authorized; other values are passed on unchanged.

#include <functional>
#include <string_view>

namespace qorva::capture {

enum class MediaKind { Microphone, Camera };

// "microphone" / "camera": the names the diagnostic lines carry.
std::string_view device_name(MediaKind kind);

class CaptureAuthority {
 public:
  virtual ~CaptureAuthority() = default;
  // Synchronous.
  virtual int authorization_status(MediaKind kind) = 0;
};

// The platform's permission prompt, on platforms that have one. A platform without a prompt
// has an authority that never reports 0 (not determined) and supplies no requester.
class CaptureRequester {
 public:
  virtual ~CaptureRequester() = default;
  // Returns at once; the requester keeps `completion` alive and calls it once, later, on any
  // thread, with the user's answer (or never, if the user never answers).
  virtual void request_access(MediaKind kind, std::function<void(bool granted)> completion) = 0;
};

}  // namespace qorva::capture
