/* Preloaded into the shell's update process by a test (see connect_redirect.c): once the process
 * has applied its Landlock ruleset (its call of landlock_restrict_self through syscall(3)
 * succeeded), the probe tries to create a file in the home directory, in the temporary directory
 * (beside the process's own work directory) and beside the bundle (the parent of the directory
 * of /proc/self/exe; removed again at once), and shows the outcomes as the process's name, which
 * the test reads from /proc/<pid>/comm: "H<errno>T<errno>P<errno>", 0 for a file that could be
 * made, -1 for a variable that is not set. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

typedef long (*SyscallFn)(long, ...);

static int try_create(const char* dir, const char* name) {
  char path[PATH_MAX + 64];
  snprintf(path, sizeof path, "%s/%s", dir, name);
  const int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return errno;
  close(fd);
  unlink(path);
  return 0;
}

static void probe(void) {
  char exe[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return;
  exe[n] = '\0';
  *strrchr(exe, '/') = '\0'; /* the bundle */
  *strrchr(exe, '/') = '\0'; /* its parent */
  const char* home = getenv("HOME");
  const char* tmp = getenv("TMPDIR");
  char name[16];
  snprintf(name, sizeof name, "H%dT%dP%d", home != NULL ? try_create(home, "probe-home") : -1,
           tmp != NULL ? try_create(tmp, "probe-tmp") : -1, try_create(exe, "probe-parent"));
  prctl(PR_SET_NAME, name);
}

long syscall(long number, ...) {
  va_list args;
  va_start(args, number);
  long a[6];
  for (int i = 0; i < 6; ++i) a[i] = va_arg(args, long);
  va_end(args);
  SyscallFn real;
  void* symbol = dlsym(RTLD_NEXT, "syscall");
  memcpy(&real, &symbol, sizeof real);
  const long rc = real(number, a[0], a[1], a[2], a[3], a[4], a[5]);
  if (number == SYS_landlock_restrict_self && rc == 0) {
    const int saved = errno;
    probe();
    errno = saved;
  }
  return rc;
}
