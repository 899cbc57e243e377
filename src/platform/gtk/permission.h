#pragma once
// Camera and microphone requests from pages: without a handler WebKitGTK denies them silently,
// so the shell asks the user in a small dialog naming the page's origin (Allow / Deny). Other
// permission requests keep WebKit's default answer. Main thread only.

#include <webkit/webkit.h>

namespace qorva::platform::gtk {

void ask_user_for_media_permissions(WebKitWebView* view);

}  // namespace qorva::platform::gtk
