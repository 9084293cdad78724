/* SPDX-FileCopyrightText: 2026 the kelmar-utils authors
 * SPDX-License-Identifier: MIT
 * A clone() preloaded ahead of the C library's, as a tracer's or a sandbox's
 * shim is: it notes each call in the file KELMAR_PRELOAD_MARK names (with
 * write(), so that it is as safe in a child on the caller's memory as it can
 * be), then does what the C library's would. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <sys/types.h>
#include <unistd.h>

typedef int (*clone_fn)(int (*)(void *), void *, int, void *, ...);

int clone(int (*fn)(void *), void *stack, int flags, void *arg, ...) {
  const char *mark = getenv("KELMAR_PRELOAD_MARK");
  if (mark != NULL) {
    const int fd = open(mark, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) {
      (void)!write(fd, "clone\n", 6);
      close(fd);
    }
  }
  va_list rest;
  va_start(rest, arg);
  pid_t *parent_tid = va_arg(rest, pid_t *);
  void *tls = va_arg(rest, void *);
  pid_t *child_tid = va_arg(rest, pid_t *);
  va_end(rest);
  const clone_fn real = (clone_fn)dlsym(RTLD_NEXT, "clone");
  return real(fn, stack, flags, arg, parent_tid, tls, child_tid);
}
