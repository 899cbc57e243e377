#include "src/update/update_task.h"

#include <sys/resource.h>
#include <unistd.h>

#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "src/settings/shell_settings.h"
#include "src/startup/bench_log.h"
#include "src/update/bundle_path.h"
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
      // The setup hook starts the task before the window exists; loading the update module (some
      // twenty libraries) at that moment would compete with building the window for the loader's
      // lock and the processor. The task therefore begins once the event loop runs, that is once
      // the window is up, and the page goes on loading beside it.
      if (!LoopGate::wait_for_loop(app)) return;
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
