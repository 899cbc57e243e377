#pragma once
// The update process's confinement on Linux, with Landlock: from the call on, the process may
// write (create, change, rename, remove) only below its private work directory and the
// bundle's parent directory, where the new bundle is staged and swapped in; it may read only
// the system's programs and libraries (/usr and the /lib, /bin links into it), /etc (CA
// certificates, resolver and name-service settings), a few devices, and the certificates that
// SSL_CERT_FILE and SSL_CERT_DIR name; it may execute nothing, bind no TCP port, and, where
// the kernel scopes them, connect to no abstract UNIX socket (a display server's, a session
// bus's) and signal no process outside itself. Outbound connections stay open: the feed may
// name any host and port.
//
// Landlock's first version cannot allow the rename between two directories the swap needs, so
// a kernel without Landlock or with only that version runs the process unconfined, as the
// caller expects, without a word. On macOS the same part is an XPC service of the bundle with
// its own App Sandbox entitlements (network client, files below the two directories).
//
// Thread rules: call before the process has more than one thread; it applies to the calling
// thread and to every thread and process created after.

#include <string>
#include <vector>

#include "lib/base/result.h"

namespace qorva::platform::linux_os {

// The Landlock ABI version the kernel offers; 0 when it offers none.
int landlock_abi();

// Confines the process as described above. `work_dir` may be empty (no work directory could
// be made). Succeeds without confining on a kernel without a usable Landlock.
Result<void> confine_update_process(const std::string& work_dir, const std::string& bundle_parent);

}  // namespace qorva::platform::linux_os
