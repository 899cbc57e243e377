#pragma once
// Registers LocalScheme with a web view, answering from the settings' AssetTable with the
// origin of the address that view was created with.

#include "src/shell/web_view.h"

namespace qorva::window {

shell::WebViewHook local_scheme_hook();

}  // namespace qorva::window
