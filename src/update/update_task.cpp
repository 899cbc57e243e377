#include "src/update/update_task.h"

#include <sys/resource.h>
#include <unistd.h>

#include <exception>
#include <new>
#include <system_error>
#include <thread>

#include "src/settings/shell_settings.h"
#include "src/startup/bench_log.h"
#include "src/update/privileged_command.h"
#include "src/update/update_flow.h"
#include "src/update/updater_plugin.h"

namespace qorva::update {
namespace {

Result<void> run(const shell::AppHandle& app, const UpdatePlatform& platform) {
  auto* plugin = dynamic_cast<UpdaterPlugin*>(app.plugin("updater"));
  if (plugin == nullptr || !plugin->settings()) return fail("the updater was not set up");
  FlowInputs inputs;
  inputs.settings = *plugin->settings();
  inputs.current_version = app.settings().semantic_version;
  inputs.identifier = app.settings().identifier;
  inputs.bundle = platform.bundle;
  inputs.install.ops = platform.ops;
  if (platform.authoriser != nullptr) {
    Authoriser* authoriser = platform.authoriser;
    inputs.install.run_authorised = [app, authoriser](const std::string& program, const std::vector<std::string>& args) {
      return run_authorised(*authoriser, [app](std::function<void()> task) {
        app.run_on_main_thread(std::move(task));
        return true;
      }, program, args);
    };
  }
  return run_update_flow(inputs);
}

}  // namespace

void start_update_task(shell::AppHandle app, UpdatePlatform platform) {
  try {
    std::thread([app = std::move(app), platform = std::move(platform)] {
      // A background task: it yields the processor to the window and the page, which start at
      // the same moment (Linux applies the nice value to this thread alone).
      ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 10);
      try {
        Result<void> done = run(app, platform);
        if (!done) startup::BenchLog::update_failure(done.error().message);
      } catch (const std::bad_alloc&) {  // an allocation failure ends the flow, never the process
        startup::BenchLog::update_failure("not enough memory to update");
      } catch (const std::exception& e) {
        startup::BenchLog::update_failure(e.what());
      }
    }).detach();
  } catch (const std::exception& e) {  // no thread could be made: the update is skipped
    startup::BenchLog::update_failure(e.what());
  }
}

}  // namespace qorva::update
