#pragma once
// Registers the program's parts with the shell and builds the application. Main thread only.
//
//   auto builder = shell::AppBuilder();
//   builder.plugin(...).command_handler(...).setup(...);
//   auto app = std::move(builder).build(std::move(settings));   // error: start-up fails
//   auto status = app->run();                                   // error: the setup hook failed

#include <memory>
#include <string>
#include <vector>

#include "lib/base/result.h"
#include "src/shell/app_handle.h"
#include "src/shell/command_handler.h"
#include "src/shell/plugin.h"
#include "src/shell/web_view.h"

namespace qorva::settings {
struct ShellSettings;
}

namespace qorva::shell {

// Runs once on the main thread when the event loop is ready, before any other program code in
// the loop. An error stops the loop; App::run() then returns it.
using SetupHook = std::function<Result<void>(AppHandle app)>;

class App {
 public:
  virtual ~App() = default;
  // Runs the event loop on the calling thread (the main thread) until the last window closes or
  // the user quits. Returns the exit status (0), or the setup hook's error.
  virtual Result<int> run() = 0;
  virtual AppHandle handle() const = 0;
};

// Everything registered on the builder, in registration order.
struct AppRegistration {
  std::vector<std::unique_ptr<Plugin>> plugins;
  CommandHandler command_handler;
  SetupHook setup_hook;
  std::vector<WebViewHook> web_view_hooks;
};

class AppBuilder {
 public:
  AppBuilder& plugin(std::unique_ptr<Plugin> plugin);
  AppBuilder& command_handler(CommandHandler handler);
  AppBuilder& setup(SetupHook hook);
  // Runs for every web view the application creates (custom schemes, scripts, channels).
  AppBuilder& web_view_hook(WebViewHook hook);

  // Builds the application: connects to the window system, installs the standard menu and sets
  // up every plugin with its settings entry. The error text is the shell's description.
  Result<std::unique_ptr<App>> build(settings::ShellSettings settings) &&;

  AppRegistration& registration() { return registration_; }

 private:
  AppRegistration registration_;
};

// Implemented by the platform backend (src/platform/gtk/).
Result<std::unique_ptr<App>> build_platform_app(AppRegistration registration,
                                                settings::ShellSettings settings);

}  // namespace qorva::shell
