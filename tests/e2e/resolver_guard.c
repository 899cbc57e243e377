/* Preloaded into a shell under test (LD_PRELOAD), and left in the environment so that WebKit's
 * network process, which looks names up, loads it too: no name is looked up on the network.
 * getaddrinfo for a numeric address or "localhost" goes to libc; every other name fails at once
 * as unknown (EAI_NONAME), as a name under the reserved ".invalid" domain would, and is written
 * as one line to the file QORVA_RESOLVER_LOG names, so that a test can see which process asked.
 * No query ever reaches a name server. */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <netdb.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

typedef int (*GetaddrinfoFn)(const char*, const char*, const struct addrinfo*, struct addrinfo**);

static int passes_through(const char* node) {
  unsigned char address[16];
  if (node == NULL || strcmp(node, "localhost") == 0) return 1;
  return inet_pton(AF_INET, node, address) == 1 || inet_pton(AF_INET6, node, address) == 1;
}

static void note(const char* node) {
  const char* log = getenv("QORVA_RESOLVER_LOG");
  if (log == NULL) return;
  const int fd = open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  char line[512];
  const int length = snprintf(line, sizeof line, "%d %.400s\n", (int)getpid(), node);
  if (length > 0) {
    ssize_t written = write(fd, line, (size_t)length < sizeof line ? (size_t)length : sizeof line - 1);
    (void)written;
  }
  close(fd);
}

int getaddrinfo(const char* node, const char* service, const struct addrinfo* hints, struct addrinfo** res) {
  if (passes_through(node)) {
    void* symbol = dlsym(RTLD_NEXT, "getaddrinfo");
    GetaddrinfoFn real;
    memcpy(&real, &symbol, sizeof real); /* ISO C has no object-to-function cast */
    return real(node, service, hints, res);
  }
  note(node);
  return EAI_NONAME;
}
