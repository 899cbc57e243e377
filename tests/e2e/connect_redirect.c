/* Preloaded into a shell under test (LD_PRELOAD): a connection to 127.0.0.1:<from> goes to
 * 127.0.0.1:<to> instead, for each pair in QORVA_CONNECT_REDIRECT ("from=to,from=to").
 *
 * Builds whose release feed is compiled in name a fixed loopback address; nothing listens
 * there. The test's feed binds port 0 and this library sends the shell's connections to the
 * port the feed got, so build trees testing at the same time never share a port. The named
 * ports lie below the kernel's ephemeral range, so no server bound to port 0 can hold one.
 *
 * The constructor removes both variables from the environment: processes the shell starts
 * (WebKit's helpers, the swap helper) neither load this library nor see the table. The one
 * exception is the shell's update process, which makes the feed's connections: its start
 * (posix_spawn with the program name "qorva-studio-update") gets both back, beside the few
 * variables the shell hands it, and the libraries QORVA_UPDATE_PROCESS_PRELOAD names are preloaded
 * into that process too (a test's probe of the process). */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>

enum { kMaxPairs = 8 };

static struct {
  unsigned short from, to;
} pairs[kMaxPairs];
static const char self_marker = 0; /* an object of this library, to find its path with dladdr */
static int pair_count;
static char table_entry[512];    /* "QORVA_CONNECT_REDIRECT=<table>" */
static char preload_entry[4200]; /* "LD_PRELOAD=<this library>" */
/* A transparent union is passed as its first member: libc's connect takes a plain pointer. */
typedef int (*ConnectFn)(int, const struct sockaddr*, socklen_t);
static ConnectFn real_connect;

static int parse_port(const char* text, char** end) {
  long value = strtol(text, end, 10);
  return *end != text && value > 0 && value < 65536 ? (int)value : -1;
}

__attribute__((constructor)) static void read_table(void) {
  void* symbol = dlsym(RTLD_NEXT, "connect");
  memcpy(&real_connect, &symbol, sizeof real_connect); /* ISO C has no object-to-function cast */
  const char* table = getenv("QORVA_CONNECT_REDIRECT");
  Dl_info self;
  if (table != NULL && dladdr(&self_marker, &self) != 0 && self.dli_fname != NULL) {
    snprintf(table_entry, sizeof table_entry, "QORVA_CONNECT_REDIRECT=%s", table);
    const char* extra = getenv("QORVA_UPDATE_PROCESS_PRELOAD");
    snprintf(preload_entry, sizeof preload_entry, "LD_PRELOAD=%s%s%s", self.dli_fname,
             extra != NULL ? " " : "", extra != NULL ? extra : "");
  }
  unsetenv("QORVA_UPDATE_PROCESS_PRELOAD");
  for (const char* p = table; p != NULL && *p != '\0' && pair_count < kMaxPairs;) {
    char* end = NULL;
    const int from = parse_port(p, &end);
    if (from < 0 || *end != '=') break;
    const int to = parse_port(end + 1, &end);
    if (to < 0) break;
    pairs[pair_count].from = (unsigned short)from;
    pairs[pair_count].to = (unsigned short)to;
    ++pair_count;
    p = *end == ',' ? end + 1 : end;
  }
  unsetenv("QORVA_CONNECT_REDIRECT");
  unsetenv("LD_PRELOAD");
}

/* glibc declares the address as a transparent union of the sockaddr pointer types. */
int connect(int fd, __CONST_SOCKADDR_ARG arg, socklen_t length) {
  const struct sockaddr* address = arg.__sockaddr__;
  if (address != NULL && address->sa_family == AF_INET && length >= sizeof(struct sockaddr_in)) {
    struct sockaddr_in target;
    memcpy(&target, address, sizeof target);
    if (target.sin_addr.s_addr == htonl(INADDR_LOOPBACK)) {
      for (int i = 0; i < pair_count; ++i) {
        if (ntohs(target.sin_port) == pairs[i].from) {
          target.sin_port = htons(pairs[i].to);
          return real_connect(fd, (const struct sockaddr*)&target, (socklen_t)sizeof target);
        }
      }
    }
  }
  return real_connect(fd, address, length);
}

typedef int (*SpawnFn)(pid_t*, const char*, const posix_spawn_file_actions_t*, const posix_spawnattr_t*,
                       char* const[], char* const[]);

int posix_spawn(pid_t* pid, const char* path, const posix_spawn_file_actions_t* actions,
                const posix_spawnattr_t* attributes, char* const argv[], char* const envp[]) {
  SpawnFn real_spawn;
  void* symbol = dlsym(RTLD_NEXT, "posix_spawn");
  memcpy(&real_spawn, &symbol, sizeof real_spawn);
  if (argv[0] == NULL || strcmp(argv[0], "qorva-studio-update") != 0 || table_entry[0] == '\0') {
    return real_spawn(pid, path, actions, attributes, argv, envp);
  }
  enum { kMaxEntries = 256 };
  char* env[kMaxEntries + 3];
  int n = 0;
  for (; envp[n] != NULL && n < kMaxEntries; ++n) env[n] = envp[n];
  env[n++] = table_entry;
  env[n++] = preload_entry;
  env[n] = NULL;
  return real_spawn(pid, path, actions, attributes, argv, env);
}
