/*
 * Checks how links are handed to the desktop opener by placing a script named xdg-open at the
 * front of PATH and reading back what it was started with. The script saves its ignored-signal
 * mask first and its arguments second, and the tests poll for the argument file because the opener
 * runs detached. The remaining tests call spawn_detached directly, for its error texts and for
 * children left as zombies.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "src/platform/linux/url_opener.h"

namespace qorva::platform {
namespace {

namespace fs = std::filesystem;

// A recording stand-in program placed first on PATH: it writes its argument count and each
// argument on a line of its own.
class OpenerOnPath : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qorva-opener-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    record = dir / "record.txt";
    const fs::path script = dir / "xdg-open";
    // The arguments go to a .tmp name and are renamed as the last step, so once record.txt exists,
    // both it and sigign.txt are complete.
    std::ofstream(script) << "#!/bin/sh\ngrep SigIgn /proc/$$/status > '" << (dir / "sigign.txt").string()
                          << "'\nprintf '%s\\n' \"$#\" \"$@\" > '" << record.string() << ".tmp' && mv '"
                          << record.string() << ".tmp' '" << record.string() << "'\n";
    fs::permissions(script, fs::perms::owner_all);
    old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", (dir.string() + ":" + old_path).c_str(), 1);
  }
  void TearDown() override {
    setenv("PATH", old_path.c_str(), 1);
    fs::remove_all(dir);
  }
  std::string wait_for_record() {
    // Gives up after 500 waits of 10 ms, about 5 seconds. The file then fails to open and the
    // result is an empty string.
    for (int i = 0; i < 500 && !fs::exists(record); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::ifstream in(record);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  fs::path dir, record;
  std::string old_path;
};

TEST_F(OpenerOnPath, PassesTheWholeAddressAsOneArgument) {
  // Through a shell, the space, the semicolon, $(...) and the quotes would split or change this
  // address.
  const std::string url = "https://qorvastudio.vn/app-login.html?a b;$(touch x)&c='d'";
  ASSERT_TRUE(XdgUrlOpener().open(url));
  EXPECT_EQ(wait_for_record(), "1\n" + url + "\n");
  EXPECT_FALSE(fs::exists(dir / "x"));
}

TEST_F(OpenerOnPath, OpenerDoesNotInheritTheIgnoredSigpipe) {
  // The shell ignores SIGPIPE for itself from the first step of start-up.
  struct sigaction previous{};
  struct sigaction ignore{};
  ignore.sa_handler = SIG_IGN;
  // An ignored signal stays ignored across exec, so without a reset in the child the opener would
  // start with SIGPIPE ignored too.
  sigaction(SIGPIPE, &ignore, &previous);
  ASSERT_TRUE(XdgUrlOpener().open("https://qorvastudio.vn/app-login.html?"));
  sigaction(SIGPIPE, &previous, nullptr);
  // Needed for its timing alone: sigign.txt is written before the record appears.
  wait_for_record();
  std::ifstream in(dir / "sigign.txt");
  std::string label, mask;
  in >> label >> mask;
  ASSERT_EQ(label, "SigIgn:");
  const unsigned long long ignored = std::stoull(mask, nullptr, 16);
  // Bit n-1 of the mask stands for signal n; SIGPIPE is 13 on Linux, so the bit tested is 0x1000.
  EXPECT_EQ(ignored & (1ULL << (SIGPIPE - 1)), 0u) << mask;
}

TEST(UrlOpener, StartFailuresCarryTheSystemText) {
  auto missing = spawn_detached("qorva-no-such-program-on-path", "x");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "No such file or directory (os error 2)");
  auto nul = spawn_detached("true", std::string("https://a\0b", 11));
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.error().message, "nul byte found in provided data");
}

TEST(UrlOpener, FinishedOpenersAreReaped) {
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(spawn_detached("true", "x"));
  // Each child is collected by its own waiting thread; none stays a zombie for long.
  bool zombie = true;
  for (int round = 0; round < 200 && zombie; ++round) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    zombie = false;
    for (const auto& entry : fs::directory_iterator("/proc")) {
      std::ifstream stat(entry.path() / "stat");
      std::string pid, comm, state, ppid;
      // Entries without a readable stat file are skipped, as are processes that vanish during the
      // scan. Splitting on blanks suits "(true)", which has none.
      if (!(stat >> pid >> comm >> state >> ppid)) continue;
      if (ppid == std::to_string(getpid()) && state == "Z") zombie = true;
    }
  }
  EXPECT_FALSE(zombie);
}

}  // namespace
}  // namespace qorva::platform
