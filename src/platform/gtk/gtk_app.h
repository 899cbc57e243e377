#pragma once
// The GTK 4 backend of the window shell: one GtkApplication (every launch its own process), the
// standard menu bar, main-thread dispatch over the default GLib main context.
// Thread rule: everything here runs on the main thread except post_to_main().

#include <gtk/gtk.h>

#include <atomic>
#include <memory>
#include <optional>
#include <thread>

#include "src/platform/gtk/web_process_warmup.h"
#include "src/settings/shell_settings.h"
#include "src/shell/app_builder.h"
#include "src/shell/app_core.h"

namespace qorva::platform::gtk {

class GtkAppCore final : public shell::AppCore, public std::enable_shared_from_this<GtkAppCore> {
 public:
  GtkAppCore(shell::AppRegistration registration, settings::ShellSettings settings);
  ~GtkAppCore() override;

  Result<void> init();  // window system, application object, menu, plugins

  const settings::ShellSettings& settings() const override { return settings_; }
  void post_to_main(std::function<void()> task) override;
  bool on_main_thread() const override { return std::this_thread::get_id() == main_thread_; }
  shell::Plugin* plugin(std::string_view name) const override;
  const shell::CommandHandler& command_handler() const override {
    return registration_.command_handler;
  }
  Result<shell::WindowRef> create_window(const shell::WindowOptions& options) override;

  Result<int> run();
  GtkApplication* application() const { return application_; }
  const std::vector<shell::WebViewHook>& web_view_hooks() const {
    return registration_.web_view_hooks;
  }
  // The hidden view whose web process started while the application was built (see
  // web_process_warmup.h); the first window's view takes it over, later ones get none.
  GObjectPtr<WebKitWebView> take_warm_view() { return std::move(warm_view_); }

 private:
  static void on_activate(GApplication* application, gpointer self);

  shell::AppRegistration registration_;
  settings::ShellSettings settings_;
  GtkApplication* application_ = nullptr;
  GObjectPtr<WebKitWebView> warm_view_;
  std::thread::id main_thread_;
  // Shared with posted tasks so they can tell, even after the core is gone, that the loop ended.
  std::shared_ptr<std::atomic<bool>> loop_ended_ = std::make_shared<std::atomic<bool>>(false);
  bool setup_ran_ = false;
  std::optional<Error> setup_error_;
};

class GtkApp final : public shell::App {
 public:
  explicit GtkApp(std::shared_ptr<GtkAppCore> core) : core_(std::move(core)) {}
  Result<int> run() override { return core_->run(); }
  shell::AppHandle handle() const override { return shell::AppHandle(core_); }

 private:
  std::shared_ptr<GtkAppCore> core_;
};

}  // namespace qorva::platform::gtk
