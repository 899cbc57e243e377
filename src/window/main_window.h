#pragma once
// MainWindow: the program's only window and what it is built with.

#include <string>
#include <string_view>

#include "lib/base/result.h"
#include "src/diagnostics/process_start.h"
#include "src/shell/app_handle.h"

namespace qorva::window {

inline constexpr const char* kMainWindowLabel = "main";
inline constexpr std::uint32_t kInnerWidth = 1440, kInnerHeight = 900;
inline constexpr std::uint32_t kMinInnerWidth = 1024, kMinInnerHeight = 640;

// The fixed browser identification followed by the product version.
std::string studio_user_agent(std::string_view version);

// Builds and shows MainWindow loading `url` (a serialized absolute URL); main thread.
Result<void> open_main_window(const shell::AppHandle& app, std::string url, diagnostics::ProcessStart start);

}  // namespace qorva::window
