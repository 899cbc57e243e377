#include "src/update/update_task.h"

#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "src/diagnostics/bench_log.h"
#include "src/settings/shell_settings.h"
#include "src/update/update_module_host.h"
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
  // The flow's first step, taken here so that no module is loaded for a run without a bundle.
  if (!platform.bundle) return std::unexpected(platform.bundle.error());
  // The flow lives in the update module of the bundle found at start; the module's libraries are
  // loaded here, on this worker, and never on the way to the window.
  if (platform.task_ops == nullptr)
    return fail("the update module could not be loaded: no platform operations");
  auto module = open_bundle_module(*platform.bundle);
  if (!module) return std::unexpected(module.error());
  if (!*module) return {};  // the bundle was moved or replaced since the start: nothing to do
  ModuleInputs inputs;
  inputs.settings = *plugin->settings();
  inputs.current_version = app.settings().version;
  inputs.identifier = app.settings().identifier;
  inputs.bundle = *platform.bundle;
  inputs.ops = platform.ops;
  inputs.authoriser = platform.authoriser;
  inputs.post = [app](std::function<void()> task) { app.run_on_main_thread(std::move(task)); };
  // The opened file itself is loaded, so the module that runs is the one just checked. (The
  // process run loads it once, so the descriptor's path never names two files to the loader.)
  return run_update_module(platform.task_ops->loadable_path((*module)->get()), inputs);
}

}  // namespace

void start_update_task(shell::AppHandle app, UpdatePlatform platform) {
  try {
    std::thread([app = std::move(app), platform = std::move(platform)] {
      // A background task: it yields the processor to the window and the page, which start at
      // the same moment.
      if (platform.task_ops != nullptr) platform.task_ops->lower_thread_priority();
      // The setup hook starts the task before the window exists; loading the update module (some
      // twenty libraries) at that moment would compete with building the window for the loader's
      // lock and the processor. The task therefore begins once the event loop runs, that is once
      // the window is up, and the page goes on loading beside it.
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
