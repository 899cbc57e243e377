// The update process's confinement against the real kernel. Each case confines a forked child
// (a Landlock domain cannot be left) and reports what it could and could not do: it writes, makes,
// renames and exchanges within its work directory and the bundle's parent, between the two
// included (the swap of a staged bundle), and nowhere else; it reads the system's files and not
// the user's; it executes nothing and binds no port.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdio.h>  // NOLINT(modernize-deprecated-headers): renameat2 is declared here only
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "src/platform/linux/update_confinement.h"
#include "tests/unit/update/temp_tree.h"

namespace qorva::platform::linux_os {
namespace {

namespace fs = std::filesystem;

// Runs `step` in a confined child: 0 when it did what was allowed, else the errno it met (or a
// code of its own from 200 up).
int in_confined_child(const std::string& work, const std::string& parent, const std::function<int()>& step) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (!confine_update_process(work, parent)) ::_exit(200);
    ::_exit(step());
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 201;
}

int errno_of(int rc) { return rc >= 0 ? 0 : errno; }

int create(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return errno;
  ::close(fd);
  return 0;
}

int read_one(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  ::close(fd);
  return 0;
}

TEST(UpdateConfinement, WritesOnlyItsTwoPlaces) {
  if (landlock_abi() < 2) {
    GTEST_SKIP() << "this kernel offers no Landlock with renames between directories (ABI " << landlock_abi()
                 << "): the update process runs unconfined here";
  }
  test::TempDir root;
  const std::string work = root / "tmp/velto_updated_appWorkXX";
  const std::string parent = root / "apps";
  const std::string elsewhere = root / "elsewhere";
  for (const auto& dir : {work + "/staging", parent + "/Q", elsewhere}) fs::create_directories(dir);
  test::write_file(elsewhere + "/secret", "the user's");
  test::write_file(parent + "/Q/old", "old");
  test::write_file(parent + "/kept", "kept");

  struct Case {
    const char* what;
    std::function<int()> step;
    int expected;  // 0 or the errno
  };
  const Case cases[] = {
      {"create in the work directory", [&] { return create(work + "/a"); }, 0},
      {"create beside the bundle", [&] { return create(parent + "/b"); }, 0},
      {"make a directory and a link in the work directory",
       [&] {
         return errno_of(::mkdir((work + "/d").c_str(), 0700)) +
                errno_of(::symlink("x", (work + "/l").c_str()));
       },
       0},
      {"exchange a staged directory with the bundle",
       [&] {
         return errno_of(::renameat2(AT_FDCWD, (work + "/staging").c_str(), AT_FDCWD, (parent + "/Q").c_str(),
                                     RENAME_EXCHANGE));
       },
       0},
      {"remove the previous bundle, now where the staged one was",
       [&] { return errno_of(::unlink((work + "/staging/old").c_str())); }, 0},
      {"read the system's files", [&] { return read_one("/etc/passwd") + read_one("/usr/lib/os-release"); },
       0},
      {"create elsewhere", [&] { return create(elsewhere + "/c"); }, EACCES},
      {"create in the temporary directory beside the work directory", [&] { return create(root / "tmp/c"); },
       EACCES},
      {"create in the home directory", [&] { return create(root / "c"); }, EACCES},
      {"move a file from beside the bundle out",
       [&] { return errno_of(::rename((parent + "/kept").c_str(), (elsewhere + "/kept").c_str())); }, EACCES},
      {"read the user's files", [&] { return read_one(elsewhere + "/secret"); }, EACCES},
      {"execute a program",
       [&] {
         char* argv[] = {const_cast<char*>("true"), nullptr};
         ::execv("/bin/true", argv);
         return errno;
       },
       EACCES},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(in_confined_child(work, parent, c.step), c.expected) << c.what;
  }
  EXPECT_EQ(test::read_file(elsewhere + "/secret"), "the user's");
  EXPECT_FALSE(fs::exists(elsewhere + "/c"));
}

TEST(UpdateConfinement, BindsNoPortButConnects) {
  if (landlock_abi() < 4)
    GTEST_SKIP() << "this kernel's Landlock (ABI " << landlock_abi() << ") has no network rules";
  test::TempDir root;
  // A listener of the test's own, outside the confinement.
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  socklen_t size = sizeof address;
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size), 0);
  const auto tcp = [](const sockaddr_in& to, bool bind_it) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in any = to;
    any.sin_port = 0;
    const int rc = bind_it ? ::bind(fd, reinterpret_cast<const sockaddr*>(&any), sizeof any)
                           : ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    return rc == 0 ? 0 : errno;
  };
  EXPECT_EQ(in_confined_child(root.path(), root.path(), [&] { return tcp(address, false); }), 0);
  EXPECT_EQ(in_confined_child(root.path(), root.path(), [&] { return tcp(address, true); }), EACCES);
  ::close(listener);
}

// What keeps the shell's secrets (the bridge key, the web session in its memory) from a
// compromised update process that runs as the same user: it may not read another process's
// memory or trace it. The same step outside the confinement shows it would work otherwise.
TEST(UpdateConfinement, CannotReadTheMemoryOfTheProcessThatStartedIt) {
  if (landlock_abi() < 2)
    GTEST_SKIP() << "this kernel offers no usable Landlock (ABI " << landlock_abi() << ")";
  test::TempDir root;
  const auto read_parent_memory = [] {
    const int fd = ::open(("/proc/" + std::to_string(::getppid()) + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    ::close(fd);
    return 0;
  };
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(read_parent_memory());
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    GTEST_SKIP() << "even an unconfined child may not read its parent's memory here (errno "
                 << WEXITSTATUS(status) << ")";
  }
  const int confined = in_confined_child(root.path(), root.path(), read_parent_memory);
  EXPECT_TRUE(confined == EACCES || confined == EPERM) << confined;
}

TEST(UpdateConfinement, DropsNewPrivilegesEvenWithoutLandlock) {
  test::TempDir root;
  EXPECT_EQ(in_confined_child(root.path(), root.path(),
                              [] { return ::prctl(PR_GET_NO_NEW_PRIVS, 0, 0, 0, 0) == 1 ? 0 : 1; }),
            0);
}

}  // namespace
}  // namespace qorva::platform::linux_os
