/*
 * Dispatches by command name to a handler that decodes one string argument, calls a service and
 * replies on each path, with null on success or a failure text. A bad argument still counts as
 * handled, so handle() returns true for it.
 */
#include "src/commands/command_router.h"

#include "src/commands/arg_decode.h"

namespace qorva::commands {

// The slash after the host matters for the prefix test: without it, a longer host name beginning
// with the same text would match too.
std::string sign_in_prefix(std::string_view host) {
  return "https://" + std::string(host) + "/app-login.html?";
}

bool CommandRouter::handle(CommandRequest& request) const {
  if (request.command == "bench_report") {
    bench_report(request);
    return true;
  }
  if (request.command == "open_external") {
    open_external(request);
    return true;
  }
  return false;
}

void CommandRouter::bench_report(CommandRequest& request) const {
  auto data = decode_string_view(request, "bench_report", "data");
  if (!data) {
    reply(request, CommandReply::error(data.error().message));
    return;
  }
  // An unset sink is skipped and the page still gets its null reply.
  if (services_.bench_line) services_.bench_line(*data);
  reply(request, CommandReply::null());
}

void CommandRouter::open_external(CommandRequest& request) const {
  auto url = decode_string_arg(request, "open_external", "url");
  if (!url) {
    reply(request, CommandReply::error(url.error().message));
    return;
  }
  // Bytes, exactly: no parsing, trimming, case folding or decoding.
  if (!url->starts_with(services_.sign_in_prefix)) {
    reply(request, CommandReply::error("url not allowed"));
    return;
  }
  auto started = services_.open_url ? services_.open_url(*url) : fail("no URL opener");
  if (!started) {
    reply(request, CommandReply::error(started.error().message));
    return;
  }
  reply(request, CommandReply::null());
}

}  // namespace qorva::commands
