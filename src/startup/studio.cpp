#include "src/startup/studio.h"

#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "src/capture/capture_preflight.h"
#include "src/commands/bridge_install.h"
#include "src/diagnostics/process_start.h"
#include "src/platform/linux/capture_authority_linux.h"
#include "src/platform/linux/pkexec_authoriser.h"
#include "src/platform/linux/running_executable.h"
#include "src/platform/linux/update_task_ops_linux.h"
#include "src/platform/linux/url_opener.h"
#include "src/settings/shell_settings.h"
#include "src/shell/app_builder.h"
#include "src/startup/process_setup.h"
#include "src/startup/settings_thread.h"
#include "src/startup/thread_name.h"
#include "src/update/bundle_path.h"
#include "src/update/update_task.h"
#include "src/update/updater_plugin.h"
#include "src/window/local_scheme_hook.h"
#include "src/window/setup_hook.h"

namespace qorva::startup {
namespace {

constexpr int kFatalStatus = 101;

[[noreturn]] void end_process(int status) {
  std::fflush(nullptr);
  ::_exit(status);
}

// The fatal start-up report: one or more lines on standard error, then status 101.
[[noreturn]] void fatal(const std::string& message) {
  const std::string report = "thread '" + current_thread_name() + "' stopped start-up: " + message + "\n";
  std::size_t done = 0;
  while (done < report.size()) {
    const ssize_t n = ::write(2, report.data() + done, report.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  end_process(kFatalStatus);
}

}  // namespace

void run_studio() {
  // 1. Streams, SIGPIPE, thread name.
  prepare_process();
  // 2. Every processMs figure counts from here.
  const diagnostics::ProcessStart start = diagnostics::ProcessStart::now();
  // The bundle this process runs from, found before another shell could replace it; the update
  // task acts on this one or on none.
  update::UpdatePlatform update_platform;
  if (auto exe = platform::linux_os::running_executable()) {
    update_platform.bundle = update::locate_bundle(*exe);
  } else {
    update_platform.bundle = std::unexpected(exe.error());
  }
  update_platform.authoriser = &platform::linux_os::pkexec_authoriser();
  update_platform.task_ops = &platform::linux_os::linux_update_task_ops();
  // 3. Capture-device preflight; never waits for an answer.
  platform::linux_os::LinuxCaptureAuthority authority;
  capture::run_capture_preflight(authority, nullptr);  // Linux has no per-application prompt

  // 4. The window-shell builder, with the per-run BridgeKey and the local asset scheme.
  shell::AppBuilder builder;
  auto key = commands::BridgeKey::generate();
  if (!key) fatal(key.error().message);
  builder.web_view_hook(window::local_scheme_hook());
  // 5. The update facility, with its options at their defaults.
  builder.plugin(std::make_unique<update::UpdaterPlugin>());
  // 6. The command table (bench_report, open_external) through the command bridge's router;
  //    the bridge also puts its scheme, channel and page script into every web view.
  commands::install_command_bridge(builder, std::move(*key), std::make_shared<platform::XdgUrlOpener>());
  // 7. The setup hook with its copy of ProcessStart; its first step starts the update task.
  builder.setup(window::make_setup_hook(start, [update_platform](shell::AppHandle app) {
    update::start_update_task(std::move(app), update_platform);
  }));

  // 8. ShellSettings on an 8 MiB thread.
  auto settings = build_settings_on_thread();
  if (!settings) fatal(settings.error().message);

  // 9. Build: window system, standard menu, plugins.
  auto app = std::move(builder).build(std::move(*settings));
  if (!app) fatal("QORVA Studio failed to start: " + app.error().message);

  // 10. The event loop; the setup hook runs at its ready point.
  auto status = (*app)->run();
  if (!status) {
    fatal("Failed to setup app: error encountered during setup hook: " + status.error().message);
  }
  end_process(*status);
}

}  // namespace qorva::startup
