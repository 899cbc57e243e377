// Watches a real installation with strace: the staged tree reaches the disk (syncfs) before the
// exchange makes it the bundle, the bundle's parent directory is flushed after it, and the
// process umask is never called upon.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "tests/unit/update/archive_builder.h"
#include "tests/unit/update/temp_tree.h"

namespace qorva::update {
namespace {

TEST(Durability, SyncfsBeforeTheExchangeAndTheParentAfterAndNoUmask) {
  if (std::system("strace -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "strace is not installed";
  test::TempDir root;
  const std::string bundle = root / "apps/Q.app";
  test::write_file(bundle + "/f", "old");
  const auto bytes = test::ArchiveBuilder().file("N/f", "new").file("N/g", "g").dir("N/d").file("N/d/h", "h").gzip_tar();
  test::write_file(root / "r.tar.gz", std::string(bytes.begin(), bytes.end()));
  ::mkdir((root / "tmp").c_str(), 0700);
  const std::string log = root / "trace";
  // LeakSanitizer cannot run under ptrace; a sanitizer build of the driver skips only that part.
  const std::string command = "ASAN_OPTIONS=detect_leaks=0 strace -f -qq -o '" + log +
                              "' -e trace=syncfs,fsync,renameat2,rename,openat,umask '" QORVA_INSTALL_DRIVER "' '" +
                              bundle + "' '" + (root / "r.tar.gz") + "' '" + (root / "tmp") + "'";
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command;
  EXPECT_EQ(test::read_file(bundle + "/f"), "new");

  // Order of the interesting calls, as strace wrote them.
  std::ifstream in(log);
  std::vector<std::string> order;
  int umasks = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.find("umask(") != std::string::npos) ++umasks;
    if (line.find("syncfs(") != std::string::npos && line.find("= 0") != std::string::npos) order.push_back("syncfs");
    if (line.find("RENAME_EXCHANGE") != std::string::npos && line.find("\"Q.app\"") != std::string::npos) {
      order.push_back("exchange");
    }
    if (line.find("fsync(") != std::string::npos && line.find("= 0") != std::string::npos) order.push_back("fsync");
  }
  const std::vector<std::string> expected = {"syncfs", "exchange", "fsync"};
  EXPECT_EQ(order, expected) << test::read_file(log);
  EXPECT_EQ(umasks, 0) << "the umask is process-wide: the installer never changes it";
}

}  // namespace
}  // namespace qorva::update
