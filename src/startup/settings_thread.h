#pragma once
// Builds ShellSettings on a thread of its own with an 8 MiB stack and waits for it. Failures
// carry the fatal report's text.

#include "lib/base/result.h"
#include "src/settings/shell_settings.h"

namespace qorva::startup {

inline constexpr std::size_t kSettingsThreadStack = 8388608;

Result<settings::ShellSettings> build_settings_on_thread();

}  // namespace qorva::startup
