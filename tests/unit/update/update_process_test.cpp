// The update process as the shell runs it: the real program, found in the bundle it was
// started from and started from that file, with the settings, the version, the identifier and
// the bundle crossing the update channel. This test links none of the flow's code; everything
// the flow does here happens in the update process. Stand-ins show what the shell does with a
// process that crashes or breaks the conversation.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>

#include "src/platform/linux/update_task_ops_linux.h"
#include "src/update/update_flow.h"
#include "src/update/update_session.h"
#include "tests/unit/update/feed_server.h"

namespace qorva::update {
namespace {

constexpr const char* kId = "vn.qorvastudio.studio";

std::string marker(const std::string& version) {
  return std::string(R"({"identifier": ")") + kId + R"(", "version": ")" + version +
         R"(", "installer": "app"})" + "\n";
}

// root/apps/Q: a bundle of this program at 0.1.1 holding the update program; a signed 0.2.0 on
// the feed.
struct UpdateProcess : ::testing::Test {
  test::FeedServer server;
  test::TempDir root;
  std::string bundle = root / "apps/Q";
  std::string program = bundle + "/qorva-studio-update";
  test::MinisignKey key{server.dir("")};
  SessionInputs inputs;
  UpdateRequest& request = inputs.request;

  void SetUp() override {
    test::write_file(bundle + "/q", "old", 0755);
    test::write_file(bundle + "/qorva-bundle.json", marker("0.1.1"));
    std::filesystem::copy_file(QORVA_UPDATE_PROGRAM, program);
    ASSERT_EQ(::setenv("TMPDIR", root.path().c_str(), 1), 0);  // the installer's work space
    test::serve_signed_release(server, key, "0.2.0");
    request.settings.pubkey = key.pubkey_base64();
    request.current_version = "0.1.1";
    request.identifier = kId;
    request.shell = ::getpid();
    inputs.post = [](std::function<void()>) {
      ADD_FAILURE() << "nothing is posted without an authoriser";
      return false;
    };
    locate();
  }

  void locate() {
    auto where = locate_bundle(bundle + "/q");
    ASSERT_TRUE(where) << where.error().message;
    request.bundle = *where;
  }

  // Through the bundle's own program file, as the update task starts it.
  Result<void> run() {
    return run_update_process_of_bundle(inputs, platform::linux_os::linux_update_task_ops());
  }

  // A stand-in in the program's place that behaves as `mode` says (update_process_fixture.cpp).
  void misbehave(const std::string& mode) {
    std::filesystem::remove(program);
    std::filesystem::copy_file(QORVA_UPDATE_FIXTURE, program);
    test::write_file(bundle + "/mode", mode + "\n");
  }
};

TEST_F(UpdateProcess, RunsTheFlowWithTheShellsInputs) {
  auto none = run();
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "Updater does not have any endpoints set.");

  // The key reaches the signature check: a key that is not base64 fails there, by its text.
  request.settings.endpoints = {server.url("/m")};
  request.settings.pubkey = "not a key";
  auto refused = run();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Invalid symbol 32, offset 3.");
  EXPECT_EQ(test::read_file(bundle + "/q"), "old");

  request.settings.pubkey = key.pubkey_base64();
  auto done = run();
  ASSERT_TRUE(done) << done.error().message;
  EXPECT_EQ(test::read_file(bundle + "/q"), "new");
  EXPECT_EQ(test::read_file(bundle + "/qorva-bundle.json"), marker("0.2.0"));
  // The process's work directory went with it.
  for (const auto& entry : std::filesystem::directory_iterator(root.path())) {
    EXPECT_EQ(entry.path().filename(), "apps");
  }
}

TEST_F(UpdateProcess, TheIdentifierAndTheVersionReachTheFlow) {
  request.settings.endpoints = {server.url("/m")};
  request.identifier = "vn.other.app";
  auto other = run();
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().message, std::string(kNotABundle) + bundle + " (its marker names " + kId + ")");

  // Running 0.2.0 while the bundle's marker says 0.1.1: updated since, left alone silently.
  request.identifier = kId;
  request.current_version = "0.2.0";
  ASSERT_TRUE(run());
  EXPECT_EQ(test::read_file(bundle + "/q"), "old");
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(UpdateProcess, OnlyTheProgramOfTheBundleFoundAtStart) {
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::string message;  // empty: nothing to start, without a word
  };
  const std::string cannot = "the update program could not be started: ";
  const Case cases[] = {
      {"the bundle moved away", [&] { std::filesystem::rename(bundle, bundle + ".moved"); }, ""},
      {"another directory by the bundle's name",
       [&] {
         std::filesystem::rename(bundle, bundle + ".old");
         std::filesystem::create_directories(bundle);
         std::filesystem::copy_file(QORVA_UPDATE_PROGRAM, program);
       },
       ""},
      {"no program", [&] { std::filesystem::remove(program); },
       cannot + "cannot open " + program + ": No such file or directory"},
      {"a bundle of the package manager, which ships no update program",
       [&] {
         std::filesystem::remove(program);
         test::write_file(bundle + "/qorva-bundle.json", std::string(R"({"identifier": ")") + kId +
                                                             R"(", "version": "0.1.1", "installer": "deb"})");
       },
       ""},
      {"neither a program nor a marker: no bundle at all, as the flow would say",
       [&] {
         std::filesystem::remove(program);
         std::filesystem::remove(bundle + "/qorva-bundle.json");
       },
       std::string(kNotABundle) + bundle + " (cannot open qorva-bundle.json: No such file or directory)"},
      {"a link in its place",
       [&] {
         std::filesystem::rename(program, bundle + "/elsewhere");
         std::filesystem::create_symlink(bundle + "/elsewhere", program);
       },
       cannot + "cannot open " + program + ": Too many levels of symbolic links"},
      {"a directory in its place",
       [&] {
         std::filesystem::remove(program);
         std::filesystem::create_directories(program);
       },
       cannot + program + " is not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(root / "apps");
    SetUp();
    c.arrange();
    auto opened = open_update_program(request.bundle);
    if (c.message.empty()) {
      ASSERT_TRUE(opened) << opened.error().message;
      EXPECT_FALSE(*opened);
      EXPECT_TRUE(run());
    } else {
      ASSERT_FALSE(opened);
      EXPECT_EQ(opened.error().message, c.message);
    }
  }
}

// What the shell makes of a process that does not end its run as agreed: one message each, and
// a process that breaks the conversation is stopped rather than waited for.
TEST_F(UpdateProcess, AProcessThatMisbehavesEndsInOneMessage) {
  struct Case {
    const char* mode;
    std::string message;
  };
  const Case cases[] = {
      {"crash",
       "the update process ended before it finished: it was killed by signal 11 (Segmentation fault)"},
      {"exit", "the update process ended before it finished: it exited with status 3"},
      {"chatter", "the update process sent an unexpected message"},
      // Only files inside the work directory it named go to the swap helper.
      {"escape", "the update process asked for an unexpected replacement"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    misbehave(c.mode);
    const auto started = std::chrono::steady_clock::now();
    auto outcome = run();
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().message, c.message);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    EXPECT_EQ(test::read_file(bundle + "/q"), "old");
  }
}

// A program that ends before it reads the request (one the loader could not start, say): the
// channel is reset under the shell, which still reports how the process ended.
TEST_F(UpdateProcess, AProcessThatEndsBeforeReadingIsReportedByHowItEnded) {
  std::filesystem::remove(program);
  std::filesystem::copy_file("/bin/false", program);
  auto outcome = run();
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message, "the update process ended before it finished: it exited with status 1");
}

}  // namespace
}  // namespace qorva::update
