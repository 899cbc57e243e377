#include "src/platform/gtk/gtk_app.h"

#include "src/platform/gtk/main_thread.h"
#include "src/platform/gtk/menu.h"
#include "src/platform/gtk/network_session.h"
#include "src/platform/gtk/quiet_environment.h"
#include "src/platform/gtk/renderer_choice.h"
#include "src/platform/gtk/window.h"
#include "src/shell/plugin.h"

namespace qorva::platform::gtk {
namespace {

struct PostedTask {
  std::shared_ptr<std::atomic<bool>> loop_ended;
  std::function<void()> task;
};

gboolean run_posted_task(gpointer data) {
  auto* posted = static_cast<PostedTask*>(data);
  if (!posted->loop_ended->load() && posted->task) posted->task();
  return G_SOURCE_REMOVE;
}

void free_posted_task(gpointer data) { delete static_cast<PostedTask*>(data); }

}  // namespace

GtkAppCore::GtkAppCore(shell::AppRegistration registration, settings::ShellSettings settings)
    : registration_(std::move(registration)),
      settings_(std::move(settings)),
      main_thread_(std::this_thread::get_id()) {
  note_main_thread();
}

GtkAppCore::~GtkAppCore() {
  if (application_ != nullptr) g_object_unref(application_);
}

Result<void> GtkAppCore::init() {
  quiet_accessibility_without_session_bus();
  draw_with_cairo_without_graphics_device();
  const char* id =
      g_application_id_is_valid(settings_.identifier.c_str()) ? settings_.identifier.c_str() : nullptr;
  // The desktop finds a window's entry by the program name GTK gives the window system: the
  // Wayland app_id (which must be the desktop entry's name) and the X11 WM_CLASS. Set before
  // GTK starts, which reads it.
  if (id != nullptr) g_set_prgname(id);
  if (!gtk_init_check()) return fail("failed to initialize the window system: cannot open display");
  configure_network_session();
  // The web process starts now and launches while the rest of start-up runs (the application's
  // registration, the menu, the plugins, the event loop and the setup hook).
  warm_view_ = start_web_process_warmup();
  g_set_application_name(settings_.product_name.c_str());

  application_ = gtk_application_new(id, G_APPLICATION_NON_UNIQUE);
  g_signal_connect(application_, "activate", G_CALLBACK(&GtkAppCore::on_activate), this);
  // The menu bar needs a registered application. NON_UNIQUE: registering never hands this launch
  // over to another process.
  GError* error = nullptr;
  if (!g_application_register(G_APPLICATION(application_), nullptr, &error)) {
    std::string message = error != nullptr ? error->message : "unknown error";
    g_clear_error(&error);
    return fail("failed to register the application: " + message);
  }
  install_standard_menu(application_, settings_);

  shell::AppHandle handle(shared_from_this());
  for (const auto& plugin : registration_.plugins) {
    if (auto done = plugin->setup(handle, settings_.plugin_settings(plugin->name())); !done) {
      return std::unexpected(done.error());
    }
  }
  return {};
}

void GtkAppCore::post_to_main(std::function<void()> task) {
  // An idle source attached to the default context always runs on the loop's thread; unlike
  // g_main_context_invoke it never runs the task inline on the caller's thread.
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, run_posted_task, new PostedTask{loop_ended_, std::move(task)},
                        free_posted_task);
  g_source_attach(source, g_main_context_default());
  g_source_unref(source);
}

shell::Plugin* GtkAppCore::plugin(std::string_view name) const {
  for (const auto& plugin : registration_.plugins) {
    if (plugin->name() == name) return plugin.get();
  }
  return nullptr;
}

Result<shell::WindowRef> GtkAppCore::create_window(const shell::WindowOptions& options) {
  g_return_val_if_fail(on_main_thread(), fail("windows are created on the main thread"));
  return build_window(*this, options);
}

void GtkAppCore::on_activate(GApplication*, gpointer data) {
  auto* self = static_cast<GtkAppCore*>(data);
  if (self->setup_ran_) return;  // the hook runs once per process
  self->setup_ran_ = true;
  if (!self->registration_.setup_hook) return;
  if (auto done = self->registration_.setup_hook(shell::AppHandle(self->shared_from_this())); !done) {
    self->setup_error_ = done.error();
    close_all_windows(self->application_);
    g_application_quit(G_APPLICATION(self->application_));
  }
}

Result<int> GtkAppCore::run() {
  main_thread_ = std::this_thread::get_id();
  note_main_thread();
  const int status = g_application_run(G_APPLICATION(application_), 0, nullptr);
  loop_ended_->store(true);
  if (setup_error_) return std::unexpected(*setup_error_);
  return status;
}

}  // namespace qorva::platform::gtk

namespace qorva::shell {

Result<std::unique_ptr<App>> build_platform_app(AppRegistration registration,
                                                settings::ShellSettings settings) {
  auto core = std::make_shared<platform::gtk::GtkAppCore>(std::move(registration), std::move(settings));
  if (auto done = core->init(); !done) return std::unexpected(done.error());
  return std::make_unique<platform::gtk::GtkApp>(std::move(core));
}

Result<std::unique_ptr<App>> AppBuilder::build(settings::ShellSettings settings) && {
  return build_platform_app(std::move(registration_), std::move(settings));
}

}  // namespace qorva::shell
