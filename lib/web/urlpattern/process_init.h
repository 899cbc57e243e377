#pragma once
// Processing a URLPatternInit: filling components from the base URL, resolving a relative
// pathname against it, and (for inputs, not patterns) canonicalizing every value.

#include "lib/base/result.h"
#include "lib/web/urlpattern/url_pattern.h"

namespace qorva::web::urlpattern {

// Pattern: values are pattern strings and base-URL values are escaped; Url: values are
// inputs to match and are canonicalized.
enum class InitType { Pattern, Url };

// `defaults` seeds the result (all absent for patterns, all "" for inputs).
Result<UrlPatternInit> process_init(const UrlPatternInit& init, InitType type,
                                    const UrlPatternInit& defaults);

}  // namespace qorva::web::urlpattern
