/*
 * Runs a settings builder on its own pthread and blocks the caller until it ends. A Job on the
 * caller's stack carries the builder in and the result out; the join keeps it alive long enough
 * and orders the write before the read, so no lock is needed.
 */
#include "src/startup/settings_thread.h"

#include <pthread.h>

#include <cstring>
#include <optional>

#include "src/startup/thread_name.h"

namespace qorva::startup {
namespace {

struct Job {
  const SettingsBuilder* build;
  std::optional<Result<settings::ShellSettings>> result;
};

void* run(void* data) {
  name_current_thread("settings", /*also_in_kernel=*/true);
  auto* job = static_cast<Job*>(data);
  job->result = (*job->build)();
  return nullptr;
}

}  // namespace

Result<settings::ShellSettings> build_settings_on_thread(const SettingsBuilder& build) {
  pthread_attr_t attr;
  ::pthread_attr_init(&attr);
  int rc = ::pthread_attr_setstacksize(&attr, kSettingsThreadStack);
  Job job{&build, std::nullopt};
  pthread_t thread{};
  // Pthread calls return the error number instead of setting errno, so rc keeps whichever step
  // failed first.
  if (rc == 0) rc = ::pthread_create(&thread, &attr, run, &job);
  ::pthread_attr_destroy(&attr);
  if (rc != 0) {
    return fail("unable to create thread with 8MiB stack: " + std::string(std::strerror(rc)) + " (os error " +
                std::to_string(rc) + ")");
  }
  ::pthread_join(thread, nullptr);
  // An empty optional means no result was stored; a filled one may still hold the builder's error.
  if (!job.result || !*job.result) {
    const std::string why = job.result ? job.result->error().message : "no result";
    return fail("thread 'settings' failed: " + why + "\ncreating the generated settings failed");
  }
  return std::move(**job.result);
}

}  // namespace qorva::startup
