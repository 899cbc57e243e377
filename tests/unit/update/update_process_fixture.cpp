// A stand-in for the update process that misbehaves as its bundle's "mode" file says, once it has
// read the shell's request:
//   crash     dies of SIGSEGV
//   exit      exits with status 3 without a word
//   chatter   sends a message the conversation has no place for, then waits for the shell
//   escape    names a work directory, then asks for a replacement with a file outside it, and
//             reports the answer's detail as its failure
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "src/update/private_dirs.h"
#include "src/update/update_channel.h"

using namespace qorva::update;

int main() {
  constexpr int kChannel = 3;
  auto got = receive_message(kChannel);
  if (!got || !*got) return 1;
  auto request = decode_request(**got);
  if (!request) return 1;
  std::ifstream file(request->bundle.path + "/mode");
  std::string mode;
  std::getline(file, mode);
  if (mode == "crash") {
    const rlimit no_core{0, 0};  // no core file in whatever directory the shell runs in
    ::setrlimit(RLIMIT_CORE, &no_core);
    ::signal(SIGSEGV, SIG_DFL);  // a sanitizer's handler would turn the signal into an exit
    ::raise(SIGSEGV);
  }
  if (mode == "exit") return 3;
  if (mode == "chatter") {
    (void)send_message(kChannel, {"hello"});
    (void)receive_message(kChannel);  // until the shell stops it
    ::pause();
  }
  if (mode == "escape") {
    (void)send_message(kChannel, {kReady, std::string(kStagingPrefix) + "Fixtur"});
    (void)send_message(kChannel, {kAuthorise, request->bundle.path, "/etc/passwd", "/tmp/x.sig", "0.2.0"});
    auto answer = receive_message(kChannel);
    if (!answer || !*answer) return 1;
    auto run = decode_authorised(**answer);
    (void)send_message(kChannel, {kDone, run ? run->detail : run.error().message});
  }
  return 0;
}
