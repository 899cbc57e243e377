// qorva-studio-swap: exchanges two paths atomically and prints "swapped" or "failed".
// The privileged replacement runs it as the superuser from the installed bundle; the
// shell command around it falls back to two moves when it prints "failed".
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

int main(int argc, char** argv) {
  const bool ok =
      argc == 3 && ::renameat2(AT_FDCWD, argv[1], AT_FDCWD, argv[2], RENAME_EXCHANGE) == 0;
  fputs(ok ? "swapped" : "failed", stdout);
  return ok ? 0 : 1;
}
