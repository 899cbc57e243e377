#include "lib/web/glob/glob.h"

#include <fnmatch.h>

namespace qorva::web {

bool glob_match(const std::string& pattern, std::string_view text) {
  // fnmatch needs a terminated string; a label with an embedded NUL never matches.
  if (text.find('\0') != std::string_view::npos) return false;
  const std::string subject(text);
  return fnmatch(pattern.c_str(), subject.c_str(), 0) == 0;
}

}  // namespace qorva::web
