#include "src/platform/gtk/network_session.h"

#include <webkit/webkit.h>

#include "src/platform/gtk/downloads.h"
#include "src/platform/gtk/main_thread.h"

namespace qorva::platform::gtk {

void configure_network_session() {
  QORVA_ASSERT_MAIN_THREAD();
  WebKitNetworkSession* session = webkit_network_session_get_default();
  WebKitWebsiteDataManager* data = webkit_network_session_get_website_data_manager(session);
  // The session's data directory is where local storage and IndexedDB already persist; the
  // cookie database goes beside them. The accept policy stays WebKit's default.
  const char* base = webkit_website_data_manager_get_base_data_directory(data);
  if (base != nullptr && !webkit_network_session_is_ephemeral(session)) {
    char* path = g_build_filename(base, "cookies.sqlite", nullptr);
    webkit_cookie_manager_set_persistent_storage(webkit_network_session_get_cookie_manager(session), path,
                                                 WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    g_free(path);
  }
  save_downloads_of(session);
}

}  // namespace qorva::platform::gtk
