#include "src/update/update_task.h"

#include <unistd.h>

#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "src/diagnostics/bench_log.h"
#include "src/settings/shell_settings.h"
#include "src/update/update_session.h"
#include "src/update/updater_plugin.h"

namespace qorva::update {
namespace {

// Opened once the event loop runs its first task, or when that task is dropped because the loop
// has ended (then the process is ending and the update is moot).
class LoopGate {
 public:
  // Waits on the calling worker; true when the loop ran the task.
  static bool wait_for_loop(const shell::AppHandle& app) {
    auto gate = std::make_shared<LoopGate>();
    app.run_on_main_thread([opener = std::make_shared<Opener>(gate)] { opener->ran = true; });
    std::unique_lock lock(gate->mutex_);
    gate->changed_.wait(lock, [&] { return gate->open_; });
    return gate->ran_;
  }

 private:
  struct Opener {
    explicit Opener(std::shared_ptr<LoopGate> to_open) : gate(std::move(to_open)) {}
    ~Opener() {  // runs on the main thread after the task ran, or wherever it is dropped
      std::lock_guard guard(gate->mutex_);
      gate->open_ = true;
      gate->ran_ = ran;
      gate->changed_.notify_all();
    }
    std::shared_ptr<LoopGate> gate;
    bool ran = false;
  };

  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
  bool ran_ = false;
};

Result<void> run(const shell::AppHandle& app, const UpdatePlatform& platform) {
  auto* plugin = dynamic_cast<UpdaterPlugin*>(app.plugin("updater"));
  if (plugin == nullptr || !plugin->settings()) return fail("the updater was not set up");
  // The flow's first step, taken here so that no process is started for a run without a bundle.
  if (!platform.bundle) return std::unexpected(platform.bundle.error());
  if (platform.task_ops == nullptr)
    return fail("the update program could not be started: no platform operations");
  SessionInputs inputs;
  inputs.request.settings = *plugin->settings();
  inputs.request.current_version = app.settings().version;
  inputs.request.identifier = app.settings().identifier;
  inputs.request.bundle = *platform.bundle;
  inputs.request.shell = ::getpid();
  inputs.authoriser = platform.authoriser;
  inputs.post = [app](std::function<void()> task) {
    app.run_on_main_thread(std::move(task));
    return true;
  };
  // The flow runs in the update process of the bundle found at start; its libraries load there
  // and never in this process.
  return run_update_process_of_bundle(inputs, *platform.task_ops);
}

}  // namespace

void start_update_task(shell::AppHandle app, UpdatePlatform platform) {
  try {
    std::thread([app = std::move(app), platform = std::move(platform)] {
      // The setup hook starts the task before the window exists; starting the update process
      // (which loads some twenty libraries) at that moment would compete with building the
      // window for the processor. The task therefore begins once the event loop runs, that is
      // once the window is up, and the page goes on loading beside it.
      if (!LoopGate::wait_for_loop(app)) return;
      try {
        Result<void> done = run(app, platform);
        if (!done) diagnostics::BenchLog::update_failure(done.error().message);
      } catch (const std::bad_alloc&) {  // an allocation failure ends the flow, never the process
        diagnostics::BenchLog::update_failure("not enough memory to update");
      } catch (const std::exception& e) {
        diagnostics::BenchLog::update_failure(e.what());
      }
    }).detach();
  } catch (const std::exception& e) {  // no thread could be made: the update is skipped
    diagnostics::BenchLog::update_failure(e.what());
  }
}

}  // namespace qorva::update
