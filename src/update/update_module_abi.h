#pragma once
// The C interface between the shell and its update module.
//
// The download, verification and installation machinery (and the HTTP, TLS, archive and
// signature libraries under it) lives in a module of the bundle, "qorva-studio-update.so" beside
// the executable, which the update task's worker loads when the task starts, so the executable
// maps none of those libraries while it starts. Only plain C types cross this line and the two
// sides share no C++ object; the module checks the ABI number before it reads anything else.
//
// Thread rules: the entry runs on the update task's worker thread and blocks it for the whole
// flow. `post_to_main` may be called from it while it runs; every other callback is called on
// that same worker thread before the entry returns.

#include <stddef.h>
#include <stdint.h>

extern "C" {

// Raised whenever the layout of QorvaUpdateCall or the meaning of a field changes.
#define QORVA_UPDATE_MODULE_ABI 1u

struct QorvaUpdateCall {
  uint32_t abi;  // QORVA_UPDATE_MODULE_ABI of the shell; stays the first member in every ABI

  // The validated updater settings, as UpdaterSettings holds them.
  const char* const* endpoints;
  size_t endpoint_count;
  const char* pubkey;
  uint8_t dangerous_insecure_transport_protocol;
  uint8_t dangerous_accept_invalid_certs;
  uint8_t dangerous_accept_invalid_hostnames;
  uint8_t require_signed_version;
  uint8_t allow_downgrades;

  const char* current_version;  // the running version, as the settings source writes it
  const char* executable;       // the running executable's resolved path

  void* host;  // handed back to every callback below
  // Posts run(data) to the main thread. Exactly one of run(data) and discard(data) is called
  // later, discard when the task will never run (the event loop has ended). Returns false, and
  // calls neither, when nothing could be posted.
  uint8_t (*post_to_main)(void* host, void (*run)(void* data), void (*discard)(void* data), void* data);
  // The flow's error message; called at most once.
  void (*report_error)(void* host, const char* message, size_t size);
};

// Returns QORVA_UPDATE_DONE (an update was installed, or none is offered), QORVA_UPDATE_FAILED
// after report_error, or QORVA_UPDATE_WRONG_ABI without touching anything but `abi`.
#define QORVA_UPDATE_DONE 0
#define QORVA_UPDATE_FAILED 1
#define QORVA_UPDATE_WRONG_ABI 2
typedef int (*QorvaUpdateRun)(const struct QorvaUpdateCall* call);

}  // extern "C"

namespace qorva::update {

inline constexpr const char* kUpdateModuleFile = "qorva-studio-update.so";
inline constexpr const char* kUpdateModuleEntry = "qorva_update_module_run";

}  // namespace qorva::update
