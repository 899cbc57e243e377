#include "src/platform/gtk/web_process_warmup.h"

#include "src/platform/gtk/main_thread.h"

namespace qorva::platform::gtk {
namespace {

struct HeldWarmView {
  GObjectPtr<WebKitWebView> view;
  gulong handler = 0;
};

void release_held(gpointer data, GClosure*) { delete static_cast<HeldWarmView*>(data); }

// The first commit (or the end of a load that failed before committing) of the related view.
void on_related_load(WebKitWebView* related, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_COMMITTED && event != WEBKIT_LOAD_FINISHED) return;
  auto* held = static_cast<HeldWarmView*>(data);
  held->view.reset();
  g_signal_handler_disconnect(related, held->handler);  // frees `held`
}

}  // namespace

GObjectPtr<WebKitWebView> start_web_process_warmup() {
  QORVA_ASSERT_MAIN_THREAD();
  auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  g_object_ref_sink(view);  // a widget that never joins a window: hold it ourselves
  // Its page only has to exist: without scripts and without accelerated compositing it leaves
  // nothing behind in the shared process once it closes (with compositing it costs ~3 MiB).
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_javascript(settings, FALSE);
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_web_view_load_uri(view, "about:blank");
  return GObjectPtr<WebKitWebView>(view);
}

WebKitWebView* new_view_sharing_process(GObjectPtr<WebKitWebView> warm, WebKitUserContentManager* content) {
  QORVA_ASSERT_MAIN_THREAD();
  if (!warm) {
    return WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, nullptr));
  }
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content,
                                            "related-view", warm.get(), nullptr));
  auto* held = new HeldWarmView{std::move(warm), 0};
  held->handler = g_signal_connect_data(view, "load-changed", G_CALLBACK(on_related_load), held,
                                        release_held, GConnectFlags{});
  return view;
}

}  // namespace qorva::platform::gtk
