#include "src/update/update_task.h"

#include <sys/resource.h>
#include <unistd.h>

#include <exception>
#include <system_error>
#include <thread>

#include "src/settings/shell_settings.h"
#include "src/startup/bench_log.h"
#include "src/update/bundle_path.h"
#include "src/update/update_module_host.h"
#include "src/update/updater_plugin.h"

namespace qorva::update {
namespace {

Result<void> run(const shell::AppHandle& app) {
  auto* plugin = dynamic_cast<UpdaterPlugin*>(app.plugin("updater"));
  if (plugin == nullptr || !plugin->settings()) return fail("the updater was not set up");
  // The flow lives in the update module beside the executable; the module's libraries are
  // loaded here, on this worker, and never on the way to the window.
  auto exe = running_executable();
  if (!exe) return std::unexpected(exe.error());
  return run_update_module(update_module_path(*exe), *plugin->settings(), app.settings().version, *exe,
                           [app](std::function<void()> task) { app.run_on_main_thread(std::move(task)); });
}

}  // namespace

void start_update_task(shell::AppHandle app) {
  try {
    std::thread([app = std::move(app)] {
      // A background task: it yields the processor to the window and the page, which start at
      // the same moment (Linux applies the nice value to this thread alone).
      ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 10);
      Result<void> done = fail("the update failed");
      try {
        done = run(app);
      } catch (const std::exception& e) {  // nothing may end the process from here
        done = fail(e.what());
      }
      if (!done) startup::BenchLog::update_failure(done.error().message);
    }).detach();
  } catch (const std::system_error& e) {  // no thread could be made: the update is skipped
    startup::BenchLog::update_failure(e.what());
  }
}

}  // namespace qorva::update
