#pragma once
// The GTK thread. GTK and WebKit objects are touched only there; debug builds check it at the
// backend's entry points (QORVA_ASSERT_MAIN_THREAD), release builds trust the callers.

#include <cassert>

namespace qorva::platform::gtk {

void note_main_thread();  // called by the thread that builds and runs the application
bool on_gtk_thread();

}  // namespace qorva::platform::gtk

#define QORVA_ASSERT_MAIN_THREAD() assert(::qorva::platform::gtk::on_gtk_thread() && "GTK thread only")
