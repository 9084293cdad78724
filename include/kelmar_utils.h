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
 *   -1  nothing was run or the child was ended by a signal: bad arguments, no
 *       child could be created, the wait for the child failed, a command line
 *       of 16 words or more, the working copy of a command line could not be
 *       allocated, or a named file could not be opened.
 *
 * Tracing: each exec_cmd_* function takes an `exec_print_fn`. When it is not
 * null the function narrates what it does, one line per call of the
 * callback, on the calling thread and before it returns; never in the child.
 * The line lives on the function's stack and is valid only during the
 * callback. Lines end in a newline unless they were cut to fit their buffer
 * (255 characters; 511 for the command-line line). Caller text is inserted
 * as data, never used as a format.
 *
 * Thread-safety: every function may be called from several threads at once.
 * The library keeps no state, takes no lock, and changes no signal
 * disposition or mask. Each call waits only for its own child.
 *
 * Caveats: a program that cannot be started still gives 0; nothing is
 * flushed before the child is created, so text still buffered in a stream
 * shared with the child lands after the child's; files opened by the
 * with_files functions are not close-on-exec, so a child started by another
 * thread meanwhile inherits them; the child is created with fork(), whose cost
 * grows with the caller's resident memory.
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
 *           err_fp shares one file; stdout and stderr swapped really swap).
 *           A stream without a descriptor (fmemopen) leaves its descriptor as
 *           inherited. Other descriptors of the caller stay open in the child
 *           unless they are close-on-exec.
 * print_fn  trace callback or null.
 *
 * Returns 0 when the child ended by exiting (any status, also when the
 * program could not be started), -1 when it was ended by a signal, when no
 * child could be created, when the wait failed (for instance SIGCHLD set to
 * SIG_IGN, or a handler of the caller reaped the child first), and when argv
 * or a stream is null (then no child and no trace). An interrupted wait is
 * resumed: the call returns only once its child has terminated.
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
 * Returns the launcher's result; -1 when `cmd` is null (no trace), when the
 * working copy of the command line cannot be allocated, or when it holds 16
 * words or more (nothing is run in either case). An empty line, or one of
 * blanks and tabs only, still creates a child, which fails to start a
 * program: 0.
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
 * in_path   opened with mode "r"; null for the caller's `stdin`.
 * out_path  opened with mode "a" (created when missing, never truncated);
 *           null for the caller's `stdout`.
 * err_path  opened with mode "a" as a stream of its own; null for the
 *           caller's `stderr`; the very same pointer as out_path shares the
 *           output stream (equal texts at different addresses open the file
 *           twice).
 * The files are opened in the order input, output, error, are not
 * close-on-exec, and are closed in the reverse order once the child has
 * ended. The standard streams are never closed.
 *
 * Returns the stream-level result, or -1 when a file cannot be opened (no
 * later file is opened and nothing is run).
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
 * still creates the output file and gives -1.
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
 * Returns 0 when the copy is complete, and also when either argument is
 * null (nothing is done); -1 when the file cannot be opened, when a read
 * fails (a directory, for instance), when a write to out_fp is short
 * (copying stops there; the stream's error indicator tells), or when closing
 * the file fails (EOF). The file is closed before the call returns.
 */
KELMAR_UTILS_API int exec_cat_file(const char *path, FILE *out_fp);

#ifdef __cplusplus
}
#endif

#endif /* KELMAR_UTILS_H */
