// The update module's entry: turns the C call into the flow's inputs, runs the flow and hands
// its outcome back. Built into qorva-studio-update.so, whose only exported symbol this is.

#include <exception>
#include <functional>
#include <string>

#include "src/platform/linux/authoriser.h"
#include "src/update/privileged_command.h"
#include "src/update/update_flow.h"
#include "src/update/update_module_abi.h"

namespace qorva::update {
namespace {

using Task = std::function<void()>;

void run_task(void* data) {
  Task* task = static_cast<Task*>(data);
  (*task)();
  delete task;
}

void discard_task(void* data) { delete static_cast<Task*>(data); }

// The privileged replacement starts its authoriser on the main thread through the shell.
MainThreadPost main_thread_post(const QorvaUpdateCall& call) {
  return [host = call.host, post = call.post_to_main](Task task) {
    auto* owned = new Task(std::move(task));
    if (post(host, run_task, discard_task, owned) != 0) return true;
    delete owned;
    return false;
  };
}

Result<void> run(const QorvaUpdateCall& call) {
  FlowInputs inputs;
  for (std::size_t i = 0; i < call.endpoint_count; ++i) inputs.settings.endpoints.emplace_back(call.endpoints[i]);
  inputs.settings.pubkey = call.pubkey;
  inputs.settings.dangerous_insecure_transport_protocol = call.dangerous_insecure_transport_protocol != 0;
  inputs.settings.dangerous_accept_invalid_certs = call.dangerous_accept_invalid_certs != 0;
  inputs.settings.dangerous_accept_invalid_hostnames = call.dangerous_accept_invalid_hostnames != 0;
  inputs.settings.require_signed_version = call.require_signed_version != 0;
  inputs.settings.allow_downgrades = call.allow_downgrades != 0;
  auto version = semver::parse(call.current_version);
  if (!version) return std::unexpected(version.error());
  inputs.current_version = std::move(*version);
  inputs.executable = call.executable;
  inputs.install.run_privileged = [post = main_thread_post(call)](const std::string& command) {
    return run_privileged(command, platform::pkexec_authoriser(), post);
  };
  return run_update_flow(inputs);
}

}  // namespace
}  // namespace qorva::update

extern "C" __attribute__((visibility("default"))) int qorva_update_module_run(const QorvaUpdateCall* call) {
  if (call == nullptr || call->abi != QORVA_UPDATE_MODULE_ABI) return QORVA_UPDATE_WRONG_ABI;
  qorva::Result<void> done = qorva::fail("the update failed");
  try {
    done = qorva::update::run(*call);
  } catch (const std::exception& e) {  // no exception may leave the module
    done = qorva::fail(e.what());
  } catch (...) {
    done = qorva::fail("the update failed");
  }
  if (done) return QORVA_UPDATE_DONE;
  call->report_error(call->host, done.error().message.data(), done.error().message.size());
  return QORVA_UPDATE_FAILED;
}
