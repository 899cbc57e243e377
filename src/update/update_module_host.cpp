#include "src/update/update_module_host.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <vector>

#include "src/update/bundle_marker.h"
#include "src/update/fs_at.h"
#include "src/update/update_flow.h"
#include "src/update/update_module_abi.h"

namespace qorva::update {
namespace {

// What `call.host` points to, on run_update_module's stack. Posted tasks hold no pointer to it, so
// they may outlive it.
struct Host {
  PostToMain post;
  std::string error;
};

// One task of the module: runs once on the main thread, or is discarded if it never can.
struct PostedTask {
  void (*run)(void*);
  void (*discard)(void*);
  void* data;
  bool ran = false;
  // Runs when the last copy of the posted closure goes. If the loop dropped the task unrun, this
  // is where the module gets its data back to free.
  ~PostedTask() {
    if (!ran) discard(data);
  }
};

uint8_t post_to_main(void* host, void (*run)(void*), void (*discard)(void*), void* data) {
  // std::function needs a copyable closure, yet run or discard must happen once; copies of the
  // closure therefore share one PostedTask.
  auto task = std::make_shared<PostedTask>(run, discard, data);
  static_cast<Host*>(host)->post([task] {
    // Set before the call, because `run` takes over `data` and the destructor must not discard it
    // afterwards.
    task->ran = true;
    task->run(task->data);
  });
  // The shell's poster returns nothing, so the task always counts as accepted; one that is dropped
  // is answered through discard instead.
  return 1;
}

void report_error(void* host, const char* message, size_t size) {
  static_cast<Host*>(host)->error.assign(message, size);
}

// The platform's operations behind the C tables.
int ops_exchange(void* self, int from_dir, const char* from, int to_dir, const char* to) {
  return static_cast<InstallOps*>(self)->exchange(from_dir, from, to_dir, to);
}
int ops_rename(void* self, int from_dir, const char* from, int to_dir, const char* to) {
  return static_cast<InstallOps*>(self)->rename(from_dir, from, to_dir, to);
}
int ops_sync_filesystem(void* self, int dir) { return static_cast<InstallOps*>(self)->sync_filesystem(dir); }
int ops_sync_directory(void* self, int dir) { return static_cast<InstallOps*>(self)->sync_directory(dir); }
void ops_touch(void* self, int dir, const char* name) { static_cast<InstallOps*>(self)->touch(dir, name); }

uint8_t authoriser_start(void* self, const char* program, const char* const* args, size_t arg_count,
                         int32_t* pid, int* output_fd, QorvaUpdateText text, void* context) {
  std::vector<std::string> list(args, args + arg_count);
  auto started = static_cast<Authoriser*>(self)->start(program, list);
  if (!started) {
    // The message goes out as text 0 while `started` still holds it; `pid` and `output_fd` stay
    // unwritten on failure.
    text(context, 0, started.error().message.data(), started.error().message.size());
    return 0;
  }
  *pid = static_cast<int32_t>(started->pid);
  *output_fd = started->output;
  return 1;
}

void authoriser_wait(void* self, int32_t pid, int output_fd, int32_t* outcome, int32_t* status,
                     QorvaUpdateText text, void* context) {
  const AuthorisedRun run = static_cast<Authoriser*>(self)->wait({static_cast<pid_t>(pid), output_fd});
  *outcome = static_cast<int32_t>(run.outcome);
  *status = run.status;
  // Both texts belong to `run`, which ends with this function, so the receiver must copy them
  // before returning.
  text(context, 0, run.output.data(), run.output.size());
  text(context, 1, run.detail.data(), run.detail.size());
}

}  // namespace

Result<std::optional<UniqueFd>> open_bundle_module(const BundleLocation& bundle) {
  struct stat st{};
  if (::lstat(bundle.path.c_str(), &st) != 0 && errno == ENOENT) return std::optional<UniqueFd>();
  auto dir = open_dir_path(bundle.path);
  if (!dir) return fail("the update module could not be loaded: " + dir.error().message);
  if (::fstat(dir->get(), &st) != 0 || st.st_dev != bundle.device || st.st_ino != bundle.inode) {
    return std::optional<UniqueFd>();  // another directory by that name now
  }
  const std::string path = bundle.path + "/" + kUpdateModuleDir + "/" + kUpdateModuleFile;
  // Neither the directory nor the file may be a link.
  const int lib = open_dir_at(dir->get(), kUpdateModuleDir);
  UniqueFd lib_dir(lib >= 0 ? lib : -1);
  UniqueFd file(lib >= 0 ? ::openat(lib, kUpdateModuleFile, O_RDONLY | O_CLOEXEC | O_NOFOLLOW) : -1);
  if (!file) {
    const int err = lib >= 0 ? errno : -lib;
    // A directory that is no bundle at all gets the answer the flow gives it.
    auto marker = read_bundle_marker_at(dir->get());
    if (!marker) return fail(kNotABundle + bundle.path + " (" + marker.error().message + ")");
    // The package manager's bundle ships without the update machinery: its updates come as
    // packages, and the flow would end there without a word.
    if (marker->installer == "deb") return std::optional<UniqueFd>();
    const std::string failed = lib >= 0 ? path : bundle.path + "/" + kUpdateModuleDir;
    return fail("the update module could not be loaded: " + io_message("open", failed, err));
  }
  if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return fail("the update module could not be loaded: " + path + " is not a regular file");
  }
  return std::optional<UniqueFd>(std::move(file));
}

Result<void> run_update_module(const std::string& module_path, const ModuleInputs& inputs) {
  if (!std::filesystem::path(module_path).is_absolute()) {
    return fail("the update module path is not absolute: " + module_path);
  }
  // An absolute path: dlopen takes the file as named and searches no library path. Loading the
  // same file again finds the object already loaded; nothing is ever closed (see the header).
  void* module = ::dlopen(module_path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    const char* why = ::dlerror();
    return fail(std::string("the update module could not be loaded: ") +
                (why != nullptr ? why : module_path));
  }
  auto entry = reinterpret_cast<QorvaUpdateRun>(::dlsym(module, kUpdateModuleEntry));
  if (entry == nullptr) return fail("the update module " + module_path + " has no entry point");

  std::vector<const char*> endpoints;
  endpoints.reserve(inputs.settings.endpoints.size());
  for (const auto& endpoint : inputs.settings.endpoints) endpoints.push_back(endpoint.c_str());
  Host host{inputs.post, {}};
  QorvaUpdateCall call{};
  call.abi = QORVA_UPDATE_MODULE_ABI;
  call.endpoints = endpoints.data();
  call.endpoint_count = endpoints.size();
  call.pubkey = inputs.settings.pubkey.c_str();
  call.dangerous_insecure_transport_protocol = inputs.settings.dangerous_insecure_transport_protocol;
  call.dangerous_accept_invalid_certs = inputs.settings.dangerous_accept_invalid_certs;
  call.dangerous_accept_invalid_hostnames = inputs.settings.dangerous_accept_invalid_hostnames;
  call.require_signed_version = inputs.settings.require_signed_version;
  call.allow_downgrades = inputs.settings.allow_downgrades;
  call.archive_limit_mib = inputs.settings.archive_limit_mib;
  call.stall_timeout_secs = inputs.settings.stall_timeout_secs;
  call.current_version = inputs.current_version.c_str();
  call.identifier = inputs.identifier.c_str();
  call.bundle_path = inputs.bundle.path.c_str();
  call.bundle_device = static_cast<uint64_t>(inputs.bundle.device);
  call.bundle_inode = static_cast<uint64_t>(inputs.bundle.inode);
  if (inputs.ops != nullptr) {
    call.ops = {inputs.ops, ops_exchange, ops_rename, ops_sync_filesystem, ops_sync_directory, ops_touch};
  }
  if (inputs.authoriser != nullptr) call.authoriser = {inputs.authoriser, authoriser_start, authoriser_wait};
  call.host = &host;
  call.post_to_main = post_to_main;
  call.report_error = report_error;

  switch (entry(&call)) {
    case QORVA_UPDATE_DONE: return {};
    case QORVA_UPDATE_FAILED: return fail(host.error);
    case QORVA_UPDATE_WRONG_ABI:
      return fail("the update module " + module_path + " does not match this shell");
    default: return fail("the update module " + module_path + " gave an unknown answer");
  }
}

}  // namespace qorva::update
