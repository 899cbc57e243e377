#pragma once
// One application window holding one web view. Main thread only.

#include "lib/base/result.h"
#include "src/shell/window_builder.h"

namespace qorva::platform::gtk {

class GtkAppCore;

Result<shell::WindowRef> build_window(GtkAppCore& app, const shell::WindowOptions& options);

}  // namespace qorva::platform::gtk
