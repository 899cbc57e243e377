#include "src/update/update_process.h"

#include <fcntl.h>
#include <unistd.h>

#include <exception>
#include <new>
#include <optional>

#include "src/update/fs_at.h"
#include "src/update/private_dirs.h"
#include "src/update/update_channel.h"
#include "src/update/update_flow.h"

namespace qorva::update {
namespace {

// The privileged replacement, asked of the shell: the arguments go over the channel, the
// answer comes back. A shell that does not answer ends the run as "no way to ask".
AuthorisedRun ask_shell(int channel, const std::vector<std::string>& args) {
  AuthorisedRun none;
  Message message = {kAuthorise};
  message.insert(message.end(), args.begin(), args.end());
  if (auto sent = send_message(channel, message); !sent) {
    none.detail = sent.error().message;
    return none;
  }
  auto answer = receive_message(channel);
  if (!answer || !*answer) {
    none.detail = answer ? "the shell closed the update channel" : answer.error().message;
    return none;
  }
  auto run = decode_authorised(**answer);
  if (!run) {
    none.detail = run.error().message;
    return none;
  }
  return *run;
}

Result<void> run_flow(int channel, const UpdateRequest& request, const UpdateProcessPlatform& platform,
                      const std::optional<PrivateDir>& work) {
  if (platform.confine) {
    if (auto confined =
            platform.confine(work ? work->path : std::string(), split_path(request.bundle.path).parent);
        !confined) {
      return fail("the update process could not confine itself: " + confined.error().message);
    }
  }
  auto version = semver::parse(request.current_version);
  if (!version) return std::unexpected(version.error());
  FlowInputs inputs;
  inputs.settings = request.settings;
  inputs.current_version = std::move(*version);
  inputs.identifier = request.identifier;
  inputs.bundle = request.bundle;
  inputs.install.ops = platform.ops;
  if (work) inputs.install.temp_dir = work->path;
  // The shell runs its own bundle's swap helper whatever is named here; it is named for the
  // installer's own checks.
  inputs.install.run_authorised = [channel](const std::string&, const std::vector<std::string>& args) {
    return ask_shell(channel, args);
  };
  return run_update_flow(inputs);
}

}  // namespace

int run_update_process(int channel, const UpdateProcessPlatform& platform) {
  auto received = receive_message(channel);
  if (!received || !*received) return 1;  // the shell is gone
  auto request = decode_request(**received);
  if (!request) {
    (void)send_message(channel, {kDone, request.error().message});
    return 0;
  }
  // A shell that ended before this process could ask to end with it would leave it running on.
  if (::getppid() != request->shell) return 1;

  const std::string tmp = temp_directory();
  UniqueFd tmp_fd(::open(tmp.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  std::optional<PrivateDir> work;
  if (tmp_fd) {
    // Confined, the process may no longer write here: the leftovers of killed runs go first.
    remove_leftover_dirs(tmp_fd.get(), ::geteuid());
    if (auto made = make_private_dir(tmp_fd.get(), tmp, kStagingPrefix)) work = std::move(*made);
  }
  if (!send_message(channel, {kReady, work ? work->name : std::string()})) return 1;

  Result<void> done = fail("the update failed");
  try {
    done = run_flow(channel, *request, platform, work);
  } catch (const std::bad_alloc&) {
    done = fail("not enough memory to update");
  } catch (const std::exception& e) {
    done = fail(e.what());
  }
  Message end = {kDone};
  if (!done) end.push_back(done.error().message);
  return send_message(channel, end) ? 0 : 1;
}

}  // namespace qorva::update
