#include "lib/web/urlpattern/component.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include "lib/web/urlpattern/code_points.h"
#include "lib/web/urlpattern/ecma_regexp.h"
#include "lib/web/urlpattern/regexp_generation.h"

namespace qorva::web::urlpattern {

// The compiled program and the limits every match runs under. Both are only read after
// compile, which PCRE2 allows from several threads; each match makes its own match data.
struct Component::Program {
  pcre2_code* code = nullptr;
  pcre2_match_context* context = nullptr;
  ~Program() {
    pcre2_match_context_free(context);
    pcre2_code_free(code);
  }
};

Component::Component() = default;
Component::Component(Component&&) noexcept = default;
Component& Component::operator=(Component&&) noexcept = default;
Component::~Component() = default;

Result<Component> Component::compile(std::string_view input, const EncodingCallback& encode,
                                     const PatternOptions& options) {
  const std::u32string code_points = to_code_points(input);
  auto parts = parse_pattern_string(code_points, options, encode);
  if (!parts) return std::unexpected(parts.error());
  const GeneratedRegexp generated = generate_regexp(*parts, options);
  auto translated = translate_ecmascript_regexp(generated.source);
  if (!translated) return std::unexpected(translated.error());
  if (translated->unnamed_groups.size() != generated.names.size()) {
    return fail("invalid pattern: capturing groups out of step with the parts");
  }

  std::uint32_t flags = PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_UNSET_BACKREF | PCRE2_NEVER_BACKSLASH_C |
                        PCRE2_MATCH_INVALID_UTF;
  if (options.ignore_case) flags |= PCRE2_CASELESS;
  int error_code = 0;
  PCRE2_SIZE error_offset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(translated->pcre2.data()), translated->pcre2.size(),
                                   flags, &error_code, &error_offset, nullptr);
  if (code == nullptr) {
    PCRE2_UCHAR message[256];
    pcre2_get_error_message(error_code, message, sizeof message);
    return fail("invalid regular expression: " + std::string(reinterpret_cast<const char*>(message)));
  }
  Component c;
  c.program_ = std::make_unique<Program>();
  c.program_->code = code;
  c.program_->context = pcre2_match_context_create(nullptr);
  if (c.program_->context == nullptr) return fail("out of memory");
  pcre2_set_match_limit(c.program_->context, match_limit);
  pcre2_set_depth_limit(c.program_->context, match_limit / 10);
  pcre2_set_heap_limit(c.program_->context, 64 * 1024);  // KiB
  c.pattern_string_ = to_utf8(generate_pattern_string(*parts, options));
  for (const Part& p : *parts) c.has_regexp_groups_ = c.has_regexp_groups_ || p.type == PartType::Regexp;
  for (const std::u32string& n : generated.names) c.names_.push_back(to_utf8(n));
  c.groups_ = std::move(translated->unnamed_groups);
  return c;
}

std::optional<ComponentGroups> Component::match(std::string_view input) const {
  if (!program_) return std::nullopt;
  pcre2_match_data* data = pcre2_match_data_create_from_pattern(program_->code, nullptr);
  if (data == nullptr) return std::nullopt;
  const int rc = pcre2_match(program_->code, reinterpret_cast<PCRE2_SPTR>(input.data()), input.size(), 0, 0, data,
                             program_->context);
  std::optional<ComponentGroups> result;
  // rc < 0 is no match, or a limit (PCRE2_ERROR_MATCHLIMIT, _DEPTHLIMIT, _HEAPLIMIT) reached.
  if (rc >= 0) {
    result.emplace();
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data);
    const std::uint32_t pairs = pcre2_get_ovector_count(data);
    for (std::size_t i = 0; i < names_.size(); ++i) {
      const std::uint32_t g = groups_[i];
      std::optional<std::string> value;
      if (g < pairs && ovector[2 * g] != PCRE2_UNSET) {
        value = std::string(input.substr(ovector[2 * g], ovector[2 * g + 1] - ovector[2 * g]));
      }
      (*result)[names_[i]] = std::move(value);
    }
  }
  pcre2_match_data_free(data);
  return result;
}

}  // namespace qorva::web::urlpattern
