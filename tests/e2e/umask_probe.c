/* Preloaded into the shell under test (LD_PRELOAD): a thread of the shell's own process that
 * creates files with mode 0666 all the time, as any other thread of the program may, and counts
 * those whose mode is not 0666 reduced by the umask the process started with. An update that
 * changes the process umask, even briefly, shows up as wrong modes. The counts are written to
 * $QORVA_UMASK_PROBE_DIR/result as "made wrong" after every file.
 */
#define _GNU_SOURCE
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static char probe_dir[4096];
static mode_t start_umask;

static mode_t umask_from_proc(void) {
  FILE* f = fopen("/proc/self/status", "re");
  unsigned value = 022;
  char line[256];
  while (f != NULL && fgets(line, sizeof line, f) != NULL) {
    if (strncmp(line, "Umask:", 6) == 0) value = (unsigned)strtoul(line + 6, NULL, 8);
  }
  if (f != NULL) fclose(f);
  return (mode_t)value;
}

static void* probe(void* unused) {
  (void)unused;
  char path[4200], result[4200], tmp[4200];
  snprintf(result, sizeof result, "%s/result", probe_dir);
  snprintf(tmp, sizeof tmp, "%s/result.tmp", probe_dir);
  unsigned long made = 0, wrong = 0;
  for (unsigned long i = 0; i < 2000000; ++i) {
    snprintf(path, sizeof path, "%s/f%lu", probe_dir, i % 32);
    unlink(path);
    const int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) continue;
    struct stat st;
    if (fstat(fd, &st) == 0) {
      ++made;
      if ((st.st_mode & 0777) != (0666 & ~start_umask)) ++wrong;
    }
    close(fd);
    FILE* out = fopen(tmp, "we");
    if (out != NULL) {
      fprintf(out, "%lu %lu\n", made, wrong);
      fclose(out);
      rename(tmp, result);
    }
  }
  return NULL;
}

__attribute__((constructor)) static void start_probe(void) {
  const char* dir = getenv("QORVA_UMASK_PROBE_DIR");
  /* Only the shell's own process: its children (the web process, helpers) start clean. */
  unsetenv("LD_PRELOAD");
  if (dir == NULL || *dir == '\0') return;
  snprintf(probe_dir, sizeof probe_dir, "%s", dir);
  unsetenv("QORVA_UMASK_PROBE_DIR");
  start_umask = umask_from_proc();
  pthread_t thread;
  if (pthread_create(&thread, NULL, probe, NULL) == 0) pthread_detach(thread);
}
