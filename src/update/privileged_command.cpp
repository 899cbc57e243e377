/*
 * Carries a privileged command from a worker thread to the main thread and turns what came of it
 * into success or one message. The main thread only starts the program; waiting for its end is
 * left to the calling worker. The resulting AuthorisedRun is judged first by how the authorisation
 * ended and, only if the program ran, by the helper's report and exit status.
 */
#include "src/update/privileged_command.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include "src/update/helper_report.h"
#include "src/update/replace.h"

namespace qorva::update {

AuthorisedRun run_authorised(Authoriser& authoriser, const MainThreadPost& post, const std::string& program,
                             const std::vector<std::string>& args) {
  // Shared with the main-thread task, which may outlive this call only if the process is
  // ending anyway; the shared_ptr keeps it valid either way.
  struct Slot {
    std::mutex mutex;
    std::condition_variable ready;
    std::optional<Result<Authoriser::Started>> started;
  };
  auto slot = std::make_shared<Slot>();
  // The program and arguments are copied into the task, but the authoriser is held by reference
  // and must still exist when the task runs.
  const bool posted = post([slot, program, args, &authoriser] {
    auto started = authoriser.start(program, args);
    std::lock_guard lock(slot->mutex);
    slot->started = std::move(started);
    slot->ready.notify_one();
  });
  AuthorisedRun run;
  if (!posted) {
    run.detail = "cannot reach the main thread to ask for administrator rights";
    return run;
  }
  std::unique_lock lock(slot->mutex);
  // The predicate covers a task that finished before this wait began, as well as spurious wakeups.
  slot->ready.wait(lock, [&] { return slot->started.has_value(); });
  auto started = std::move(*slot->started);
  lock.unlock();
  if (!started) {
    run.detail = started.error().message;
    return run;
  }
  return authoriser.wait(*started);
}

Result<void> privileged_outcome(const AuthorisedRun& run) {
  const auto failed = [](const std::string& cause) {
    return fail(cause.empty() ? std::string(kPrivilegedFailed) : std::string(kPrivilegedFailed) + ": " + cause);
  };
  switch (run.outcome) {
    case Authorisation::dismissed:
      return fail(kPrivilegedFailed);
    case Authorisation::not_granted:
      return failed("administrator rights were not granted (no authentication agent answered, or authentication "
                    "failed)" + (run.detail.empty() ? std::string() : ": " + run.detail));
    case Authorisation::unavailable:
      return failed(run.detail.empty() ? "no way to ask for administrator rights" : run.detail);
    case Authorisation::ran:
      break;
  }
  const auto report = parse_helper_report(run.output);
  // Success needs both the report and status 0. A report of "swapped" with status 1 and no reason
  // ends as "the swap helper ended with status 1".
  if (report && report->swapped && run.status == 0) return {};
  if (report && report->left_at) return fail(kLeftAt + *report->left_at);
  if (report && !report->reason.empty()) return failed(report->reason);
  return failed("the swap helper ended with status " + std::to_string(run.status));
}

}  // namespace qorva::update
