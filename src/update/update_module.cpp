// The update module's entry: turns the C call into the flow's inputs, with the shell's platform
// callbacks behind the installer's own interfaces, runs the flow and hands its outcome back.
// Built into qorva-studio-update.so, whose only exported symbol this is.

#include <exception>
#include <functional>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "src/update/privileged_command.h"
#include "src/update/update_flow.h"
#include "src/update/update_module_abi.h"

namespace qorva::update {
namespace {

// Puts the host's table of C functions behind the InstallOps interface, handing `self` back as the
// first argument of every call. The name pointers borrow from the caller's strings and hold only
// for that call; int results pass through unchanged.
class CallbackInstallOps final : public InstallOps {
 public:
  explicit CallbackInstallOps(const QorvaUpdateInstallOps& table) : t_(table) {}
  int exchange(int from_dir, const std::string& from, int to_dir, const std::string& to) override {
    return t_.exchange(t_.self, from_dir, from.c_str(), to_dir, to.c_str());
  }
  int rename(int from_dir, const std::string& from, int to_dir, const std::string& to) override {
    return t_.rename(t_.self, from_dir, from.c_str(), to_dir, to.c_str());
  }
  int sync_filesystem(int dir) override { return t_.sync_filesystem(t_.self, dir); }
  int sync_directory(int dir) override { return t_.sync_directory(t_.self, dir); }
  void touch(int dir, const std::string& name) override { t_.touch(t_.self, dir, name.c_str()); }

 private:
  // A copy of the pointers only; the object behind `self` stays the host's and must outlive this
  // adapter.
  QorvaUpdateInstallOps t_;
};

// `context` is an array of two string pointers and `which` picks the slot. Any other index is
// dropped, so a wrong number never reads past the array. The bytes are copied by length, since
// they belong to the callee.
void keep_text(void* context, int which, const char* data, size_t size) {
  auto* texts = static_cast<std::string* const*>(context);
  if (which == 0 || which == 1) texts[which]->assign(data, size);
}

class CallbackAuthoriser final : public Authoriser {
 public:
  explicit CallbackAuthoriser(const QorvaUpdateAuthoriser& table) : t_(table) {}

  Result<Started> start(const std::string& program, const std::vector<std::string>& args) override {
    std::vector<const char*> argv;
    // The pointers borrow from `args`, and the count travels separately, so no null entry ends the
    // list.
    for (const auto& arg : args) argv.push_back(arg.c_str());
    Started started;
    int32_t pid = -1;
    std::string message;
    // Both slots lead to the one message, since a failed start has a single text to give.
    std::string* texts[] = {&message, &message};
    // Here 0 means failure, the reverse of the install operations, where 0 is success.
    if (t_.start(t_.self, program.c_str(), argv.data(), argv.size(), &pid, &started.output, keep_text, texts) == 0) {
      return fail(message);
    }
    started.pid = static_cast<pid_t>(pid);
    return started;
  }

  AuthorisedRun wait(Started started) override {
    AuthorisedRun run;
    // Should the callback leave this unwritten, the run reads as unavailable, not as one that took
    // place.
    int32_t outcome = static_cast<int32_t>(Authorisation::unavailable);
    int32_t status = -1;
    std::string* texts[] = {&run.output, &run.detail};
    t_.wait(t_.self, static_cast<int32_t>(started.pid), started.output, &outcome, &status, keep_text, texts);
    // The number arrives as a plain integer, so it is cast only when it lies from `ran` to
    // `unavailable`; anything else counts as unavailable.
    const bool known = outcome >= static_cast<int32_t>(Authorisation::ran) &&
                       outcome <= static_cast<int32_t>(Authorisation::unavailable);
    run.outcome = known ? static_cast<Authorisation>(outcome) : Authorisation::unavailable;
    run.status = status;
    return run;
  }

 private:
  QorvaUpdateAuthoriser t_;
};

using Task = std::function<void()>;

// Owns the heap Task made in main_thread_post and frees it once the call returns. The host calls
// either this or discard_task for one pointer, never both, or it would be freed twice.
void run_task(void* data) {
  Task* task = static_cast<Task*>(data);
  (*task)();
  delete task;
}

void discard_task(void* data) { delete static_cast<Task*>(data); }

// Copies the host pointer and the function out of `call`, so the returned poster keeps no
// reference to the structure.
MainThreadPost main_thread_post(const QorvaUpdateCall& call) {
  return [host = call.host, post = call.post_to_main](Task task) {
    // A std::function cannot cross the C interface, so it moves to the heap and travels as a plain
    // pointer.
    auto* owned = new Task(std::move(task));
    // Nonzero means the host owns the task now; the main thread may already have run and freed it,
    // so it must not be touched here. On 0 the host calls neither function, and the task is freed
    // below.
    if (post(host, run_task, discard_task, owned) != 0) return true;
    delete owned;
    return false;
  };
}

// Copies the call's C strings into the flow's own types. A version that does not parse ends the
// run before the flow touches the bundle.
Result<void> run(const QorvaUpdateCall& call) {
  FlowInputs inputs;
  for (std::size_t i = 0; i < call.endpoint_count; ++i) inputs.settings.endpoints.emplace_back(call.endpoints[i]);
  inputs.settings.pubkey = call.pubkey;
  inputs.settings.dangerous_insecure_transport_protocol = call.dangerous_insecure_transport_protocol != 0;
  inputs.settings.dangerous_accept_invalid_certs = call.dangerous_accept_invalid_certs != 0;
  inputs.settings.dangerous_accept_invalid_hostnames = call.dangerous_accept_invalid_hostnames != 0;
  inputs.settings.require_signed_version = call.require_signed_version != 0;
  inputs.settings.allow_downgrades = call.allow_downgrades != 0;
  inputs.settings.archive_limit_mib = call.archive_limit_mib;
  inputs.settings.stall_timeout_secs = call.stall_timeout_secs;
  auto version = semver::parse(call.current_version);
  if (!version) return std::unexpected(version.error());
  inputs.current_version = std::move(*version);
  inputs.identifier = call.identifier;
  inputs.bundle = BundleLocation{call.bundle_path, static_cast<dev_t>(call.bundle_device),
                                 static_cast<ino_t>(call.bundle_inode)};

  // This adapter and the authoriser below live in this frame while `inputs` only points to them,
  // which holds because run_update_flow returns before they are destroyed.
  CallbackInstallOps ops(call.ops);
  if (call.ops.self != nullptr) inputs.install.ops = &ops;
  std::optional<CallbackAuthoriser> authoriser;
  // A null `self` means no privileged path: no adapter is made and `run_authorised` is left unset
  // here.
  if (call.authoriser.self != nullptr) {
    authoriser.emplace(call.authoriser);
    inputs.install.run_authorised = [&authoriser, post = main_thread_post(call)](
                                        const std::string& program, const std::vector<std::string>& args) {
      return run_authorised(*authoriser, post, program, args);
    };
  }
  return run_update_flow(inputs);
}

}  // namespace
}  // namespace qorva::update

extern "C" __attribute__((visibility("default"))) int qorva_update_module_run(const QorvaUpdateCall* call) {
  if (call == nullptr || call->abi != QORVA_UPDATE_MODULE_ABI) return QORVA_UPDATE_WRONG_ABI;
  qorva::Result<void> done = qorva::fail("the update failed");
  // bad_alloc is caught ahead of std::exception, its base class, which would otherwise take it and
  // lose the specific message.
  try {
    done = qorva::update::run(*call);
  } catch (const std::bad_alloc&) {  // no exception may leave the module
    done = qorva::fail("not enough memory to update");
  } catch (const std::exception& e) {
    done = qorva::fail(e.what());
  } catch (...) {
    done = qorva::fail("the update failed");
  }
  if (done) return QORVA_UPDATE_DONE;
  // The text lives only until this function returns, so the host has to copy it during the call.
  call->report_error(call->host, done.error().message.data(), done.error().message.size());
  return QORVA_UPDATE_FAILED;
}
