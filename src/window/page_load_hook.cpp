#include "src/window/page_load_hook.h"

#include "src/startup/bench_log.h"

namespace qorva::window {

shell::PageLoadHandler make_page_load_hook(startup::ProcessStart start) {
  return [start](const shell::WindowRef&, const std::string&, shell::PageLoadEvent event) {
    if (event != shell::PageLoadEvent::Finished) return;
    startup::BenchLog::page_load(startup::elapsed_ms(start, startup::MonotonicInstant::now()));
  };
}

}  // namespace qorva::window
