#pragma once
// One compiled URL Pattern component: its canonical pattern string, its PCRE2 program and the
// group names. Immutable after compile(); match() may run on any number of threads at once.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/result.h"
#include "lib/web/urlpattern/pattern_parser.h"

namespace qorva::web::urlpattern {

using ComponentGroups = std::map<std::string, std::optional<std::string>>;

class Component {
 public:
  static Result<Component> compile(std::string_view input, const EncodingCallback& encode,
                                   const PatternOptions& options);

  // nullopt: no match, which includes a match that ran into the backtracking limits.
  std::optional<ComponentGroups> match(std::string_view input) const;
  bool matches(std::string_view input) const { return match(input).has_value(); }

  const std::string& pattern_string() const { return pattern_string_; }
  bool has_regexp_groups() const { return has_regexp_groups_; }

  // The bound on backtracking steps per match (pcre2_set_match_limit).
  static constexpr std::uint32_t match_limit = 1'000'000;

  Component();  // matches nothing until assigned a compiled component
  Component(Component&&) noexcept;
  Component& operator=(Component&&) noexcept;
  ~Component();

 private:
  struct Program;

  std::string pattern_string_;
  bool has_regexp_groups_ = false;
  std::vector<std::string> names_;
  std::vector<std::uint32_t> groups_;  // PCRE2 group number of each name
  std::unique_ptr<Program> program_;
};

}  // namespace qorva::web::urlpattern
