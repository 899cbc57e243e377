/*
 * Keeps the last noted thread's id in an atomic; before the first note, the default id matches no
 * running thread.
 */
#include "src/platform/gtk/main_thread.h"

#include <atomic>
#include <thread>

namespace qorva::platform::gtk {
namespace {
std::atomic<std::thread::id> g_main_thread{};
}

void note_main_thread() { g_main_thread.store(std::this_thread::get_id()); }

bool on_gtk_thread() { return g_main_thread.load() == std::this_thread::get_id(); }

}  // namespace qorva::platform::gtk
