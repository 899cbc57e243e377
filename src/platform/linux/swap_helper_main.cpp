// qorva-studio-swap BUNDLE ARCHIVE SIGNATURE VERSION
//
// The bundle's swap helper. pkexec runs it as root for an installer that may not replace the
// bundle itself; it verifies, unpacks and installs the release on its own (src/update/
// root_install.h) and prints "swapped" or "failed" (with the reason) on standard output. The
// settings it trusts, the release-signing key first, are compiled into it from the settings
// source of the shell it ships with.
#include <pwd.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "src/platform/linux/install_ops_linux.h"
#include "src/update/root_install.h"
#include "swap_helper_config.h"

namespace {

// The user pkexec says asked (PKEXEC_UID); without pkexec, the real user of the process.
uid_t asking_user() {
  const char* text = ::getenv("PKEXEC_UID");
  if (text == nullptr) return ::getuid();
  unsigned long value = 0;
  const auto [end, ec] = std::from_chars(text, text + std::strlen(text), value);
  if (ec != std::errc() || *end != '\0' || value > UINT_MAX) return static_cast<uid_t>(-1);
  return static_cast<uid_t>(value);
}

// A user without an account entry gets the overflow group, which owns nothing.
constexpr gid_t kNoGroup = 65534;

// The primary group of `uid`, from the account database.
gid_t group_of(uid_t uid) {
  if (uid == ::getuid()) return ::getgid();
  struct passwd entry{};
  struct passwd* found = nullptr;
  char buffer[4096];
  if (::getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) != 0 || found == nullptr) return kNoGroup;
  return found->pw_gid;
}

// The resource limits, scheduling, umask and signal dispositions come from the caller through
// pkexec, who could make a write past some size kill the helper halfway (SIGXFSZ), starve it of
// descriptors, memory or processor time, or stop it from their terminal. The helper sets its
// own: no file-size, processor-time or memory bound of the caller's (it bounds what it reads
// and unpacks itself), enough descriptors for one per level of the deepest tree it removes, no
// core file of a root process holding the release, the default scheduling, umask 022, and
// signals that would end or stop it halfway ignored, so a failed write is an error like any
// other and the clean-up always runs. Without the rights to raise a hard limit (root without
// CAP_SYS_RESOURCE, in a container say) the soft limit goes as high as the hard one allows.
void take_own_limits() {
  constexpr rlim_t kStack = rlim_t{8} << 20;
  const struct {
    int resource;
    struct rlimit value;
  } limits[] = {
      {RLIMIT_FSIZE, {RLIM_INFINITY, RLIM_INFINITY}},
      {RLIMIT_CPU, {RLIM_INFINITY, RLIM_INFINITY}},
      {RLIMIT_RTTIME, {RLIM_INFINITY, RLIM_INFINITY}},
      {RLIMIT_AS, {RLIM_INFINITY, RLIM_INFINITY}},
      {RLIMIT_DATA, {RLIM_INFINITY, RLIM_INFINITY}},
      {RLIMIT_STACK, {kStack, RLIM_INFINITY}},
      {RLIMIT_NOFILE, {8192, 8192}},
      {RLIMIT_CORE, {0, 0}},
  };
  for (const auto& [resource, value] : limits) {
    if (::setrlimit(resource, &value) == 0) continue;
    struct rlimit now{};
    if (::getrlimit(resource, &now) != 0) continue;
    now.rlim_cur =
        now.rlim_max != RLIM_INFINITY && now.rlim_max < value.rlim_cur ? now.rlim_max : value.rlim_cur;
    (void)::setrlimit(resource, &now);
  }
  const struct sched_param normal{};
  (void)::sched_setscheduler(0, SCHED_OTHER, &normal);
  ::umask(022);
  for (const int signal : {SIGXFSZ, SIGXCPU, SIGPIPE, SIGHUP, SIGINT, SIGQUIT, SIGTSTP, SIGTTIN, SIGTTOU}) {
    ::signal(signal, SIG_IGN);
  }
}

// The running helper's own directory and file name, without links.
bool locate_self(std::string& dir, std::string& name) {
  char resolved[PATH_MAX];
  if (::realpath("/proc/self/exe", resolved) == nullptr) return false;
  const std::string self = resolved;
  const auto slash = self.find_last_of('/');
  if (slash == std::string::npos || slash == 0) return false;
  dir = self.substr(0, slash);
  name = self.substr(slash + 1);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace qorva::update;
  take_own_limits();
  HelperReport report;
  RootInstallRequest request;
  if (argc != 5) {
    report.reason = "the swap helper takes a bundle, an archive, a signature and a version";
  } else if (!locate_self(request.helper_dir, request.helper_name)) {
    report.reason = "the swap helper cannot find itself";
  } else {
    request.bundle = argv[1];
    request.archive_path = argv[2];
    request.signature_path = argv[3];
    request.version = argv[4];
    request.asked_by = asking_user();
    request.asked_by_group = group_of(request.asked_by);
    RootInstallConfig config;
    config.identifier = qorva::swap_helper::kIdentifier;
    config.pubkey = qorva::swap_helper::kPubkey;
    config.require_signed_version = qorva::swap_helper::kRequireSignedVersion;
    config.allow_downgrades = qorva::swap_helper::kAllowDowngrades;
    config.limits.archive_bytes = std::uint64_t{qorva::swap_helper::kArchiveLimitMiB} << 20;
    report = run_root_install(request, config, qorva::platform::linux_os::linux_install_ops());
  }
  const std::string text = render_helper_report(report);
  ::fwrite(text.data(), 1, text.size(), stdout);
  ::fflush(stdout);
  return report.swapped ? 0 : 1;
}
