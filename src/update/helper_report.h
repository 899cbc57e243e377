#pragma once
// What the swap helper prints on standard output, read back by the installer that ran it:
//
//   swapped                      the new bundle is in place
//   failed                       it is not; then, when known:
//   reason <text>                why, in words for the [update] line
//   left <path>                  where the previous bundle went when the bundle path had to be
//                                left empty
//
// Values are written with their control characters escaped, so each stays on its line.

#include <optional>
#include <string>
#include <string_view>

namespace qorva::update {

struct HelperReport {
  bool swapped = false;
  std::string reason;
  std::optional<std::string> left_at;
};

std::string render_helper_report(const HelperReport& report);

// The report within the helper's output (the authoriser's own messages may come first);
// nothing when the output holds no "swapped" or "failed" line.
std::optional<HelperReport> parse_helper_report(std::string_view output);

}  // namespace qorva::update
