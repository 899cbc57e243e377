#include "lib/web/urlpattern/regexp.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>

#include "lib/web/urlpattern/ecma_regexp.h"

namespace qorva::web::urlpattern {
namespace {

// The empty-iteration check of ecma_regexp.cpp: the group just closed is the marker group.
int reject_empty_iteration(pcre2_callout_block* block, void*) {
  const std::uint32_t g = block->capture_last;
  if (g == 0 || g >= block->capture_top) return 0;
  const std::size_t at = std::size_t{2} * g;
  return block->offset_vector[at] == block->offset_vector[at + 1] ? 1 : 0;
}

}  // namespace

// The compiled program and the match context with the limits and the callout. Both are only
// read after compile, which PCRE2 allows from several threads.
struct Regexp::Program {
  pcre2_code* code = nullptr;
  pcre2_match_context* context = nullptr;
  std::uint32_t max_group = 0;
  ~Program() {
    pcre2_match_context_free(context);
    pcre2_code_free(code);
  }
};

Regexp::Regexp() = default;
Regexp::Regexp(Regexp&&) noexcept = default;
Regexp& Regexp::operator=(Regexp&&) noexcept = default;
Regexp::~Regexp() = default;

Result<Regexp> Regexp::compile(std::u32string_view ecmascript_source, bool ignore_case) {
  auto translated = translate_ecmascript_regexp(ecmascript_source);
  if (!translated) return std::unexpected(translated.error());
  std::uint32_t flags =
      PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_UNSET_BACKREF | PCRE2_NEVER_BACKSLASH_C | PCRE2_MATCH_INVALID_UTF;
  if (ignore_case) flags |= PCRE2_CASELESS;
  int error_code = 0;
  PCRE2_SIZE error_offset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(translated->pcre2.data()),
                                   translated->pcre2.size(), flags, &error_code, &error_offset, nullptr);
  if (code == nullptr) {
    PCRE2_UCHAR message[256];
    pcre2_get_error_message(error_code, message, sizeof message);
    return fail("invalid regular expression: " + std::string(reinterpret_cast<const char*>(message)));
  }
  Regexp r;
  r.program_ = std::make_unique<Program>();
  r.program_->code = code;
  r.program_->context = pcre2_match_context_create(nullptr);
  if (r.program_->context == nullptr) return fail("out of memory");
  pcre2_set_callout(r.program_->context, reject_empty_iteration, nullptr);
  pcre2_set_match_limit(r.program_->context, match_limit);
  pcre2_set_depth_limit(r.program_->context, depth_limit);
  pcre2_set_heap_limit(r.program_->context, heap_limit_kib);
  // JIT when the library has it; exec() falls back to the interpreter if the JIT stack runs out.
  (void)pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
  r.program_->max_group = 0;
  pcre2_pattern_info(code, PCRE2_INFO_CAPTURECOUNT, &r.program_->max_group);
  r.pcre2_groups_ = std::move(translated->pcre2_groups);
  r.unnamed_groups_ = std::move(translated->unnamed_groups);
  return r;
}

namespace {

// One match data per thread, grown to the largest group count seen: matching allocates nothing
// in the common case. Only the owning thread touches it.
class MatchData {
 public:
  ~MatchData() { pcre2_match_data_free(data_); }
  pcre2_match_data* get(std::uint32_t groups) {
    if (data_ == nullptr || capacity_ < groups + 1) {
      pcre2_match_data_free(data_);
      capacity_ = std::max<std::uint32_t>(groups + 1, 16);
      data_ = pcre2_match_data_create(capacity_, nullptr);
    }
    return data_;
  }

 private:
  pcre2_match_data* data_ = nullptr;
  std::uint32_t capacity_ = 0;
};

thread_local MatchData match_data;

}  // namespace

const void* Regexp::run(std::string_view input) const {
  if (!program_) return nullptr;
  pcre2_match_data* data = match_data.get(program_->max_group);
  if (data == nullptr) return nullptr;
  const auto subject = reinterpret_cast<PCRE2_SPTR>(input.data());
  int rc = pcre2_match(program_->code, subject, input.size(), 0, 0, data, program_->context);
  if (rc == PCRE2_ERROR_JIT_STACKLIMIT) {
    rc = pcre2_match(program_->code, subject, input.size(), 0, PCRE2_NO_JIT, data, program_->context);
  }
  // rc < 0 is no match, or a limit (PCRE2_ERROR_MATCHLIMIT, _DEPTHLIMIT, _HEAPLIMIT) reached.
  return rc >= 0 ? data : nullptr;
}

bool Regexp::test(std::string_view input) const { return run(input) != nullptr; }

std::optional<Captures> Regexp::exec(std::string_view input) const {
  const auto* data = static_cast<const pcre2_match_data*>(run(input));
  if (data == nullptr) return std::nullopt;
  Captures result;
  result.reserve(pcre2_groups_.size());
  const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(const_cast<pcre2_match_data*>(data));
  const std::uint32_t pairs = pcre2_get_ovector_count(const_cast<pcre2_match_data*>(data));
  for (const std::uint32_t g : pcre2_groups_) {
    std::optional<std::string> value;
    const std::size_t at = std::size_t{2} * g;
    if (g < pairs && ovector[at] != PCRE2_UNSET) {
      value = std::string(input.substr(ovector[at], ovector[at + 1] - ovector[at]));
    }
    result.push_back(std::move(value));
  }
  return result;
}

}  // namespace qorva::web::urlpattern
