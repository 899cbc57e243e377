#pragma once
// Attaches the command bridge to the window shell: the CommandRouter becomes the command
// handler, and every web view gets the private command scheme, the script-message channel of the
// bridge's script world and the two page bridge scripts (top frame only, at document start).
// Main thread only.

#include <memory>

#include "src/commands/bridge_key.h"
#include "src/commands/url_opener.h"
#include "src/shell/app_builder.h"

namespace qorva::commands {

void install_command_bridge(shell::AppBuilder& builder, BridgeKey key, std::shared_ptr<UrlOpener> opener);

}  // namespace qorva::commands
