#pragma once
// The page-load hook: one `[bench]` page-load line with the milliseconds since ProcessStart for
// every finished load of the main window, nothing for any other event. Main thread.

#include "src/diagnostics/process_start.h"
#include "src/shell/window_builder.h"

namespace qorva::window {

shell::PageLoadHandler make_page_load_hook(diagnostics::ProcessStart start);

}  // namespace qorva::window
