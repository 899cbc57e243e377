#pragma once
// A shell plugin: a named facility set up while the application is built and reachable from pages
// as "plugin:<name>|<command>" (the bridge strips the prefix before calling handle()).

#include <nlohmann/json_fwd.hpp>
#include <string>

#include "lib/base/result.h"
#include "src/shell/app_handle.h"
#include "src/shell/command_handler.h"

namespace qorva::shell {

class Plugin {
 public:
  virtual ~Plugin() = default;

  // The name the plugin is registered and addressed under ("updater").
  virtual std::string name() const = 0;

  // Called once on the main thread while the application is built, with the plugin's entry of the
  // build-time plugin settings (null when the settings have none). An error fails start-up with
  // "QORVA Studio failed to start: " followed by its text.
  virtual Result<void> setup(AppHandle app, const nlohmann::json* settings) = 0;

  // A page call for this plugin; the request's command is the part after "|". Returns true when
  // the plugin took the request (and owes exactly one reply), false to decline. Main thread.
  virtual bool handle(commands::CommandRequest& request) {
    (void)request;
    return false;
  }
};

}  // namespace qorva::shell
