// The update task through the shell's platform seam: an application core of the test's own whose
// event loop is a thread of the test. The task runs on a worker the test never joins; what it
// leaves is one "[update]" line on standard error, caught here through a pipe while the test's
// own thread keeps writing standard-output lines as the window does beside it.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <thread>

#include "src/diagnostics/bench_log.h"
#include "src/platform/linux/update_task_ops_linux.h"
#include "src/settings/shell_settings.h"
#include "src/shell/app_core.h"
#include "src/update/bundle_marker.h"
#include "src/update/update_task.h"
#include "src/update/updater_plugin.h"
#include "tests/unit/update/feed_server.h"
#include "tests/unit/update/temp_tree.h"

namespace qorva::update {
namespace {

using diagnostics::BenchLog;

// Runs posted tasks one after another on a thread of its own, like the event loop.
class LoopCore final : public shell::AppCore {
 public:
  explicit LoopCore(settings::ShellSettings settings) : settings_(std::move(settings)) {
    loop_ = std::thread([this] { run(); });
  }
  ~LoopCore() override {
    {
      std::lock_guard lock(mutex_);
      ended_ = true;
    }
    wake_.notify_one();
    loop_.join();
  }
  void add_plugin(std::unique_ptr<shell::Plugin> plugin) { plugins_.push_back(std::move(plugin)); }

  const settings::ShellSettings& settings() const override { return settings_; }
  void post_to_main(std::function<void()> task) override {
    {
      std::lock_guard lock(mutex_);
      tasks_.push_back(std::move(task));
    }
    wake_.notify_one();
  }
  bool on_main_thread() const override { return std::this_thread::get_id() == loop_.get_id(); }
  shell::Plugin* plugin(std::string_view name) const override {
    for (const auto& p : plugins_) {
      if (p->name() == name) return p.get();
    }
    return nullptr;
  }
  const shell::CommandHandler& command_handler() const override { return handler_; }
  Result<shell::WindowRef> create_window(const shell::WindowOptions&) override {
    return fail("no windows in this test");
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return ended_ || !tasks_.empty(); });
      if (ended_) return;  // a task posted after the loop ended is dropped
      auto task = std::move(tasks_.front());
      tasks_.pop_front();
      lock.unlock();
      task();
      lock.lock();
    }
  }

  settings::ShellSettings settings_;
  std::vector<std::unique_ptr<shell::Plugin>> plugins_;
  shell::CommandHandler handler_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  bool ended_ = false;
  std::thread loop_;
};

class UpdateTask : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::pipe(out_), 0);
    ASSERT_EQ(::pipe(err_), 0);
    previous_ = BenchLog::redirect_for_testing({out_[1], err_[1]});
  }
  void TearDown() override {
    BenchLog::redirect_for_testing(previous_);
    for (int fd : {out_[0], out_[1], err_[0], err_[1]}) ::close(fd);
  }

  static std::shared_ptr<LoopCore> core_with(const nlohmann::json* updater) {
    settings::ShellSettings s;
    s.version = "0.1.1";
    s.semantic_version = *semver::parse("0.1.1");
    s.identifier = "vn.qorvastudio.studio";
    auto core = std::make_shared<LoopCore>(std::move(s));
    if (updater != nullptr) {
      auto plugin = std::make_unique<UpdaterPlugin>();
      EXPECT_TRUE(plugin->setup(shell::AppHandle(core), updater));
      core->add_plugin(std::move(plugin));
    }
    return core;
  }

  // Starts the task, then writes page lines on this thread until one whole standard-error line
  // has arrived (bounded), and returns it.
  std::string run_task_and_wait_for_error_line(shell::AppHandle app) {
    // The platform as the composition root hands it in, with an installed bundle of this
    // program (and its update program) in a temporary directory as the one the process runs from.
    test::write_file(bundle_dir_ / "qorva-studio", "exe", 0755);
    std::filesystem::copy_file(QORVA_UPDATE_PROGRAM, bundle_dir_ / "qorva-studio-update");
    test::write_file(bundle_dir_ / "qorva-bundle.json",
                     render_bundle_marker({"vn.qorvastudio.studio", "0.1.1", "app"}));
    UpdatePlatform seam;
    seam.task_ops = &platform::linux_os::linux_update_task_ops();
    seam.bundle = locate_bundle(bundle_dir_ / "qorva-studio");
    start_update_task(std::move(app), std::move(seam));
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      BenchLog::page_report("beside the task");
      drain_stdout();
      pollfd pfd{err_[0], POLLIN, 0};
      if (::poll(&pfd, 1, 20) <= 0) continue;
      char buf[512];
      const ssize_t n = ::read(err_[0], buf, sizeof buf);
      if (n <= 0) break;
      line.append(buf, static_cast<std::size_t>(n));
    }
    return line;
  }

  void drain_stdout() {
    pollfd pfd{out_[0], POLLIN, 0};
    char buf[4096];
    while (::poll(&pfd, 1, 0) > 0 && ::read(out_[0], buf, sizeof buf) > 0) {
    }
  }

  int out_[2] = {-1, -1};
  int err_[2] = {-1, -1};
  BenchLog::Fds previous_;
  test::TempDir bundle_dir_;
};

TEST_F(UpdateTask, WithoutTheUpdaterItWritesOneLineAndReturnsAtOnce) {
  auto core = core_with(nullptr);
  EXPECT_EQ(run_task_and_wait_for_error_line(shell::AppHandle(core)),
            "[update] the updater was not set up\n");
}

TEST_F(UpdateTask, AFeedWithoutAReleaseEndsInOneUpdateLine) {
  test::FeedServer server;
  server.routes({{"/latest.json", {{"status", 404}}}});
  const nlohmann::json updater = {{"pubkey", "k"}, {"endpoints", {server.url("/latest.json")}}};
  auto core = core_with(&updater);
  EXPECT_EQ(run_task_and_wait_for_error_line(shell::AppHandle(core)),
            "[update] Could not fetch a valid release JSON from the remote\n");
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0]["path"], "/latest.json");
}

}  // namespace
}  // namespace qorva::update
