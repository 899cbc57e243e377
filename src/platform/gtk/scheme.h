#pragma once
// Custom URI schemes. WebKit registers a scheme once per web context; the context-wide
// dispatcher finds the requesting view's own handler, so each web view has its own. Every request
// is finished on every path. Main thread only.

#include <string>

#include "lib/base/result.h"
#include "src/platform/gtk/web_view_core_gtk.h"
#include "src/shell/web_view.h"

namespace qorva::platform::gtk {

Result<void> register_view_scheme(GtkWebViewCore& core, std::string name, shell::SchemeFlags flags,
                                  shell::SchemeHandler handler);

}  // namespace qorva::platform::gtk
