#pragma once
// Builds ShellSettings on a thread of its own with an 8 MiB stack and waits for it. Failures
// carry the fatal report's text.

#include <functional>

#include "lib/base/result.h"
#include "src/settings/shell_settings.h"

namespace qorva::startup {

inline constexpr std::size_t kSettingsThreadStack = 8388608;

using SettingsBuilder = std::function<Result<settings::ShellSettings>()>;

// `build` runs on the settings thread; the default is the generated settings of this build.
Result<settings::ShellSettings> build_settings_on_thread(
    const SettingsBuilder& build = settings::build_shell_settings);

}  // namespace qorva::startup
