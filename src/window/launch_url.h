#pragma once
// LaunchUrl: the address the main window loads. QORVA_STUDIO_URL overrides the compiled-in default
// when it is set and valid UTF-8; its value is used exactly as set (no trimming, no emptiness check).

#include <string>
#include <string_view>

#include "lib/base/result.h"

namespace qorva::window {

inline constexpr const char* kLaunchUrlVariable = "QORVA_STUDIO_URL";

// `value` is the variable's value, or null when unset.
std::string choose_launch_url(const char* value, std::string_view default_url);

// Parses the text as an absolute URL (WHATWG URL Standard) and returns its serialization; the
// error is the parser's text.
Result<std::string> parse_launch_url(std::string_view text);

}  // namespace qorva::window
