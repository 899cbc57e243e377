#pragma once
// The page-load hook: one `[bench]` page-load line with the milliseconds since ProcessStart for
// every finished load of the main window, nothing for any other event. Main thread.

#include "src/shell/window_builder.h"
#include "src/startup/process_start.h"

namespace qorva::window {

shell::PageLoadHandler make_page_load_hook(startup::ProcessStart start);

}  // namespace qorva::window
