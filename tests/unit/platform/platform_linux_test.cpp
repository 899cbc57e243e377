// The Linux layer's process services: the running executable's path, the loader's path of an
// opened file, the update worker's background priority, and a thread's kernel name.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "src/platform/linux/running_executable.h"
#include "src/platform/linux/thread_name_linux.h"
#include "src/platform/linux/update_task_ops_linux.h"
#include "tests/unit/update/temp_tree.h"

extern char** environ;

namespace qorva::platform::linux_os {
namespace {

namespace fs = std::filesystem;

TEST(RunningExecutable, IsThisTestProgram) {
  auto exe = running_executable();
  ASSERT_TRUE(exe) << exe.error().message;
  EXPECT_EQ(*exe, fs::canonical(QORVA_TEST_SELF).string());
}

// Starts `program` with pipes on its standard input and output, runs `between` once it is
// running, lets it go on and returns all it wrote (bounded in time).
std::string run_driver(const std::string& program, const std::function<void()>& between) {
  int in[2];
  int out[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return "pipe failed";
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  ::posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
  ::posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  std::string text;
  if (rc == 0) {
    between();
    (void)::write(in[1], "x", 1);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd pfd{out[0], POLLIN, 0};
      if (::poll(&pfd, 1, 100) <= 0) continue;
      char buf[512];
      const ssize_t n = ::read(out[0], buf, sizeof buf);
      if (n <= 0) break;
      text.append(buf, static_cast<std::size_t>(n));
    }
    ::kill(pid, SIGKILL);  // a no-op once it has ended on its own
    ::waitpid(pid, nullptr, 0);
  } else {
    text = "spawn failed";
  }
  ::close(in[1]);
  ::close(out[0]);
  return text;
}

TEST(RunningExecutable, IsTheCopyThatRunsAndFailsOnceThatFileIsRemoved) {
  test::TempDir dir;
  const std::string copy = fs::canonical(dir.path()) / "a copy with spaces";
  struct Case {
    bool remove;
    std::string expected;
  };
  const Case cases[] = {
      {false, "path " + copy},
      {true, "error the running executable was removed: " + copy + " (deleted)"},
  };
  for (const auto& c : cases) {
    fs::copy_file(QORVA_PRINT_RUNNING_EXECUTABLE, copy, fs::copy_options::overwrite_existing);
    fs::permissions(copy, fs::perms::owner_all);
    EXPECT_EQ(run_driver(copy,
                         [&] {
                           if (c.remove) fs::remove(copy);
                         }),
              c.expected);
  }
}

TEST(UpdateTaskOps, LoadablePathNamesTheOpenedFileAfterItsNameIsReplaced) {
  test::TempDir dir;
  test::write_file(dir / "module", "checked");
  const int fd = ::open((dir / "module").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  test::write_file(dir / "other", "swapped in");
  fs::rename(dir / "other", dir / "module");

  const std::string path = linux_update_task_ops().loadable_path(fd);
  EXPECT_TRUE(fs::path(path).is_absolute()) << path;
  EXPECT_EQ(test::read_file(path), "checked");
  EXPECT_EQ(test::read_file(dir / "module"), "swapped in");
  ::close(fd);
}

// The nice value of a thread, by its id.
int nice_of(pid_t tid) {
  errno = 0;
  return ::getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
}

TEST(UpdateTaskOps, LowerThreadPriorityLowersTheCallingThreadAlone) {
  const pid_t main_tid = ::gettid();
  const int before = nice_of(main_tid);
  int worker_nice = 0;
  std::thread([&] {
    linux_update_task_ops().lower_thread_priority();
    worker_nice = nice_of(::gettid());
  }).join();
  // Raising the nice value is always allowed; one already above 10 stays where it is.
  EXPECT_EQ(worker_nice, std::max(before, 10));
  EXPECT_EQ(nice_of(main_tid), before);
}

TEST(KernelThreadName, IsSetAndCutAtFifteenBytes) {
  struct Case {
    const char* name;
    const char* kernel_name;
  };
  const Case cases[] = {
      {"settings", "settings"},
      {"fifteen-bytes-x", "fifteen-bytes-x"},
      {"a name longer than the kernel keeps", "a name longer t"},
  };
  for (const auto& c : cases) {
    char seen[64] = "unset";
    std::thread([&] {
      name_kernel_thread(c.name);
      ::pthread_getname_np(::pthread_self(), seen, sizeof seen);
    }).join();
    EXPECT_STREQ(seen, c.kernel_name) << c.name;
  }
}

}  // namespace
}  // namespace qorva::platform::linux_os
