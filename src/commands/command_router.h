#pragma once
// CommandRouter: the shell's own page commands, bench_report and open_external. Names match
// exactly and case-sensitively; anything else is declined and left unanswered. Main thread.

#include <functional>
#include <string>
#include <string_view>

#include "lib/base/result.h"
#include "src/commands/command_request.h"

namespace qorva::commands {

struct CommandServices {
  // Writes "[bench] <data>" as one whole line on standard output.
  std::function<void(std::string_view data)> bench_line;
  // Starts the system URL opener with `url` as its only argument, without waiting for it.
  std::function<Result<void>(const std::string& url)> open_url;
  // "https://" + host + "/app-login.html?"
  std::string sign_in_prefix;
};

// The sign-in prefix for the maker's web-server host.
std::string sign_in_prefix(std::string_view host);

class CommandRouter {
 public:
  explicit CommandRouter(CommandServices services) : services_(std::move(services)) {}

  // True when the command is one of ours; the request has then been answered.
  bool handle(CommandRequest& request) const;

 private:
  void bench_report(CommandRequest& request) const;
  void open_external(CommandRequest& request) const;

  CommandServices services_;
};

}  // namespace qorva::commands
