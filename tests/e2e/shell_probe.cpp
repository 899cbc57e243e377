// A small program on the portable shell API only (no GTK headers), for testing the web-view
// extension points end to end: a custom scheme, a document-start script, a script-message
// channel, script evaluation, weak web-view references and main-thread dispatch. It loads the
// address in QORVA_PROBE_URL and prints one line per event on stdout. With
// QORVA_PROBE_MOCK_CAPTURE set, web views get WebKit's mock capture devices (the backend's one
// test switch), so the camera/microphone permission dialog can be driven.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>

#include "src/platform/gtk/test_seams.h"
#include "src/settings/shell_settings.h"
#include "src/shell/app_builder.h"
#include "src/shell/window_builder.h"

namespace {

using namespace qorva;

// Set when the setup hook starts, before any web view exists; main thread only.
std::optional<shell::AppHandle> g_app;

void say(const std::string& text) {
  const std::string line = text + "\n";
  if (::write(1, line.data(), line.size()) < 0) std::abort();
}

nlohmann::json describe(const shell::WebViewRef& view) {
  return {{"alive", view.alive()},
          {"current", view.current_uri()},
          {"created", view.creation_uri()},
          {"window", view.window_label()},
          {"label", view.label()}};
}

Result<void> install(shell::WebViewSetup& setup) {
  auto echo = setup.register_uri_scheme(
      "qorvaprobe", shell::SchemeFlags{},
      shell::SyncSchemeHandler([](const shell::SchemeRequest& request, shell::WebViewRef view) {
        nlohmann::json headers = nlohmann::json::object();
        for (const auto& [name, value] : request.headers) headers[name] = value;
        const ByteBuffer bytes = request.body.read();
        nlohmann::json seen = {{"method", request.method},
                               {"uri", request.uri},
                               {"headers", headers},
                               {"body", std::string(bytes.text())},
                               {"view", describe(view)}};
        say("scheme " + seen.dump());
        const std::string body = seen.dump();
        return shell::SchemeResponse{202,
                                     {{"Content-Type", "application/json"},
                                      {"Access-Control-Allow-Origin", "*"},
                                      {"Access-Control-Expose-Headers", "X-Probe"},
                                      {"X-Probe", "yes"}},
                                     {body.begin(), body.end()}};
      }));
  if (!echo) return echo;
  // A request the handler keeps and answers later, from a posted main-thread task.
  auto later = setup.register_uri_scheme(
      "qorvalater", shell::SchemeFlags{},
      [](shell::SchemeRequest, shell::WebViewRef, shell::SchemeResponder responder) {
        std::thread([app = *g_app, responder = std::move(responder)] {
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
          // Responders are main-thread only: hop back to answer.
          app.run_on_main_thread([responder] {
            responder.respond({200,
                               {{"Content-Type", "text/plain"}, {"Access-Control-Allow-Origin", "*"}},
                               {'l', 'a', 't', 'e', 'r'}});
          });
        }).detach();
      });
  if (!later) return later;
  // A handler that drops its responder: the shell must still finish the request.
  auto dropped =
      setup.register_uri_scheme("qorvadrop", shell::SchemeFlags{},
                                [](shell::SchemeRequest, shell::WebViewRef, shell::SchemeResponder) {});
  if (!dropped) return dropped;

  setup.add_user_script("window.__probeStart = document.readyState + ':' + (window === window.top);");
  return setup.add_script_message_handler("probe", [](const shell::MessageText& message,
                                                      shell::WebViewRef view) {
    const std::string text(message.text);
    say("message " + nlohmann::json{{"text", text}, {"view", describe(view)}}.dump());
    view.evaluate_script("window.__probeReply && window.__probeReply(" + nlohmann::json(text).dump() + ")");
  });
}

}  // namespace

int main() {
  const char* url = std::getenv("QORVA_PROBE_URL");
  auto settings = settings::build_shell_settings();
  if (!settings || url == nullptr) return 2;

  if (std::getenv("QORVA_PROBE_MOCK_CAPTURE") != nullptr) {
    platform::gtk::enable_mock_capture_devices_for_testing();
  }
  shell::AppBuilder builder;
  builder.web_view_hook(install);
  builder.setup([url](shell::AppHandle app) -> Result<void> {
    g_app = app;
    // Main-thread dispatch from another thread, before and while the window is created.
    std::thread([app] {
      app.run_on_main_thread(
          [app] { say(std::string("posted main=") + (app.on_main_thread() ? "1" : "0")); });
    }).detach();
    auto window =
        shell::WindowBuilder(app, "probe-window", url)
            .title("Shell Probe")
            .inner_size(800, 600)
            .on_page_load([](const shell::WindowRef& w, const std::string& uri, shell::PageLoadEvent e) {
              say(std::string("load ") + (e == shell::PageLoadEvent::Started ? "started " : "finished ") +
                  w.label + " " + uri);
            })
            .build();
    if (!window) return std::unexpected(window.error());
    // A second window with the same label is refused.
    auto twin = shell::WindowBuilder(app, "probe-window", url).build();
    say(std::string("twin ") + (twin ? "built" : twin.error().message));
    return {};
  });
  auto app = std::move(builder).build(std::move(*settings));
  if (!app) {
    say("build failed: " + app.error().message);
    return 3;
  }
  auto status = (*app)->run();
  say(status ? "exit " + std::to_string(*status) : "setup failed: " + status.error().message);
  std::fflush(nullptr);
  ::_exit(status ? *status : 101);
}
