/*
 * Forwards each call to the shared AppCore, so copies of a handle reach the same application. The
 * core pointer is dereferenced unchecked and must not be null.
 */
#include "src/shell/app_handle.h"

#include "src/shell/app_core.h"

namespace qorva::shell {

const settings::ShellSettings& AppHandle::settings() const { return core_->settings(); }

void AppHandle::run_on_main_thread(std::function<void()> task) const { core_->post_to_main(std::move(task)); }

bool AppHandle::on_main_thread() const { return core_->on_main_thread(); }

Plugin* AppHandle::plugin(std::string_view name) const { return core_->plugin(name); }

const CommandHandler& AppHandle::command_handler() const { return core_->command_handler(); }

}  // namespace qorva::shell
