#include "src/update/privileged_command.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

namespace qorva::update {

std::string shell_quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  out += '\'';
  return out;
}

std::string privileged_swap_command(const std::string& helper, const std::string& staging,
                                    const std::string& bundle, const std::string& backup) {
  const std::string h = shell_quote(helper), s = shell_quote(staging), b = shell_quote(bundle),
                    k = shell_quote(backup);
  return "case \"$(" + h + " " + s + " " + b + " 2>/dev/null)\" in swapped) rm -rf " + s + ";; failed) mv -f " + b +
         " " + k + " && { mv -f " + s + " " + b + " || { mv -f " + k + " " + b + "; exit 1; }; } && rm -rf " + k +
         ";; *) exit 1;; esac";
}

Result<int> run_privileged(const std::string& command, platform::Authoriser& authoriser, const MainThreadPost& post) {
  // Shared with the main-thread task, which may outlive this call only if the process is
  // ending anyway; the shared_ptr keeps it valid either way.
  struct Slot {
    std::mutex mutex;
    std::condition_variable ready;
    std::optional<Result<pid_t>> started;
  };
  auto slot = std::make_shared<Slot>();
  const bool posted = post([slot, command, &authoriser] {
    auto pid = authoriser.start(command);
    std::lock_guard lock(slot->mutex);
    slot->started = std::move(pid);
    slot->ready.notify_one();
  });
  if (!posted) return fail("cannot reach the main thread to ask for administrator rights");
  std::unique_lock lock(slot->mutex);
  slot->ready.wait(lock, [&] { return slot->started.has_value(); });
  auto started = std::move(*slot->started);
  lock.unlock();
  if (!started) return std::unexpected(started.error());
  return authoriser.wait(*started);
}

}  // namespace qorva::update
