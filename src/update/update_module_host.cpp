#include "src/update/update_module_host.h"

#include <dlfcn.h>

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "src/update/update_module_abi.h"

namespace qorva::update {
namespace {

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
  ~PostedTask() {
    if (!ran) discard(data);
  }
};

uint8_t post_to_main(void* host, void (*run)(void*), void (*discard)(void*), void* data) {
  auto task = std::make_shared<PostedTask>(run, discard, data);
  static_cast<Host*>(host)->post([task] {
    task->ran = true;
    task->run(task->data);
  });
  return 1;
}

void report_error(void* host, const char* message, size_t size) {
  static_cast<Host*>(host)->error.assign(message, size);
}

// Each path is opened once per process; later calls get the same entry (or the same failure).
// Nothing is ever closed (see the header).
Result<QorvaUpdateRun> load_entry(const std::string& module_path) {
  static std::mutex lock;
  static std::map<std::string, Result<QorvaUpdateRun>> loaded;
  std::lock_guard guard(lock);
  if (auto known = loaded.find(module_path); known != loaded.end()) return known->second;
  Result<QorvaUpdateRun> entry = fail("the update module " + module_path + " has no entry point");
  // An absolute path: dlopen takes the file as named and searches no library path.
  if (void* module = ::dlopen(module_path.c_str(), RTLD_NOW | RTLD_LOCAL); module == nullptr) {
    const char* why = ::dlerror();
    entry = fail(std::string("the update module could not be loaded: ") + (why != nullptr ? why : module_path));
  } else if (void* symbol = ::dlsym(module, kUpdateModuleEntry); symbol != nullptr) {
    entry = reinterpret_cast<QorvaUpdateRun>(symbol);
  }
  loaded.emplace(module_path, entry);
  return entry;
}

}  // namespace

std::string update_module_path(const std::string& executable) {
  return (std::filesystem::path(executable).parent_path() / kUpdateModuleFile).string();
}

Result<void> run_update_module(const std::string& module_path, const UpdaterSettings& settings,
                               const std::string& current_version, const std::string& executable,
                               PostToMain post) {
  if (!std::filesystem::path(module_path).is_absolute()) {
    return fail("the update module path is not absolute: " + module_path);
  }
  auto entry = load_entry(module_path);
  if (!entry) return std::unexpected(entry.error());

  std::vector<const char*> endpoints;
  for (const auto& endpoint : settings.endpoints) endpoints.push_back(endpoint.c_str());
  Host host{std::move(post), {}};
  QorvaUpdateCall call{};
  call.abi = QORVA_UPDATE_MODULE_ABI;
  call.endpoints = endpoints.data();
  call.endpoint_count = endpoints.size();
  call.pubkey = settings.pubkey.c_str();
  call.dangerous_insecure_transport_protocol = settings.dangerous_insecure_transport_protocol;
  call.dangerous_accept_invalid_certs = settings.dangerous_accept_invalid_certs;
  call.dangerous_accept_invalid_hostnames = settings.dangerous_accept_invalid_hostnames;
  call.require_signed_version = settings.require_signed_version;
  call.allow_downgrades = settings.allow_downgrades;
  call.current_version = current_version.c_str();
  call.executable = executable.c_str();
  call.host = &host;
  call.post_to_main = post_to_main;
  call.report_error = report_error;

  switch ((*entry)(&call)) {
    case QORVA_UPDATE_DONE: return {};
    case QORVA_UPDATE_FAILED: return fail(host.error);
    case QORVA_UPDATE_WRONG_ABI: return fail("the update module " + module_path + " does not match this shell");
    default: return fail("the update module " + module_path + " gave an unknown answer");
  }
}

}  // namespace qorva::update
