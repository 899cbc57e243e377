#pragma once
// Whether a compiled protocol component accepts one of the special schemes; this picks the
// pathname flavour (segmented or opaque) and the constructor-string parser's next state.

#include "lib/web/urlpattern/component.h"

namespace qorva::web::urlpattern {

inline bool matches_special_scheme(const Component& protocol) {
  for (const char* scheme : {"ftp", "file", "http", "https", "ws", "wss"}) {
    if (protocol.matches(scheme)) return true;
  }
  return false;
}

}  // namespace qorva::web::urlpattern
