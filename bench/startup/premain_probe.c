/* Preloaded into a program by the start-up benchmark: its constructor runs once the dynamic
 * loader has mapped and relocated every object and run the other objects' constructors, just
 * before the program's own. It writes "premain <ms> <objects>" to standard error, the time since
 * the instant in QORVA_PROBE_T0 (CLOCK_MONOTONIC nanoseconds, taken by the driver before it
 * started the program) and the number of loaded objects, and ends the process. */

#define _GNU_SOURCE
#include <link.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

static int count_object(struct dl_phdr_info* info, size_t size, void* data) {
  (void)info;
  (void)size;
  ++*(int*)data;
  return 0;
}

__attribute__((constructor)) static void report_premain(void) {
  const char* t0 = getenv("QORVA_PROBE_T0");
  if (t0 == NULL) return;
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  const long long ns = (long long)now.tv_sec * 1000000000LL + now.tv_nsec - atoll(t0);
  int objects = 0;
  dl_iterate_phdr(count_object, &objects);
  char line[64];
  const int n = snprintf(line, sizeof line, "premain %.3f %d\n", (double)ns / 1e6, objects);
  if (write(2, line, (size_t)n) < 0) {
    /* the driver reads standard error; nothing to do without it */
  }
  _exit(0);
}
