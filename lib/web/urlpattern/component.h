#pragma once
// One compiled URL Pattern component: its canonical pattern string, its regexp and the group
// names. Immutable after compile(); match() may run on any number of threads at once.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/result.h"
#include "lib/web/urlpattern/pattern_parser.h"
#include "lib/web/urlpattern/regexp.h"

namespace qorva::web::urlpattern {

using ComponentGroups = std::map<std::string, std::optional<std::string>>;

class Component {
 public:
  static Result<Component> compile(std::string_view input, const EncodingCallback& encode,
                                   const PatternOptions& options);

  // nullopt: no match, which includes a match that ran into the backtracking limits (Regexp).
  std::optional<ComponentGroups> match(std::string_view input) const;
  bool matches(std::string_view input) const;

  const std::string& pattern_string() const { return pattern_string_; }
  bool has_regexp_groups() const { return has_regexp_groups_; }

  Component() = default;  // matches nothing until assigned a compiled component

 private:
  // Shapes matched without the regexp: only fixed text (compared as bytes), or a lone "*"
  // (anything without an ECMAScript line terminator, the whole input being the group).
  enum class Shape { General, Exact, Anything };

  Shape shape_ = Shape::General;
  std::string exact_;
  std::string pattern_string_;
  bool has_regexp_groups_ = false;
  std::vector<std::string> names_;  // one per unnamed group of the regexp
  Regexp regexp_;
};

}  // namespace qorva::web::urlpattern
