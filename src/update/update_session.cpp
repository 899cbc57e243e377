#include "src/update/update_session.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <csignal>

#include <cerrno>

#include "src/update/bundle_marker.h"
#include "src/update/fs_at.h"
#include "src/update/install.h"
#include "src/update/private_dirs.h"
#include "src/update/update_flow.h"

namespace qorva::update {
namespace {

constexpr std::size_t kMaxHelperArgs = 8;
constexpr std::size_t kMaxPlainArg = 256;

bool plain_name(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos && name.starts_with(kStagingPrefix);
}

// A path below `dir` that climbs nowhere.
bool inside(const std::string& path, const std::string& dir) {
  if (dir.empty() || !path.starts_with(dir + "/") || path.find('\0') != std::string::npos) return false;
  for (std::size_t at = dir.size(); at != std::string::npos; at = path.find('/', at + 1)) {
    const std::string part = path.substr(at + 1, path.find('/', at + 1) - at - 1);
    if (part.empty() || part == "." || part == "..") return false;
  }
  return true;
}

bool printable(const std::string& text) {
  if (text.empty() || text.size() > kMaxPlainArg) return false;
  for (const char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
  }
  return true;
}

class Session {
 public:
  Session(int channel, const SessionInputs& inputs) : channel_(channel), in_(inputs) {}

  SessionEnd run() {
    SessionEnd end;
    const auto broken = [&end](const std::string& why) {
      end.result = fail(why);
      return end;
    };
    // A channel the process can no longer be reached on means it has ended (or is ending): how
    // it ended is what the shell reports then.
    if (!send_message(channel_, encode_request(in_.request))) return end;
    for (;;) {
      auto message = receive_message(channel_);
      if (!message) return broken(message.error().message);
      if (!*message) return end;  // closed: the process ended
      const Message& m = **message;
      if (!m.empty() && m[0] == kDone && m.size() <= 2) {
        end.said_done = true;
        if (m.size() == 2) end.result = fail(m[1]);
        return end;
      }
      if (!m.empty() && m[0] == kReady && !ready_ && m.size() == 2) {
        ready_ = true;
        if (plain_name(m[1])) end.work_dir = work_dir_ = temp_directory() + "/" + m[1];
        continue;
      }
      if (!m.empty() && m[0] == kAuthorise && ready_ && !asked_) {
        asked_ = true;
        const AuthorisedRun run = authorise(std::vector<std::string>(m.begin() + 1, m.end()));
        if (!send_message(channel_, encode_authorised(run))) return end;
        continue;
      }
      return broken("the update process sent an unexpected message");
    }
  }

 private:
  AuthorisedRun authorise(const std::vector<std::string>& args) {
    AuthorisedRun refused;
    const std::string& bundle = in_.request.bundle.path;
    const std::string& work = work_dir_;
    bool fits = !args.empty() && args.size() <= kMaxHelperArgs && args[0] == bundle;
    for (std::size_t i = 1; fits && i < args.size(); ++i) {
      fits = args[i].starts_with('/') ? inside(args[i], work) : printable(args[i]);
    }
    if (!fits) {
      refused.detail = "the update process asked for an unexpected replacement";
      return refused;
    }
    const std::string helper = bundle + "/" + kSwapHelperName;
    if (auto safe = only_root_may_change_path(helper, true); !safe) {
      refused.detail = "the swap helper is not protected from other users (" + safe.error().message + ")";
      return refused;
    }
    if (in_.authoriser == nullptr) {
      refused.detail = "no way to ask for administrator rights";
      return refused;
    }
    return run_authorised(*in_.authoriser, in_.post, helper, args);
  }

  int channel_;
  const SessionInputs& in_;
  bool ready_ = false;
  bool asked_ = false;
  std::string work_dir_;
};

}  // namespace

Result<std::optional<UniqueFd>> open_update_program(const BundleLocation& bundle) {
  struct stat st{};
  if (::lstat(bundle.path.c_str(), &st) != 0 && errno == ENOENT) return std::optional<UniqueFd>();
  auto dir = open_dir_path(bundle.path);
  if (!dir) return fail("the update program could not be started: " + dir.error().message);
  if (::fstat(dir->get(), &st) != 0 || st.st_dev != bundle.device || st.st_ino != bundle.inode) {
    return std::optional<UniqueFd>();  // another directory by that name now
  }
  const std::string path = bundle.path + "/" + kUpdateProgram;
  UniqueFd file(::openat(dir->get(), kUpdateProgram, O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!file) {
    const int err = errno;
    // A directory that is no bundle at all gets the answer the flow gives it.
    auto marker = read_bundle_marker_at(dir->get());
    if (!marker) return fail(kNotABundle + bundle.path + " (" + marker.error().message + ")");
    // The package manager's bundle ships without the update process: its updates come as
    // packages, and the flow would end there without a word.
    if (marker->installer == "deb") return std::optional<UniqueFd>();
    return fail("the update program could not be started: " + io_message("open", path, err));
  }
  if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return fail("the update program could not be started: " + path + " is not a regular file");
  }
  return std::optional<UniqueFd>(std::move(file));
}

SessionEnd run_update_session(int channel, const SessionInputs& inputs) {
  Session session(channel, inputs);
  return session.run();
}

Result<void> run_update_process_of_bundle(const SessionInputs& inputs, UpdateTaskOps& ops) {
  auto program = open_update_program(inputs.request.bundle);
  if (!program) return std::unexpected(program.error());
  if (!*program) return {};  // the bundle was moved or replaced since the start: nothing to do
  // The opened file itself is started, so the program that runs is the one just checked.
  auto started = ops.start_update_process((*program)->get());
  program->reset();
  if (!started) return std::unexpected(started.error());
  SessionEnd end = run_update_session(started->channel.get(), inputs);
  // A process that broke the conversation is stopped; one that said "done" or closed the
  // channel ends by itself.
  if (!end.said_done && !end.result) ::kill(started->pid, SIGKILL);
  started->channel.reset();
  const std::optional<std::string> how = ops.wait_update_process(started->pid);
  remove_work_dir(end.work_dir);
  if (end.said_done || !end.result) return end.result;
  return fail("the update process ended before it finished: " + how.value_or("it ended without a word"));
}

void remove_work_dir(const std::string& work_dir) {
  if (!work_dir.empty()) ::rmdir(work_dir.c_str());
}

}  // namespace qorva::update
