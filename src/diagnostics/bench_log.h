#pragma once
// BenchLog: the only writer of diagnostic lines. `[bench]` lines go to standard output,
// `[update]` lines to standard error. Each line is written whole with write(2) under its stream's
// lock, so lines from different threads never mix and a reader sees each one as soon as it is
// written. Values are inserted unescaped, except in `[update]` lines, where control characters
// are escaped so that each stays one physical line (lib/base/line_escape.h). Every operation may be called
// from any thread.

#include <string>
#include <string_view>

#include "src/diagnostics/process_start.h"

namespace qorva::diagnostics {

class BenchLog {
 public:
  static void preflight_status(std::string_view device, int status);
  static void preflight_answer(std::string_view device, bool granted);
  static void launch(std::string_view url);
  static void page_load(uint128 process_ms);
  static void page_report(std::string_view text);
  static void update_failure(std::string_view message);
  // Any other whole line of the shell's own on standard error (for example the bridge's notice of
  // a dropped call), under the same lock as the `[update]` lines so the two never mix.
  static void error_line(std::string_view text);

  // The complete lines, line feed included.
  static std::string render_preflight_status(std::string_view device, int status);
  static std::string render_preflight_answer(std::string_view device, bool granted);
  static std::string render_launch(std::string_view url);
  static std::string render_page_load(uint128 process_ms);
  static std::string render_page_report(std::string_view text);
  static std::string render_update_failure(std::string_view message);

  // Test seam: the descriptors lines go to (defaults 1 and 2). Returns the previous pair.
  struct Fds {
    int out = 1;
    int err = 2;
  };
  static Fds redirect_for_testing(Fds fds);
};

}  // namespace qorva::diagnostics
