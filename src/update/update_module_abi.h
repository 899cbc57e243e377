#pragma once
// The C interface between the shell and its update module.
//
// The download, verification and installation machinery (and the HTTP, TLS, archive and
// signature libraries under it) lives in a module of the bundle, "lib/qorva-studio-update.so"
// there, which the update task's worker loads when the task begins, so the executable
// maps none of those libraries while it starts. Only plain C types cross this line and the two
// sides share no C++ object: the platform's operations the flow needs (file-system steps,
// administrator rights, the main thread) are tables of callbacks into the shell. The module
// checks the ABI number before it reads anything else.
//
// Thread rules: the entry runs on the update task's worker thread and blocks it for the whole
// flow. `post_to_main` may be called from it while it runs; the authoriser's `start` is called
// on the main thread from a task posted that way; every other callback is called on the worker.

#include <stddef.h>
#include <stdint.h>

extern "C" {

// Raised whenever the layout of a structure below or the meaning of a field changes.
#define QORVA_UPDATE_MODULE_ABI 2u

// The file-system operations of the installer (InstallOps): 0 or an errno value.
struct QorvaUpdateInstallOps {
  void* self;
  int (*exchange)(void* self, int from_dir, const char* from, int to_dir, const char* to);
  int (*rename)(void* self, int from_dir, const char* from, int to_dir, const char* to);
  int (*sync_filesystem)(void* self, int dir);
  int (*sync_directory)(void* self, int dir);
  void (*touch)(void* self, int dir, const char* name);
};

// Receives a text the callee owns; `which` tells texts of one call apart.
typedef void (*QorvaUpdateText)(void* context, int which, const char* data, size_t size);

// Administrator rights (Authoriser). `self` null: there is no privileged path.
struct QorvaUpdateAuthoriser {
  void* self;
  // 1 with `pid` and `output_fd` set, or 0 after text(context, 0, message).
  uint8_t (*start)(void* self, const char* program, const char* const* args, size_t arg_count,
                   int32_t* pid, int* output_fd, QorvaUpdateText text, void* context);
  // `outcome` is the Authorisation value; the output comes as text 0 and the detail as text 1.
  void (*wait)(void* self, int32_t pid, int output_fd, int32_t* outcome, int32_t* status,
               QorvaUpdateText text, void* context);
};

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
  uint32_t archive_limit_mib;
  uint32_t stall_timeout_secs;

  const char* current_version;  // the running version, as the settings source writes it
  const char* identifier;       // this program's, as bundle markers name it

  // The bundle as found when the process started.
  const char* bundle_path;
  uint64_t bundle_device;
  uint64_t bundle_inode;

  struct QorvaUpdateInstallOps ops;
  struct QorvaUpdateAuthoriser authoriser;

  void* host;  // handed back to the two callbacks below
  // Posts run(data) to the main thread. Exactly one of run(data) and discard(data) is called
  // later, discard when the task will never run (the event loop has ended). Returns 0, and
  // calls neither, when nothing could be posted.
  uint8_t (*post_to_main)(void* host, void (*run)(void* data), void (*discard)(void* data), void* data);
  // The flow's error message; called at most once.
  void (*report_error)(void* host, const char* message, size_t size);
};

// Returns QORVA_UPDATE_DONE (an update was installed, or none is due), QORVA_UPDATE_FAILED
// after report_error, or QORVA_UPDATE_WRONG_ABI without touching anything but `abi`.
#define QORVA_UPDATE_DONE 0
#define QORVA_UPDATE_FAILED 1
#define QORVA_UPDATE_WRONG_ABI 2
typedef int (*QorvaUpdateRun)(const struct QorvaUpdateCall* call);

}  // extern "C"

namespace qorva::update {

// The module's place in the bundle: a directory of its own, since a shared object directly in a
// directory of /usr/lib makes the package tools add ldconfig calls that a private module has no
// use for.
inline constexpr const char* kUpdateModuleDir = "lib";
inline constexpr const char* kUpdateModuleFile = "qorva-studio-update.so";
inline constexpr const char* kUpdateModuleEntry = "qorva_update_module_run";

}  // namespace qorva::update
