/* SPDX-FileCopyrightText: 2026 the kelmar-utils authors */
/* SPDX-License-Identifier: MIT */
/*
 * kelmar_utils.h - run a program with chosen standard streams, and copy a
 * file to a stream.
 *
 * The four exec_cmd_* functions run one program as a child process, wait for
 * it and report whether it ended by exiting. The program is given as an
 * argument vector (`argv`) or as one command line (`cmd`); its standard
 * input, output and error as three stdio streams (`with_io`) or three file
 * paths (`with_files`). No shell is started and no search path is used: the
 * first word is the program's path.
 *
 * Results of the exec_cmd_* functions
 *    0  a child was created and ended by exiting, with any exit status, also
 *       when its program could not be started (the child then exits with the
 *       error number as its status, which the caller never sees);
 *   -1  nothing was run, the child was ended by a signal, or its end could
 *       not be collected; errno says why. With SIGCHLD ignored by the
 *       caller, the program runs to its end and the call then gives -1 with
 *       ECHILD.
 *
 * errno on return
 *   cause of -1                                     errno
 *   a null argv, stream or command line             EINVAL
 *   a given stream without a descriptor             EBADF
 *   (open_memstream, fmemopen, fopencookie)
 *   a command line of 16 words or more              E2BIG
 *   no memory for the working copy of a command     ENOMEM
 *   a named file cannot be opened                   what fopen set (ENOENT,
 *                                                   EACCES, EISDIR, EMFILE...)
 *   no child could be created                       what clone (or fork)
 *                                                   set (EAGAIN, ENOMEM)
 *   streams that swap descriptors (stdout and       EMFILE
 *   stderr swapped) with no spare descriptor
 *   above 2 left (RLIMIT_NOFILE reached)
 *   the wait failed (SIGCHLD ignored: the program   ECHILD
 *   ran to its end; or the child reaped elsewhere)
 *   the child ran and was ended by a signal         0
 *   exec_cat_file cannot open, read, write or       what that step set; EIO
 *   close                                           when it set none (a
 *                                                   custom stream's write)
 *   exec_cat_file's out_fp is the very regular      EINVAL
 *   file being copied
 *   exec_cat_file's out_fp has no open file: its    EBADF
 *   descriptor was closed, and the file opened
 *   to be copied took that number (stdout with
 *   descriptor 1 closed, or a stream of the
 *   caller's own on 3 whose 3 was closed)
 * A result of 0 leaves errno as the caller had it. The value on return is
 * the call's own: neither the trace callback (which may change errno) nor
 * the closing of the files a call opened can change it.
 *
 * When two causes hold, the first step that fails decides errno. The steps
 * come in this order: the with_files functions open their files (input,
 * output, error); the command line is checked (null, then the working copy,
 * then the word count); the argument vector and the streams are checked
 * (null first, then a stream without a descriptor); the child is created
 * and waited for. So a 16-word command line with a null stream gives E2BIG,
 * and a null command line whose input file is missing gives ENOENT.
 * exec_cat_file opens, checks that out_fp has a file of its own and is no
 * copy onto itself, copies and closes; a close that fails after a failed
 * read or write leaves the errno of that first failure, and so does a close
 * that fails after the error file could not be opened.
 *
 * Tracing: each exec_cmd_* function takes an `exec_print_fn`. When it is not
 * null the function narrates what it does, one line per call of the
 * callback, on the calling thread and before it returns; never in the child.
 * The line lives on the function's stack and is valid only during the
 * callback. The callback must return normally: one that leaves with
 * longjmp, pthread_exit or a C++ exception skips every cleanup of the call
 * (the library is built without unwind tables), so the files the with_files
 * functions opened stay open, a command's working copy is never freed and
 * the thread stays at PTHREAD_CANCEL_DISABLE. The library does not try to
 * make that safe. Lines end in a newline unless they were cut to fit their buffer
 * (255 characters; 511 for the command-line line). Caller text is inserted
 * as data, never used as a format.
 *
 * Thread-safety: every function may be called from several threads at once.
 * The library keeps no state, takes no lock, and leaves the caller's signal
 * dispositions and mask as they were (the calling thread has every signal
 * blocked from just before the child is created until the child's program
 * has started, and gets its own mask back bit for bit). Each call waits only for its own
 * child. The files that the with_files functions and exec_cat_file open are
 * close-on-exec, so a child that another thread starts meanwhile does not
 * inherit them.
 *
 * The child borrows the caller's memory until execve, as posix_spawn's
 * does: it is made with clone(CLONE_VM | CLONE_VFORK), so a call costs the
 * same from a caller of any size and commits no memory (it works under
 * strict overcommit, vm.overcommit_memory=2), and the calling thread waits
 * until the program has started or the child has ended. Between its
 * creation and execve the child only resets each signal the caller handles
 * to its default, moves descriptors (dup2, fcntl), restores the caller's
 * signal mask and calls execve (or exits with the error number), all with
 * the kernel's own calls: no allocation, no lock, no stdio, no errno, none
 * of the caller's code. It writes nothing but its own stack: 4 KiB in the
 * call's frame, of which it uses a few hundred bytes. A whole call takes
 * 3.6 to 5.1 KiB of the calling thread's stack, the trace callback's own
 * aside (see "Stack and signals" below). A signal sent to the caller's
 * process group meanwhile (Ctrl-C, a terminal resize) therefore never runs
 * the caller's handler, atexit handlers or buffer flushes in the child: it
 * waits until the handlers are reset, and then takes its default action.
 *
 * What a caller sees of that child
 * - No pthread_atfork handler runs for a call.
 * - The calling thread stays in the call, with signals blocked, until the
 *   program has started: a child stopped before its execve holds it there
 *   until the child is continued (SIGCONT) or killed.
 * - A tracer of the caller sees a vfork event (PTRACE_O_TRACEVFORK).
 * - environ is read while the caller's other threads run, as posix_spawn
 *   reads it: setenv or putenv in another thread during a call is not safe.
 * - The child is made by the library's own clone system call, not the C
 *   library's clone(): a clone() of a preloaded library or of a sanitizer
 *   never runs for a call. qemu-user and valgrind run that child as a plain
 *   fork. Where a sandbox refuses a child that shares memory without being
 *   a thread (a seccomp filter answering EPERM or ENOSYS), that call's
 *   child is a copy made without CLONE_VM. The child borrows the caller's
 *   memory on x86-64, i386, ARM, AArch64, riscv64, ppc64le, 32-bit
 *   PowerPC, s390x and 32-bit MIPS (o32, built by GCC); elsewhere (x32
 *   among them) it is made with fork(), which does run the pthread_atfork
 *   handlers and copies the caller's page tables.
 *
 * Stack and signals: what a call needs of its thread
 * - 3.6 to 5.1 KiB of the calling thread's stack, the trace callback's own
 *   aside. A musl thread created with PTHREAD_STACK_MIN (2048 bytes) dies
 *   with SIGSEGV in every exec_cmd_* call: a thread that calls the library
 *   needs that much free stack on top of what it uses itself.
 * - A call made with less than about 4.5 KiB of stack left faults while
 *   every signal is blocked, so the kernel kills the process at once: the
 *   caller's SIGSEGV handler (a crash reporter) cannot run.
 * - From a signal handler running on an alternate stack (sigaltstack)
 *   smaller than 8 KiB, the call writes below that stack.
 * - A Ctrl-Z (SIGTSTP) that lands between the child's creation and its
 *   execve stops only the child; the calling thread then waits with every
 *   signal blocked, so the job does not stop and Ctrl-C does nothing until
 *   the child gets SIGCONT. glibc's posix_spawn does the same.
 * - setuid() and the other set*id calls in another thread wait for as long
 *   as a child is held before its execve: the C library applies them to
 *   every thread with a signal, which the calling thread has blocked.
 *
 * Cancellation: no function is a cancellation point. Each holds off the
 * calling thread's cancellation for its whole duration
 * (pthread_setcancelstate) and puts the caller's state back, keeping errno,
 * before it returns; a request that arrives meanwhile takes effect at the
 * thread's next cancellation point after the call. So a call always reaps
 * its child and closes its files, and a thread waiting for a long-running
 * child cannot be cancelled until that child ends.
 *
 * The caller's process state
 * - Descriptor 0, 1 or 2 closed (a daemon): each file still reaches only
 *   its own slot in the child, and a slot that the caller had closed and
 *   named no file for is closed in the child too.
 * - Ignored signals and the signal mask are inherited by the child, as
 *   execve keeps them: a caller that ignores SIGPIPE starts children that
 *   ignore it too (and a shell cannot undo that in them). Workaround: catch
 *   the signal with an empty handler instead of ignoring it (a handled
 *   signal starts at its default in the child; for SIGPIPE the caller's
 *   writes still fail with EPIPE), and unblock signals with pthread_sigmask
 *   on the calling thread around the call (the child takes that thread's
 *   mask).
 * - A child that makes itself traced (PTRACE_TRACEME) stops on each signal;
 *   the call lets it go with that signal (the SIGTRAP it takes after its
 *   own execve is dropped, and so is one it sends itself with kill(), which
 *   looks the same) and returns only once the child has terminated. A
 *   waitpid(-1, ...) of the caller's own, in a handler or another thread,
 *   can take such a stop from the call, as it can take the child's end
 *   (ECHILD); the call then waits for as long as the child stays stopped.
 *
 * Caveats: a program that cannot be started still gives 0; nothing is
 * flushed before the child is created, so text still buffered in a stream
 * shared with the child lands after the child's.
 */
#ifndef KELMAR_UTILS_H
#define KELMAR_UTILS_H

#include <stdio.h> /* NOLINT(modernize-deprecated-headers): C header */

#if defined(KELMAR_UTILS_BUILDING)
#define KELMAR_UTILS_API __attribute__((visibility("default")))
#else
#define KELMAR_UTILS_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/*
 * The trace callback: receives one NUL-terminated line, normally ending in
 * a newline. The pointer is valid only during the call.
 */
typedef void (*exec_print_fn)(const char *line); /* NOLINT(modernize-use-using) */

/*
 * Runs argv[0] (used as a path, unchanged) with the argument vector `argv`
 * and the caller's environment, its descriptors 0, 1 and 2 referring to what
 * the descriptors of `in_fp`, `out_fp` and `err_fp` refer to when the call
 * begins, and waits for it to terminate.
 *
 * argv      array of strings ended by a null entry; only read. Entry 0 may
 *           itself be null (the child then fails to start a program).
 * in_fp, out_fp, err_fp
 *           open streams; they stay the caller's and are never read,
 *           written, flushed or closed. A stream that is the object `stdin`,
 *           `stdout` or `stderr` in its own place leaves that descriptor as
 *           the child inherits it. Streams may alias each other (out_fp ==
 *           err_fp shares one file; stdout and stderr swapped really swap:
 *           that takes one spare descriptor, copied above 2 and
 *           close-on-exec before the child is created and closed once it
 *           exists; with none to be had the call fails, EMFILE).
 *           Any other stream must have a descriptor: one that has none
 *           (open_memstream, fmemopen, fopencookie: fileno gives -1) is
 *           refused with EBADF, as nothing could redirect the child to it.
 *           Other descriptors of the caller stay open in the child
 *           unless they are close-on-exec.
 * print_fn  trace callback or null.
 *
 * Returns 0 when the child ended by exiting (any status, also when the
 * program could not be started), leaving errno alone; -1 with errno 0 when
 * it was ended by a signal; -1 with clone's (or fork's) errno when no child
 * could be created; -1 with EMFILE when the streams swap descriptors and no spare
 * descriptor is left for the swap (no child); -1 with ECHILD when the wait
 * failed (SIGCHLD set to SIG_IGN, when the program has run to its end, or
 * a handler of the caller reaped the child first); -1 with EINVAL when argv
 * or a stream is null, and with EBADF when a stream has no descriptor (in
 * both cases no child and no trace). An interrupted wait is resumed, and a
 * stopped traced child let go: the call returns only once its child has
 * terminated, and leaves no zombie.
 *
 * Traces, before the child is created, one line per entry of argv:
 *   "  arg[%d]: %s\n"
 */
KELMAR_UTILS_API int exec_cmd_argv_with_io_print(char *const argv[], FILE *in_fp, FILE *out_fp,
                                                 FILE *err_fp, exec_print_fn print_fn);

/*
 * Splits the command line `cmd` at blanks and tabs into words (no quoting,
 * escapes, expansion or redirection) and runs them as
 * exec_cmd_argv_with_io_print would, with the same streams and callback.
 *
 * cmd       NUL-terminated command line; only read (a string constant will
 *           do). At most 15 words.
 *
 * Returns the launcher's result, with its errno; -1 with EINVAL when `cmd`
 * is null (no trace), with ENOMEM when the working copy of the command line
 * cannot be allocated, with E2BIG when it holds 16 words or more (nothing is
 * run in either case). An empty line, or one of blanks and tabs only, still
 * creates a child, which fails to start a program: 0.
 *
 * Traces first, whatever follows, the command line as given:
 *   "  ORIGINAL CMD: %s\n"     (cut after 511 characters)
 * then the launcher's argument lines when the words are run.
 */
KELMAR_UTILS_API int exec_cmd_with_io_print(const char *cmd, FILE *in_fp, FILE *out_fp,
                                            FILE *err_fp, exec_print_fn print_fn);

/*
 * Opens the named files, runs argv with exec_cmd_argv_with_io_print on them,
 * closes what it opened, and reports.
 *
 * in_path   opened with mode "re" (reading, close-on-exec); null for the
 *           caller's `stdin`.
 * out_path  opened with mode "ae" (appending, close-on-exec: created when
 *           missing, never truncated); null for the caller's `stdout`.
 * err_path  opened with mode "ae" as a stream of its own; null for the
 *           caller's `stderr`; the very same pointer as out_path shares the
 *           output stream (equal texts at different addresses open the file
 *           twice).
 * Being close-on-exec, each file reaches the child only at its 0, 1 or 2.
 * The files are opened in the order input, output, error, and closed in the
 * reverse order once the child has ended; a failed close is not reported.
 * The standard streams are never closed.
 *
 * Returns the stream-level result and errno, or -1 with fopen's errno when
 * a file cannot be opened (no later file is opened and nothing is run).
 *
 * Traces, before any file is opened (a null path shows as "(null)"):
 *   "ENTER exec_cmd_argv_with_files_print\n", "\n",
 *   "  input: %s\n", "  output: %s\n", "  error: %s\n"
 * then the stream-level lines, then, after every opened file is closed and
 * unless the input file could not be opened:
 *   "EXIT exec_cmd_argv_with_files_print [0x%08X] %d\n"   (result twice)
 */
KELMAR_UTILS_API int exec_cmd_argv_with_files_print(char *const argv[], const char *in_path,
                                                    const char *out_path, const char *err_path,
                                                    exec_print_fn print_fn);

/*
 * As exec_cmd_argv_with_files_print, with a command line run by
 * exec_cmd_with_io_print, and tracing its own name "exec_cmd_with_files_print"
 * in the ENTER and EXIT lines. A refused command line (16 words or more)
 * still creates the output file and gives -1 with E2BIG.
 */
KELMAR_UTILS_API int exec_cmd_with_files_print(const char *cmd, const char *in_path,
                                               const char *out_path, const char *err_path,
                                               exec_print_fn print_fn);

/*
 * Copies the whole content of the file `path`, byte for byte, to `out_fp`,
 * in chunks of 256 bytes. `out_fp` stays the caller's: it is written
 * through stdio and never flushed, repositioned or closed, so the bytes may
 * still sit in its buffer when the call returns. No trace.
 *
 * The file is opened close-on-exec (mode "re"): a child that another thread
 * starts during the copy does not inherit it, even where it landed on a
 * descriptor 0, 1 or 2 that the caller had closed.
 *
 * Returns 0 when the copy is complete, and also when either argument is
 * null (nothing is done), leaving errno alone. Returns -1, with errno as
 * the failing step set it (EIO when it set none, as a custom stream's write
 * may), when the file cannot be opened, when a read fails (a directory, for
 * instance: EISDIR), when a write to out_fp fails or is short (copying
 * stops there), or when closing the file fails (EOF). A write fails when
 * fwrite comes back short or when it set out_fp's error indicator (an
 * unbuffered custom stream may report the whole count of a failed write);
 * an indicator that out_fp already had when the call began does not count.
 * Returns -1 with EINVAL, having written nothing, when out_fp's descriptor
 * refers to the very regular file being copied (same device and inode): a
 * file appended to itself would grow without end. Returns -1 with EBADF,
 * having written nothing, when the caller had closed out_fp's descriptor
 * and the file opened here took its number (stdout with descriptor 1
 * closed, or a stream of the caller's own on any other number whose
 * descriptor was closed): the stream has no open file of its own. The file
 * is closed before the call returns.
 */
KELMAR_UTILS_API int exec_cat_file(const char *path, FILE *out_fp);

#ifdef __cplusplus
}
#endif

#endif /* KELMAR_UTILS_H */
