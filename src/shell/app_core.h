#pragma once
// The seam between the portable shell and a platform backend. Program code uses AppHandle,
// AppBuilder and WindowBuilder; only those and the backends see this interface.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lib/base/result.h"
#include "src/shell/command_handler.h"
#include "src/shell/window_builder.h"

namespace qorva::settings {
struct ShellSettings;
}

namespace qorva::shell {

class Plugin;

class AppCore {
 public:
  virtual ~AppCore() = default;

  virtual const settings::ShellSettings& settings() const = 0;
  virtual void post_to_main(std::function<void()> task) = 0;  // any thread
  virtual bool on_main_thread() const = 0;
  virtual Plugin* plugin(std::string_view name) const = 0;
  virtual const CommandHandler& command_handler() const = 0;
  virtual Result<WindowRef> create_window(const WindowOptions& options) = 0;  // main thread
};

}  // namespace qorva::shell
