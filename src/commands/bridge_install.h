#pragma once
// Attaches the command bridge to the window shell: the CommandRouter becomes the command
// handler, and every web view gets the private command scheme, the script-message channel and
// the page bridge script (top frame only, at document start). Main thread only.

#include "src/commands/bridge_key.h"
#include "src/shell/app_builder.h"

namespace qorva::commands {

void install_command_bridge(shell::AppBuilder& builder, BridgeKey key);

}  // namespace qorva::commands
