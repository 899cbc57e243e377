#pragma once
// What the web views' network session keeps and does beyond WebKit's defaults: cookies stored
// on disk beside the web storage (so a sign-in survives a restart; session cookies still end
// with the run), and downloads saved safely (downloads.h). Main thread, before the first load.

namespace qorva::platform::gtk {

void configure_network_session();

}  // namespace qorva::platform::gtk
