/*
 * One function prints a swap's outcome as lines and the other finds those lines again in mixed
 * output; values come back still escaped, since the reader does not undo the writer's escaping.
 */
#include "src/update/helper_report.h"

#include "lib/base/line_escape.h"

namespace qorva::update {

std::string render_helper_report(const HelperReport& report) {
  if (report.swapped) return "swapped\n";
  std::string out = "failed\n";
  if (!report.reason.empty()) out += "reason " + escape_controls(report.reason) + "\n";
  if (report.left_at) out += "left " + escape_controls(*report.left_at) + "\n";
  return out;
}

std::optional<HelperReport> parse_helper_report(std::string_view output) {
  std::optional<HelperReport> report;
  std::size_t at = 0;
  while (at < output.size()) {
    std::size_t end = output.find('\n', at);
    if (end == std::string_view::npos) end = output.size();
    const std::string_view line = output.substr(at, end - at);
    // An unterminated last line sets end to the output's size, so at becomes size + 1 and the loop
    // stops.
    at = end + 1;
    if (!report) {
      if (line == "swapped" || line == "failed") report = HelperReport{line == "swapped", {}, std::nullopt};
      continue;
    }
    if (line.starts_with("reason ")) report->reason = line.substr(7);
    if (line.starts_with("left ")) report->left_at = std::string(line.substr(5));
  }
  return report;
}

}  // namespace qorva::update
