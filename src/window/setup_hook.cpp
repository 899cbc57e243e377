#include "src/window/setup_hook.h"

#include <cstdlib>

#include "src/diagnostics/bench_log.h"
#include "src/settings/shell_settings.h"
#include "src/window/launch_url.h"
#include "src/window/main_window.h"

namespace qorva::window {

shell::SetupHook make_setup_hook(diagnostics::ProcessStart start, UpdateTaskStarter start_update_task) {
  return
      [start, start_update_task = std::move(start_update_task)](const shell::AppHandle& app) -> Result<void> {
        // 1. The update task runs while the window is created; nobody waits for it.
        if (start_update_task) start_update_task(app);

        // 2-3. Choose the address and report it before parsing, so a bad one is reported too.
        const std::string text =
            choose_launch_url(std::getenv(kLaunchUrlVariable), app.settings().default_launch_url);
        diagnostics::BenchLog::launch(text);

        // 4. Parse; no scheme or host rule of our own follows.
        auto url = parse_launch_url(text);
        if (!url) return std::unexpected(url.error());

        // 5-6. The window with its user agent and page-load hook.
        return open_main_window(app, std::move(*url), start);
      };
}

}  // namespace qorva::window
