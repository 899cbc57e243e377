#pragma once
// AppHandle: the program's view of the running application. Copyable and cheap; copies may be
// made and used on any thread. What it reaches (settings, plugins, command handler) is fixed once
// the application is built and read-only afterwards.

#include <functional>
#include <memory>
#include <string_view>

#include "src/shell/command_handler.h"

namespace qorva::settings {
struct ShellSettings;
}

namespace qorva::shell {

class Plugin;
class AppCore;

class AppHandle {
 public:
  explicit AppHandle(std::shared_ptr<AppCore> core) : core_(std::move(core)) {}

  // The build-time settings record; lives as long as any handle.
  const settings::ShellSettings& settings() const;

  // Posts `task` to the event-loop thread and returns at once (never runs it inline, never
  // blocks). Safe from any thread, also before the loop runs; after the loop has ended the task is
  // dropped without running.
  void run_on_main_thread(std::function<void()> task) const;

  // True on the thread that builds the application and runs the event loop.
  bool on_main_thread() const;

  // The plugin registered under `name`, or null. Plugins live as long as any handle.
  Plugin* plugin(std::string_view name) const;

  // The registered command handler (empty function when none was registered).
  const CommandHandler& command_handler() const;

  // The backend object; for src/shell and the platform backends only.
  AppCore& core() const { return *core_; }

 private:
  std::shared_ptr<AppCore> core_;
};

}  // namespace qorva::shell
