/*
 * Reports the time from process start to each finished load; the start is captured by value, so
 * later loads count from it too.
 */
#include "src/window/page_load_hook.h"

#include "src/diagnostics/bench_log.h"

namespace qorva::window {

shell::PageLoadHandler make_page_load_hook(diagnostics::ProcessStart start) {
  return [start](const shell::WindowRef&, const std::string&, shell::PageLoadEvent event) {
    if (event != shell::PageLoadEvent::Finished) return;
    diagnostics::BenchLog::page_load(diagnostics::elapsed_ms(start, diagnostics::MonotonicInstant::now()));
  };
}

}  // namespace qorva::window
