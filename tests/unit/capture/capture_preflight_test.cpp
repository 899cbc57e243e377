// The capture preflight through a scripted authority: the lines, their order, and which devices
// get a permission request.

#include "src/capture/capture_preflight.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

#include "src/diagnostics/bench_log.h"

namespace qorva::capture {
namespace {

using diagnostics::BenchLog;

// Answers with fixed statuses and records requests; completions are kept so a test can answer
// them later, from another thread, as the platform would.
class ScriptedAuthority final : public CaptureAuthority, public CaptureRequester {
 public:
  explicit ScriptedAuthority(std::map<MediaKind, int> statuses) : statuses_(std::move(statuses)) {}
  int authorization_status(MediaKind kind) override {
    asked.push_back(kind);
    return statuses_.at(kind);
  }
  void request_access(MediaKind kind, std::function<void(bool)> completion) override {
    requested.push_back(kind);
    completions.emplace_back(kind, std::move(completion));
  }
  std::vector<MediaKind> asked;
  std::vector<MediaKind> requested;
  std::vector<std::pair<MediaKind, std::function<void(bool)>>> completions;

 private:
  std::map<MediaKind, int> statuses_;
};

class Preflight : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::pipe(pipe_), 0);
    previous_ = BenchLog::redirect_for_testing({pipe_[1], 2});
  }
  void TearDown() override {
    BenchLog::redirect_for_testing(previous_);
    if (pipe_[1] >= 0) ::close(pipe_[1]);
    ::close(pipe_[0]);
  }
  std::string output() {
    BenchLog::redirect_for_testing(previous_);
    ::close(pipe_[1]);
    pipe_[1] = -1;
    std::string data;
    char buf[1024];
    ssize_t n;
    while ((n = ::read(pipe_[0], buf, sizeof buf)) > 0) data.append(buf, static_cast<std::size_t>(n));
    return data;
  }
  static std::string status(const char* device, int value) {
    return BenchLog::render_preflight_status(device, value);
  }
  int pipe_[2] = {-1, -1};
  BenchLog::Fds previous_;
};

TEST_F(Preflight, FirstRunAsksForBothAndAnswersArriveLaterOnAnotherThread) {
  ScriptedAuthority authority({{MediaKind::Microphone, 0}, {MediaKind::Camera, 0}});
  run_capture_preflight(authority, &authority);
  EXPECT_EQ(authority.asked, (std::vector{MediaKind::Microphone, MediaKind::Camera}));
  EXPECT_EQ(authority.requested, (std::vector{MediaKind::Microphone, MediaKind::Camera}));
  // The preflight has returned without any answer; answer camera first, then microphone.
  std::thread platform([&] {
    authority.completions[1].second(false);
    authority.completions[0].second(true);
  });
  platform.join();
  EXPECT_EQ(output(), status("microphone", 0) + status("camera", 0) +
                          BenchLog::render_preflight_answer("camera", false) +
                          BenchLog::render_preflight_answer("microphone", true));
}

TEST_F(Preflight, StatusDecidesWhetherARequestStarts) {
  struct Case {
    int microphone, camera;
    std::vector<MediaKind> requested;
  };
  const Case cases[] = {
      {3, 3, {}},                   // both authorized: two lines, no request
      {2, 0, {MediaKind::Camera}},  // microphone denied, camera never asked
      {1, 2, {}},                   // restricted and denied
      {7, -1, {}},                  // unknown values are written as they come, no request
  };
  std::string expected;
  for (const Case& c : cases) {
    ScriptedAuthority authority({{MediaKind::Microphone, c.microphone}, {MediaKind::Camera, c.camera}});
    run_capture_preflight(authority, &authority);
    EXPECT_EQ(authority.requested, c.requested) << c.microphone << "/" << c.camera;
    for (auto& [kind, completion] : authority.completions) completion(true);
    expected += status("microphone", c.microphone) + status("camera", c.camera);
    for (MediaKind kind : c.requested) expected += BenchLog::render_preflight_answer(device_name(kind), true);
  }
  EXPECT_EQ(output(), expected);
}

TEST_F(Preflight, WithoutAPromptNothingIsRequested) {
  ScriptedAuthority authority({{MediaKind::Microphone, 0}, {MediaKind::Camera, 3}});
  run_capture_preflight(authority, nullptr);
  EXPECT_TRUE(authority.requested.empty());
  EXPECT_EQ(output(), status("microphone", 0) + status("camera", 3));
}

TEST_F(Preflight, UnansweredRequestWritesNothingMore) {
  ScriptedAuthority authority({{MediaKind::Microphone, 3}, {MediaKind::Camera, 0}});
  run_capture_preflight(authority, &authority);
  ASSERT_EQ(authority.completions.size(), 1u);  // kept by the platform, never called
  EXPECT_EQ(output(), status("microphone", 3) + status("camera", 0));
}

}  // namespace
}  // namespace qorva::capture
