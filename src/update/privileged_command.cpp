#include "src/update/privileged_command.h"

#include <sys/stat.h>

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

bool safe_for_superuser(const std::string& helper) {
  const auto root_owned = [](const std::string& path, bool directory) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return false;
    if (directory ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)) return false;
    return st.st_uid == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
  };
  const auto slash = helper.rfind('/');
  if (slash == std::string::npos) return false;
  const std::string directory = slash == 0 ? "/" : helper.substr(0, slash);
  return root_owned(helper, false) && root_owned(directory, true);
}

std::string privileged_swap_command(const std::string& helper, const std::string& staging,
                                    const std::string& bundle, const std::string& backup) {
  const std::string h = shell_quote(helper), s = shell_quote(staging), b = shell_quote(bundle),
                    k = shell_quote(backup);
  return "case \"$(" + h + " " + s + " " + b + " 2>/dev/null)\" in swapped) rm -rf " + s + ";; failed) mv -fT " + b +
         " " + k + " && { mv -fT " + s + " " + b + " || { mv -fT " + k + " " + b + "; exit 1; }; } && rm -rf " + k +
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
