/* SPDX-FileCopyrightText: 2026 the kelmar-utils authors */
/* SPDX-License-Identifier: MIT */
/* kelmar-run: the library from the shell.
 *
 *   kelmar-run [-i IN] [-o OUT | -O OUT] [-e ERR | -E] [-t] -- PROGRAM [ARG...]
 *   kelmar-run [-i IN] [-o OUT | -O OUT] [-e ERR | -E] [-t] -c 'COMMAND LINE'
 *   kelmar-run --cat FILE
 *
 * Exit status, as env(1) gives it: the program's own status when it
 * exited, 128 + the signal's number when a signal ended it, 126 when it was
 * found but cannot be run, 127 when it was not found, 125 when kelmar-run
 * itself failed (a usage error, a file that cannot be opened, no process,
 * a command line of more than 15 words, a copy that failed).
 *
 * kelmar-run passes no signal on: a SIGTERM or SIGINT sent to its pid
 * alone ends it, not the program, while one sent to the process group (a
 * terminal's Ctrl-C, timeout without --foreground, a service manager)
 * reaches the program too. */
#include <errno.h>
#include <fcntl.h>
#include <getopt.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "child_status.h"
#include "kelmar_utils.h"
#include "program_check.h"

#ifndef KELMAR_VERSION
#define KELMAR_VERSION "unknown"
#endif

enum { EXIT_DONE = 0, EXIT_TOOL_FAILED = 125, EXIT_SIGNAL_BASE = 128 };

static const char usage_line[] =
    "usage: kelmar-run [-i IN] [-o OUT | -O OUT] [-e ERR | -E] [-t] (-c 'COMMAND LINE' | [--] "
    "PROGRAM [ARG...]) | --cat FILE";

/* One line that says what is wrong, then where to look, as coreutils does. */
static int usage_error(const char *why, const char *what) {
  fprintf(stderr, "kelmar-run: %s%s\nTry 'kelmar-run --help' for more information.\n", why, what);
  return EXIT_TOOL_FAILED;
}

static void print_help(void) {
  printf("%s\n\n", usage_line);
  puts(
      "Runs PROGRAM with its arguments, or a command line split at blanks and tabs\n"
      "(no shell), with its standard streams taken from files, and waits for it.\n"
      "A PROGRAM without a slash is looked up in PATH, as execvp does; the first\n"
      "word of a command line is a path, and is not looked up.\n"
      "\n"
      "  -i IN      standard input from the file IN\n"
      "  -o OUT     standard output appended to the file OUT (created when missing)\n"
      "  -O OUT     the same, but OUT is emptied first, as the shell's > does\n"
      "  -e ERR     standard error appended to the file ERR\n"
      "  -E         standard error into the output file, as one stream (needs -o or -O)\n"
      "  -t         print the trace lines to standard error\n"
      "  -c LINE    run a command line instead of PROGRAM [ARG...]\n"
      "  --cat FILE copy FILE to standard output\n"
      "  -h, --help, --version   (alone)\n"
      "\n"
      "Without -i, -o, -O or -e the program shares kelmar-run's own streams.\n"
      "\n"
      "Exit status, as env(1) gives it:\n"
      "  N    the program exited with status N\n"
      "  128+N  a signal numbered N ended the program\n"
      "  125  kelmar-run itself failed: a usage error, a file could not be opened,\n"
      "       no process could be created, more than 15 words; --cat failed\n"
      "  126  the program, or the interpreter or loader it names, was found but\n"
      "       cannot be run; nothing was run\n"
      "  127  the program, or the interpreter or loader it names, was not found;\n"
      "       nothing was run\n"
      "On status 125, 126 and 127 one line on standard error says why.");
}

struct options {
  const char *in, *out, *err, *cmd, *cat;
  int err_to_out, empty_out, trace;
};

/* How far a call got, as its trace shows it. The callback takes no context,
 * so this one call's record lives at file scope. */
struct progress {
  int trace;
  int ran;    /* a line of the stream-level functions came */
  int exited; /* the EXIT line came */
};
static struct progress seen; /* NOLINT(cppcoreguidelines-avoid-non-const-global-variables) */

static void observe(const char *line) {
  if (strncmp(line, "  ORIGINAL CMD: ", 16) == 0 || strncmp(line, "  arg[", 6) == 0) {
    seen.ran = 1;
  } else if (strncmp(line, "EXIT ", 5) == 0) {
    seen.exited = 1;
  }
  if (seen.trace) {
    fputs(line, stderr);
  }
}

static const char *option_name(int c) {
  static char short_name[3] = "-?";
  if (c == 'C') {
    return "--cat";
  }
  short_name[1] = (char)c;
  return short_name;
}

/* The usage error for what getopt_long refused: ':' for a missing argument,
 * '?' for an unknown option. It gives "--help=x" back as the option's own
 * letter, so 'h' or 'V' after '?' is a long option written with an argument. */
static int option_error(int c, char **argv) {
  if (c == ':') {
    return usage_error(option_name(optopt),
                       optopt == 'c' ? " needs a command line" : " needs a file name");
  }
  if (optopt == 'h' || optopt == 'V') {
    return usage_error(optopt == 'h' ? "--help" : "--version", " takes no argument");
  }
  return usage_error("unknown option ", optopt != 0 ? option_name(optopt) : argv[optind - 1]);
}

/* -h, --help and --version stand alone: "-th" is refused as "-t -h" is, and
 * so is "-ht". The argument is argv[1] itself: while getopt is inside a
 * cluster, optind still points at it, and argv[optind - 1] would be the
 * program's own name. */
static int help_or_version(int c, int long_form, int argc, char **argv) {
  if (argc != 2 || (!long_form && strcmp(argv[1], "-h") != 0)) {
    return usage_error(!long_form ? "-h"
                       : c == 'h' ? "--help"
                                  : "--version",
                       " takes no other option or argument");
  }
  if (c == 'h') {
    print_help();
  } else {
    printf("kelmar-run %s\n", KELMAR_VERSION);
  }
  return EXIT_DONE;
}

/* The conflicts between options, once all are read. */
static int check_options(const struct options *o, int out_given, int empty_given) {
  if (out_given && empty_given) {
    return usage_error("-o and -O exclude each other", "");
  }
  if (o->err != NULL && o->err_to_out) {
    return usage_error("-e and -E exclude each other", "");
  }
  if (o->err_to_out && o->out == NULL) {
    return usage_error("-E needs -o or -O", "");
  }
  return -1;
}

/* Parses the options; returns -1 to go on, otherwise the exit status. */
static int parse(int argc, char **argv, struct options *o) {
  static const struct option long_options[] = {{"cat", required_argument, NULL, 'C'},
                                               {"help", no_argument, NULL, 'h'},
                                               {"version", no_argument, NULL, 'V'},
                                               {NULL, 0, NULL, 0}};
  int c;
  int long_index = -1;
  int out_given = 0;
  int empty_given = 0;
  opterr = 0;
  /* "+": stop at the program's name, so that its own options stay its own. */
  while ((c = getopt_long(argc, argv, "+:hi:o:O:e:Etc:", long_options, &long_index)) != -1) {
    switch (c) {
      case 'i':
        o->in = optarg;
        break;
      case 'o':
      case 'O':
        o->out = optarg;
        o->empty_out = c == 'O';
        out_given |= c == 'o';
        empty_given |= c == 'O';
        break;
      case 'e':
        o->err = optarg;
        break;
      case 'E':
        o->err_to_out = 1;
        break;
      case 't':
        o->trace = 1;
        break;
      case 'c':
        o->cmd = optarg;
        break;
      case 'C':
        o->cat = optarg;
        break;
      case 'h':
      case 'V':
        return help_or_version(c, long_index >= 0, argc, argv);
      default: /* ':' or '?' */
        return option_error(c, argv);
    }
    long_index = -1;
  }
  return check_options(o, out_given, empty_given);
}

/* The first word of a command line, split as the library splits it. */
static char *first_word(const char *line) {
  const size_t start = strspn(line, " \t");
  return strndup(line + start, strcspn(line + start, " \t"));
}

/* Which named file failed to open: the input when the call ended before its
 * EXIT line; otherwise the output, unless the output is there and can be
 * opened again without creating anything, which leaves the error file. */
static const char *failed_file(const struct options *o) {
  int fd;
  if (!seen.exited) {
    return o->in;
  }
  if (o->out == NULL || o->err == NULL) {
    return o->out != NULL ? o->out : o->err;
  }
  fd = open(o->out, O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) {
    return o->out;
  }
  close(fd);
  return o->err;
}

/* One line on standard error for a call that ran nothing, or whose wait
 * failed, from errno and the trace. */
static void explain(const struct options *o, const char *program, int error) {
  if (!seen.ran) {
    const char *file = failed_file(o);
    fprintf(stderr, "kelmar-run: %s: %s\n", file != NULL ? file : "a file", strerror(error));
  } else if (error == E2BIG) {
    fputs("kelmar-run: the command line has more than 15 words\n", stderr);
  } else if (error == ECHILD) {
    fprintf(stderr, "kelmar-run: %s: the wait for it failed: %s\n", program, strerror(error));
  } else if (error == EAGAIN || error == ENOMEM) {
    fprintf(stderr, "kelmar-run: %s: cannot run it: %s\n", program, strerror(error));
  } else {
    fprintf(stderr, "kelmar-run: %s: %s\n", program, strerror(error));
  }
}

/* The status of a program that ran, from the library's result (0: it
 * exited; -1 with errno 0: a signal ended it) and the end SIGCHLD told of.
 * A signal is named, as a shell names it, since the caller's shell now sees
 * only a status; except SIGPIPE, the usual end of a writer whose reader has
 * gone (`kelmar-run yes | head -1`), of which shells say nothing either. */
static int program_status(const char *program, int result, const struct child_end *end,
                          int end_seen) {
  if (!end_seen || (result == 0) != (end->code == CLD_EXITED)) {
    fprintf(stderr, "kelmar-run: %s: its end was not seen, so its status is unknown\n", program);
    return EXIT_TOOL_FAILED;
  }
  if (end->code == CLD_EXITED) {
    return end->status;
  }
  if (end->status != SIGPIPE) {
    fprintf(stderr, "kelmar-run: %s: %s%s\n", program, strsignal(end->status),
            end->code == CLD_DUMPED ? " (core dumped)" : "");
  }
  return EXIT_SIGNAL_BASE + end->status;
}

/* Whether the library would refuse the command line (more than 15 words,
 * split at blanks and tabs as it splits them) after opening the files. */
static int too_many_words(const char *line) {
  int words = 0;
  while (*line != '\0') {
    line += strspn(line, " \t");
    if (*line != '\0') {
      ++words;
      line += strcspn(line, " \t");
    }
  }
  return words > 15;
}

/* Whether the error file can be opened for appending, as the library will
 * open it, asked without creating or opening anything (a FIFO would block
 * us): the file itself when it is there (not a directory), else its
 * directory. */
static int can_append(const char *path) {
  const char *slash = strrchr(path, '/');
  struct stat info;
  char *directory;
  int ok;
  if (stat(path, &info) == 0) {
    return !S_ISDIR(info.st_mode) && access(path, W_OK) == 0;
  }
  if (errno != ENOENT || *path == '\0' || slash == NULL) {
    return errno == ENOENT && *path != '\0' && access(".", W_OK | X_OK) == 0;
  }
  directory = slash == path ? strdup("/") : strndup(path, (size_t)(slash - path));
  ok = directory != NULL && access(directory, W_OK | X_OK) == 0;
  free(directory);
  return ok;
}

/* -O empties the output file as the shell's > would, once nothing is left
 * that refuses the run before the program starts: the check has passed,
 * the input can be read, the error file opened and the command line is not
 * too long. truncate creates nothing and never opens the file, so a FIFO
 * is neither blocked on nor handed an end of file; a failure is left to
 * the library, whose open of the same file meets it and says so. */
static void empty_output(const struct options *o) {
  if (!o->empty_out || o->out == NULL || (o->in != NULL && access(o->in, R_OK) != 0) ||
      (o->err != NULL && !o->err_to_out && !can_append(o->err)) ||
      (o->cmd != NULL && too_many_words(o->cmd))) {
    return;
  }
  if (truncate(o->out, 0) != 0) {
    return;
  }
}

static int call(const struct options *o, char **argv) {
  const char *err = o->err_to_out ? o->out : o->err; /* the same pointer: one stream */
  return o->cmd ? exec_cmd_with_files_print(o->cmd, o->in, o->out, err, observe)
                : exec_cmd_argv_with_files_print(argv, o->in, o->out, err, observe);
}

/* What one run needs, handed to the process that makes it. */
struct request {
  const struct options *options;
  const char *program;
  char **argv;
};

/* In the process made for the run alone: its status, as kelmar-run exits. */
static int run_checked(const void *context) {
  const struct request *r = context;
  struct child_end end;
  int result;
  int error;
  int end_seen;
  empty_output(r->options);
  if (watch_child_end() != 0) {
    fprintf(stderr, "kelmar-run: SIGCHLD: %s\n", strerror(errno));
    return EXIT_TOOL_FAILED;
  }
  seen.trace = r->options->trace;
  result = call(r->options, r->argv);
  error = errno;
  end_seen = take_child_end(&end);
  if (result != 0 && (!seen.ran || error != 0)) {
    explain(r->options, r->program, error);
    return EXIT_TOOL_FAILED;
  }
  return program_status(r->program, result, &end, end_seen);
}

static int run(int argc, char **argv, const struct options *o) {
  char found[PATH_MAX];
  char *word = NULL;
  const char *program;
  int status;
  if ((o->cmd != NULL) == (optind < argc)) {
    return usage_error(o->cmd ? "-c takes no PROGRAM" : "nothing to run", "");
  }
  if (o->cmd != NULL && (word = first_word(o->cmd)) == NULL) {
    fprintf(stderr, "kelmar-run: %s\n", strerror(ENOMEM));
    return EXIT_TOOL_FAILED;
  }
  program = o->cmd != NULL ? word : argv[optind];
  if (*program == '\0') {
    fputs(o->cmd != NULL ? "kelmar-run: the command line names no program\n"
                         : "kelmar-run: the program name is empty\n",
          stderr);
    free(word);
    return EXIT_NOT_FOUND;
  }
  /* The vector form searches PATH as execvp does for a name without a
     slash; the library runs the path found, which is then argv[0]. */
  if (o->cmd == NULL && strchr(program, '/') == NULL) {
    status = find_in_path(program, found);
    if (status >= 0) {
      return status;
    }
    argv[optind] = found;
    program = found;
  }
  status = check_program(program);
  if (status < 0) {
    const struct request request = {o, program, argv + optind};
    status = run_alone(run_checked, &request);
  }
  free(word);
  return status;
}

static int cat(const struct options *o, int argc) {
  if (o->in || o->out || o->err || o->err_to_out || o->trace || o->cmd || optind < argc) {
    return usage_error("--cat takes no other option or argument", "");
  }
  if (exec_cat_file(o->cat, stdout) != 0) {
    /* Both arguments are set, so EINVAL means the file is standard output
       itself (kelmar-run --cat log >>log), which would grow without end. */
    fprintf(stderr, "kelmar-run: %s: %s\n", o->cat,
            errno == EINVAL ? "input file is output file" : strerror(errno));
    return EXIT_TOOL_FAILED;
  }
  return EXIT_DONE;
}

int main(int argc, char **argv) {
  struct options o;
  int status;
  memset(&o, 0, sizeof o);
  status = parse(argc, argv, &o);
  if (status < 0) {
    status = o.cat != NULL ? cat(&o, argc) : run(argc, argv, &o);
  }
  /* What the copy or the help left in the buffer; a full disk must not
     pass for a copy made. */
  if (fflush(stdout) != 0) {
    fprintf(stderr, "kelmar-run: standard output: %s\n", strerror(errno));
    return EXIT_TOOL_FAILED;
  }
  return status;
}
