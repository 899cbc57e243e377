// qorva-studio-update: the bundle's update process. The shell starts it once its event loop
// runs, hands it the request on descriptor 3 and reads its messages there (src/update/
// update_channel.h); it checks the feed, downloads, verifies and installs the release, confined
// to its work directory and the bundle's parent (update_confinement.h). It reads no
// command-line arguments and writes nothing on the standard streams; a person who starts it
// by hand gets nothing done, since descriptor 3 is then not the shell's channel.
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>
#include <csignal>

#include "src/platform/linux/install_ops_linux.h"
#include "src/platform/linux/update_confinement.h"
#include "src/update/update_process.h"

namespace {

constexpr int kChannelFd = 3;
constexpr int kBackgroundNice = 10;

}  // namespace

int main() {
  // Ends with the shell: the shell closing its window ends this process at once, wherever it is.
  // (A shell already gone by now is caught once the request names it.)
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  // Descriptor 4 held the program file while it started; nothing beyond the channel is needed.
  ::close_range(kChannelFd + 1, ~0U, 0);
  // Started from /proc/self/fd/4, the process would otherwise be listed as "4".
  ::prctl(PR_SET_NAME, "qorva-update");
  ::signal(SIGPIPE, SIG_IGN);
  // A background task: it yields the processor to the window and the page.
  ::setpriority(PRIO_PROCESS, 0, kBackgroundNice);
  qorva::update::UpdateProcessPlatform platform;
  platform.ops = &qorva::platform::linux_os::linux_install_ops();
  platform.confine = qorva::platform::linux_os::confine_update_process;
  return qorva::update::run_update_process(kChannelFd, platform);
}
