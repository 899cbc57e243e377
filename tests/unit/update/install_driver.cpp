// install-driver BUNDLE ARCHIVE TMPDIR: one real installation with the real platform operations,
// for tests that watch its system calls from outside (strace).
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "src/platform/linux/install_ops_linux.h"
#include "src/update/install.h"

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  std::ifstream in(argv[2], std::ios::binary);
  const std::vector<std::uint8_t> archive((std::istreambuf_iterator<char>(in)), {});
  qorva::update::InstallEnv env;
  env.ops = &qorva::platform::linux_os::linux_install_ops();
  env.temp_dir = argv[3];
  qorva::update::InstallRequest request;
  request.bundle = argv[1];
  request.archive = archive;
  request.version = "0.2.0";
  request.signed_version = "0.2.0";
  request.identifier = "vn.qorvastudio.studio";
  auto done = qorva::update::install_bundle(request, env);
  if (!done) std::fprintf(stderr, "%s\n", done.error().message.c_str());
  return done ? 0 : 1;
}
