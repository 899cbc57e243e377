// The Linux layer's process services: the running executable's path, the start of the update
// process, and a thread's kernel name.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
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
  // The build may give a path that runs through links; the expected answer is the resolved one.
  EXPECT_EQ(*exe, fs::canonical(QORVA_TEST_SELF).string());
}

// Starts `program` with pipes on its standard input and output, runs `between` once it is
// running, lets it go on and returns all it wrote (bounded in time).
std::string run_driver(const std::string& program, const std::function<void()>& between) {
  int in[2];
  int out[2];
  // Close-on-exec drops the original pipe ends in the child, while the copies dup2 makes on 0 and
  // 1 lack the flag and stay open.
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
    // The driver blocks until it gets its byte, so whatever this callback does to the file is
    // finished before the driver looks up its own path.
    between();
    (void)::write(in[1], "x", 1);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd pfd{out[0], POLLIN, 0};
      // Short waits let the loop look at the deadline again even when the child writes nothing.
      if (::poll(&pfd, 1, 100) <= 0) continue;
      char buf[512];
      const ssize_t n = ::read(out[0], buf, sizeof buf);
      // Zero means the child's end is closed. That can be seen only because the parent closed its
      // own copy of the write end above.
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
  // The directory is resolved first, so that a temporary directory behind a link does not make the
  // expected text differ.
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
    // The first case leaves its copy in place, hence the overwrite. Its process has been waited
    // for by then; Linux refuses to open a running executable for writing.
    fs::copy_file(QORVA_PRINT_RUNNING_EXECUTABLE, copy, fs::copy_options::overwrite_existing);
    fs::permissions(copy, fs::perms::owner_all);
    EXPECT_EQ(run_driver(copy,
                         [&] {
                           if (c.remove) fs::remove(copy);
                         }),
              c.expected);
  }
}

// All the channel carries until the other end closes it (bounded in time).
std::string read_to_end(int fd) {
  std::string out;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd pfd{fd, POLLIN, 0};
    if (::poll(&pfd, 1, 100) <= 0) continue;
    char buf[4096];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

TEST(UpdateTaskOps, StartsTheOpenedFileWithTheChannelAloneAndAFewVariables) {
  test::TempDir dir;
  // The program writes what it sees to the channel: its environment and its descriptors.
  test::write_file(dir / "program",
                   "#!/bin/sh\nexec >&3\necho checked\necho \"nice $(nice)\"\nenv\nls -l /proc/$$/fd\n",
                   0755);
  // The descriptor is taken before the rename below puts another script under the same name. A
  // start by path would run the replacement and print "swapped"; the expected "checked" shows that
  // the opened file ran.
  const int fd = ::open((dir / "program").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  test::write_file(dir / "other", "#!/bin/sh\necho swapped >&3\n", 0755);
  fs::rename(dir / "other", dir / "program");
  // A descriptor of the shell's that any program it started would inherit, and variables of the
  // session and the shell's own.
  int inheritable[2];
  // Made without close-on-exec on purpose. The inode number read next identifies this pipe in the
  // child's descriptor listing, where it would appear as "pipe:[number]".
  ASSERT_EQ(::pipe(inheritable), 0);
  struct stat pipe_st{};
  ASSERT_EQ(::fstat(inheritable[0], &pipe_st), 0);
  const std::pair<const char*, const char*> variables[] = {{"DISPLAY", ":99"},
                                                           {"WAYLAND_DISPLAY", "wayland-9"},
                                                           {"QORVA_STUDIO_URL", "https://studio.example/"},
                                                           {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nowhere"},
                                                           {"SSL_CERT_FILE", "/certs/ca.pem"},
                                                           {"LC_TIME", "C"}};
  for (const auto& [name, value] : variables) ::setenv(name, value, 1);

  // Started from a thread of its own, as the update task's worker does: that thread's nice value
  // is what the process inherits.
  const int nice_before = ::getpriority(PRIO_PROCESS, 0);
  Result<update::UpdateTaskOps::Started> started = fail("not started");
  // On Linux the nice value belongs to a thread, so a change made in this one leaves the test's
  // main thread alone. The join comes before the descriptor is closed and the result is read.
  std::thread([&] { started = linux_update_task_ops().start_update_process(fd); }).join();
  ::close(fd);
  ASSERT_TRUE(started) << started.error().message;
  // The channel is drained before the wait, since a script blocked on a full channel could never
  // end.
  const std::string seen = read_to_end(started->channel.get());
  EXPECT_EQ(linux_update_task_ops().wait_update_process(started->pid), std::nullopt);
  for (const auto& [name, value] : variables) ::unsetenv(name);
  ::close(inheritable[0]);
  ::close(inheritable[1]);

  // The process runs at nice 10 or at the caller's value if that is higher: a caller at 0 gives
  // "nice 10", one at 15 gives "nice 15".
  EXPECT_TRUE(seen.starts_with("checked\nnice " + std::to_string(std::max(nice_before, 10)) + "\n")) << seen;
  EXPECT_EQ(::getpriority(PRIO_PROCESS, 0), nice_before) << "the caller's other threads keep theirs";
  for (const char* gone :
       {"DISPLAY=", "WAYLAND_DISPLAY=", "QORVA_STUDIO_URL=", "DBUS_SESSION_BUS_ADDRESS="}) {
    // The newline ties the match to the start of a line; without it "DISPLAY=" would also be found
    // inside "WAYLAND_DISPLAY=".
    EXPECT_EQ(seen.find(std::string("\n") + gone), std::string::npos) << gone << " in " << seen;
  }
  for (const char* kept : {"\nSSL_CERT_FILE=/certs/ca.pem\n", "\nLC_TIME=C\n"}) {
    EXPECT_NE(seen.find(kept), std::string::npos) << kept << " not in " << seen;
  }
  EXPECT_EQ(seen.find("pipe:[" + std::to_string(pipe_st.st_ino) + "]"), std::string::npos) << seen;
  // The listing shows each descriptor as a link to what it refers to, so this proves that the
  // channel is descriptor 3 and a socket.
  EXPECT_NE(seen.find("3 -> socket:"), std::string::npos) << seen;
}

TEST(UpdateTaskOps, TellsHowAProcessEnded) {
  struct Case {
    const char* script;
    std::optional<std::string> how;
  };
  // A clean exit gives no text, while a status and a signal are worded differently. In the last
  // script "$$" is the shell's own id, so the started process itself dies of the signal.
  const Case cases[] = {
      {"exit 0", std::nullopt},
      {"exit 7", "it exited with status 7"},
      {"kill -SEGV $$", "it was killed by signal 11 (Segmentation fault)"},
  };
  test::TempDir dir;
  for (const auto& c : cases) {
    test::write_file(dir / "program", std::string("#!/bin/sh\n") + c.script + "\n", 0755);
    const int fd = ::open((dir / "program").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    auto started = linux_update_task_ops().start_update_process(fd);
    ::close(fd);
    ASSERT_TRUE(started) << started.error().message;
    // The scripts write nothing, so the channel needs no reading; it stays open until the end of
    // this pass, after the wait.
    EXPECT_EQ(linux_update_task_ops().wait_update_process(started->pid), c.how) << c.script;
  }
}

TEST(KernelThreadName, IsSetAndCutAtFifteenBytes) {
  struct Case {
    const char* name;
    const char* kernel_name;
  };
  // Linux keeps 16 bytes with the terminating zero, so 15 remain for the name. The second name is
  // exactly 15 bytes and survives whole; the third is cut after the "t" of "than".
  const Case cases[] = {
      {"settings", "settings"},
      {"fifteen-bytes-x", "fifteen-bytes-x"},
      {"a name longer than the kernel keeps", "a name longer t"},
  };
  for (const auto& c : cases) {
    char seen[64] = "unset";
    // A thread of its own takes the name, so the test program's main thread keeps its own. The
    // buffer is read only after the join.
    std::thread([&] {
      name_kernel_thread(c.name);
      ::pthread_getname_np(::pthread_self(), seen, sizeof seen);
    }).join();
    EXPECT_STREQ(seen, c.kernel_name) << c.name;
  }
}

}  // namespace
}  // namespace qorva::platform::linux_os
