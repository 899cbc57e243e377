#pragma once
// An ECMAScript regular expression ('v' flag, optionally 'i') compiled for PCRE2 (JIT where
// available). Immutable after compile(); exec() may run on several threads at once: the match
// data is per thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/result.h"

namespace qorva::web::urlpattern {

// Entry 0 is the whole match, entry N the ECMAScript group N; nullopt is undefined.
using Captures = std::vector<std::optional<std::string>>;

class Regexp {
 public:
  static Result<Regexp> compile(std::u32string_view ecmascript_source, bool ignore_case);

  // Matches from the start of `input` (the source carries its own anchors). nullopt is no
  // match, which includes a match that ran into the backtracking limits below.
  std::optional<Captures> exec(std::string_view input) const;
  bool test(std::string_view input) const;  // exec() without the captures

  // ECMAScript numbers of the unnamed capturing groups, in source order.
  const std::vector<std::uint32_t>& unnamed_groups() const { return unnamed_groups_; }

  // Bounds for catastrophic backtracking: steps (pcre2_set_match_limit), nesting depth and
  // heap use of one match (the JIT honours the step limit; its stack is bounded by itself).
  static constexpr std::uint32_t match_limit = 1'000'000;
  static constexpr std::uint32_t depth_limit = 100'000;
  static constexpr std::uint32_t heap_limit_kib = 64 * 1024;

  Regexp();
  Regexp(Regexp&&) noexcept;
  Regexp& operator=(Regexp&&) noexcept;
  ~Regexp();

 private:
  struct Program;
  // Runs the match in this thread's match data; null when there is no match.
  const void* run(std::string_view input) const;

  std::unique_ptr<Program> program_;
  std::vector<std::uint32_t> pcre2_groups_;
  std::vector<std::uint32_t> unnamed_groups_;
};

}  // namespace qorva::web::urlpattern
