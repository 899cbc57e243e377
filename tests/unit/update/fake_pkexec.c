/* A stand-in for pkexec in tests: made setuid root by the test, it keeps pkexec's contract
 * (run PROGRAM ARGS... as root with PKEXEC_UID set to the asking user; exit 126 when the dialog
 * is dismissed, 127 when authorisation is refused) without polkit or a person to answer.
 *
 * What "the user" answers comes from a file beside the stand-in, <its own path>.conf, owned by
 * root and written by the test:
 *   answer=allow|dismiss|deny
 *   during=/path/to/program   run as the asking user while "the dialog is open", before the
 *                             program is started as root (a race the test stages)
 * Like pkexec it starts the program by the path it was given, at the moment the answer is in.
 */
#define _GNU_SOURCE
#include <grp.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

static int read_conf(char* answer, size_t answer_size, char* during, size_t during_size) {
  char self[PATH_MAX];
  if (realpath("/proc/self/exe", self) == NULL) return -1;
  char conf[PATH_MAX + 8];
  snprintf(conf, sizeof conf, "%s.conf", self);
  struct stat st;
  FILE* f = fopen(conf, "re");
  if (f == NULL) return -1;
  if (fstat(fileno(f), &st) != 0 || st.st_uid != 0 || (st.st_mode & 022) != 0) {
    fclose(f);
    return -1;
  }
  char line[PATH_MAX + 16];
  while (fgets(line, sizeof line, f) != NULL) {
    line[strcspn(line, "\n")] = '\0';
    if (strncmp(line, "answer=", 7) == 0) snprintf(answer, answer_size, "%s", line + 7);
    if (strncmp(line, "during=", 7) == 0) snprintf(during, during_size, "%s", line + 7);
  }
  fclose(f);
  return 0;
}

int main(int argc, char** argv) {
  const uid_t user = getuid();
  const gid_t group = getgid();
  char answer[32] = "deny";
  char during[PATH_MAX] = "";
  if (argc < 2 || read_conf(answer, sizeof answer, during, sizeof during) != 0) {
    fputs("Error executing command as another user: Not authorized\n", stderr);
    return 127;
  }
  if (during[0] != '\0') {
    const pid_t pid = fork();
    if (pid == 0) {
      if (setgroups(0, NULL) != 0 || setresgid(group, group, group) != 0 || setresuid(user, user, user) != 0) _exit(1);
      execl(during, during, (char*)NULL);
      _exit(1);
    }
    int status = 0;
    if (pid > 0) waitpid(pid, &status, 0);
  }
  if (strcmp(answer, "dismiss") == 0) return 126;
  if (strcmp(answer, "allow") != 0) {
    fputs("Error executing command as another user: Not authorized\n", stderr);
    return 127;
  }
  char uid_text[32];
  snprintf(uid_text, sizeof uid_text, "PKEXEC_UID=%u", (unsigned)user);
  char* env[] = {uid_text, "PATH=/usr/sbin:/usr/bin:/sbin:/bin", NULL};
  if (setgroups(0, NULL) != 0 || setresgid(0, 0, 0) != 0 || setresuid(0, 0, 0) != 0) return 127;
  execve(argv[1], argv + 1, env);
  fprintf(stderr, "Error executing command as another user: cannot run %s\n", argv[1]);
  return 127;
}
