/* SPDX-FileCopyrightText: 2026 the kelmar-utils authors */
/* SPDX-License-Identifier: MIT */
/* kelmar-run: the library from the shell.
 *
 *   kelmar-run [-i IN] [-o OUT] [-e ERR | -E] [-t] -- PROGRAM [ARG...]
 *   kelmar-run [-i IN] [-o OUT] [-e ERR | -E] [-t] -c 'COMMAND LINE'
 *   kelmar-run --cat FILE
 *
 * Exit status: 0 when the library's result is 0, 1 when it is -1 (with a
 * line on standard error that says why), 2 for a usage error (a line, then
 * the usage line), 126 when the program or the interpreter its "#!" line
 * names is not executable and 127 when it is not found (then nothing is
 * run). */
#include <errno.h>
#include <fcntl.h>
#include <getopt.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kelmar_utils.h"

#ifndef KELMAR_VERSION
#define KELMAR_VERSION "unknown"
#endif

enum {
  EXIT_RAN = 0,
  EXIT_FAILED = 1,
  EXIT_USAGE = 2,
  EXIT_NOT_EXECUTABLE = 126,
  EXIT_NOT_FOUND = 127
};

static const char usage_line[] =
    "usage: kelmar-run [-i IN] [-o OUT] [-e ERR | -E] [-t] (-c 'COMMAND LINE' | [--] PROGRAM "
    "[ARG...]) | --cat FILE";

static int usage_error(const char *why, const char *what) {
  fprintf(stderr, "kelmar-run: %s%s\n%s\n", why, what, usage_line);
  return EXIT_USAGE;
}

static void print_help(void) {
  printf("%s\n\n", usage_line);
  puts(
      "Runs PROGRAM with its arguments, or a command line split at blanks and tabs\n"
      "(no shell), with its standard streams taken from files, and waits for it.\n"
      "\n"
      "  -i IN      standard input from the file IN\n"
      "  -o OUT     standard output appended to the file OUT\n"
      "  -e ERR     standard error appended to the file ERR\n"
      "  -E         standard error into the output file, as one stream (needs -o)\n"
      "  -t         print the trace lines to standard error\n"
      "  -c LINE    run a command line instead of PROGRAM [ARG...]\n"
      "  --cat FILE copy FILE to standard output\n"
      "  -h, --help, --version   (alone)\n"
      "\n"
      "Without -i, -o or -e the program shares kelmar-run's own streams.\n"
      "\n"
      "Exit status:\n"
      "  0    the program ended by exiting, with any status of its own\n"
      "  1    it was ended by a signal, or nothing could be run (a file could not be\n"
      "       opened, no process could be created, more than 15 words); --cat failed\n"
      "  2    usage error\n"
      "  126  the program, or the interpreter its #! line names, is not executable;\n"
      "       nothing was run\n"
      "  127  the program, or the interpreter its #! line names, was not found;\n"
      "       nothing was run\n"
      "On status 1, 126 and 127 one line on standard error says why; on status 2\n"
      "a line says why and the usage line follows.");
}

struct options {
  const char *in, *out, *err, *cmd, *cat;
  int err_to_out, trace;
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

/* -h, --help and --version stand alone: "-th" is refused as "-t -h" is. */
static int help_or_version(int c, int argc, char **argv) {
  const char *given = argv[optind - 1];
  const int long_form = given[1] == '-';
  if (argc != 2 || (!long_form && given[2] != '\0')) {
    return usage_error(long_form ? given : "-h", " takes no other option or argument");
  }
  if (c == 'h') {
    print_help();
  } else {
    printf("kelmar-run %s\n", KELMAR_VERSION);
  }
  return EXIT_RAN;
}

/* Parses the options; returns -1 to go on, otherwise the exit status. */
static int parse(int argc, char **argv, struct options *o) {
  static const struct option long_options[] = {{"cat", required_argument, NULL, 'C'},
                                               {"help", no_argument, NULL, 'h'},
                                               {"version", no_argument, NULL, 'V'},
                                               {NULL, 0, NULL, 0}};
  int c;
  opterr = 0;
  /* "+": stop at the program's name, so that its own options stay its own. */
  while ((c = getopt_long(argc, argv, "+:hi:o:e:Etc:", long_options, NULL)) != -1) {
    switch (c) {
      case 'i':
        o->in = optarg;
        break;
      case 'o':
        o->out = optarg;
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
        return help_or_version(c, argc, argv);
      default: /* ':' or '?' */
        return option_error(c, argv);
    }
  }
  if (o->err != NULL && o->err_to_out) {
    return usage_error("-e and -E exclude each other", "");
  }
  if (o->err_to_out && o->out == NULL) {
    return usage_error("-E needs -o", "");
  }
  return -1;
}

/* As env(1) and nohup(1) do: a program that is not there gives 127, one that
 * cannot be executed 126. Returns -1 when the path passes, else the status,
 * with *error saying why. */
static int path_status(const char *path, int *error) {
  struct stat info;
  if (stat(path, &info) != 0) {
    *error = errno;
    return *error == ENOENT || *error == ENOTDIR ? EXIT_NOT_FOUND : EXIT_NOT_EXECUTABLE;
  }
  if (S_ISDIR(info.st_mode)) {
    *error = EISDIR;
    return EXIT_NOT_EXECUTABLE;
  }
  if (!S_ISREG(info.st_mode)) {
    *error = EACCES; /* what execve says of a device or a pipe */
    return EXIT_NOT_EXECUTABLE;
  }
  if (access(path, X_OK) != 0) {
    *error = errno;
    return EXIT_NOT_EXECUTABLE;
  }
  return -1;
}

/* What execve would run a "#!" script with: the first word after "#!", up to
 * a blank, tab, newline or the end of the file, left in `line` (the kernel
 * reads at most 256 bytes of it too). Returns 1 with the interpreter's name,
 * 0 when there is none to check (no "#!", an unreadable file, a name that
 * runs past the bytes read), -1 when the line names no interpreter. */
static int interpreter(const char *path, char *line, size_t size) {
  /* O_NONBLOCK: a file swapped for a FIFO since the stat must not hang us. */
  const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  ssize_t got;
  size_t start;
  size_t length;
  if (fd < 0) {
    return 0;
  }
  got = read(fd, line, size - 1);
  close(fd);
  if (got < 2 || line[0] != '#' || line[1] != '!') {
    return 0;
  }
  line[got] = '\0';
  start = 2 + strspn(line + 2, " \t");
  length = strcspn(line + start, " \t\n");
  if (start + length == (size_t)got && got == (ssize_t)(size - 1)) {
    return 0;
  }
  if (length == 0) {
    return -1;
  }
  memmove(line, line + start, length);
  line[length] = '\0';
  return 1;
}

/* A name from a file, with its control characters in caret notation as
 * cat -v shows them: the carriage return of a script saved with CRLF line
 * ends would otherwise send the cursor back over the message. */
static void put_name(const char *name) {
  for (; *name != '\0'; ++name) {
    const unsigned char c = (unsigned char)*name;
    if (c < 0x20 || c == 0x7f) {
      putc('^', stderr);
      putc(c == 0x7f ? '?' : c + '@', stderr);
    } else {
      putc(c, stderr);
    }
  }
}

/* The program, and the interpreter of a script: one level of "#!" only, as
 * an interpreter that is itself a script is rare. Returns -1 to run it, or
 * the status to exit with, having said why; then nothing is run. */
static int check_program(const char *path) {
  char line[257];
  int error = 0;
  int status = path_status(path, &error);
  if (status >= 0) {
    fprintf(stderr, "kelmar-run: %s: %s\n", path, strerror(error));
    return status;
  }
  switch (interpreter(path, line, sizeof line)) {
    case -1:
      fprintf(stderr, "kelmar-run: %s: the #! line names no interpreter\n", path);
      return EXIT_NOT_EXECUTABLE;
    case 1:
      status = path_status(line, &error);
      if (status >= 0) {
        fprintf(stderr, "kelmar-run: %s: interpreter ", path);
        put_name(line);
        fprintf(stderr, ": %s\n", strerror(error));
      }
      return status;
    default:
      return -1;
  }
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

/* One line on standard error for a result of -1, from errno and the trace. */
static void explain(const struct options *o, const char *program, int error) {
  if (!seen.ran) {
    const char *file = failed_file(o);
    fprintf(stderr, "kelmar-run: %s: %s\n", file != NULL ? file : "a file", strerror(error));
  } else if (error == 0) {
    fprintf(stderr, "kelmar-run: %s: ended by a signal\n", program);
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

static int run(int argc, char **argv, const struct options *o) {
  char *word = NULL;
  const char *program;
  const char *err = o->err_to_out ? o->out : o->err; /* the same pointer: one stream */
  int status;
  if ((o->cmd != NULL) == (optind < argc)) {
    return usage_error(o->cmd ? "-c takes no PROGRAM" : "nothing to run", "");
  }
  if (o->cmd != NULL && (word = first_word(o->cmd)) == NULL) {
    fprintf(stderr, "kelmar-run: %s\n", strerror(ENOMEM));
    return EXIT_FAILED;
  }
  program = o->cmd != NULL ? word : argv[optind];
  if (*program == '\0') {
    fputs(o->cmd != NULL ? "kelmar-run: the command line names no program\n"
                         : "kelmar-run: the program name is empty\n",
          stderr);
    free(word);
    return EXIT_NOT_FOUND;
  }
  status = check_program(program);
  if (status < 0) {
    int result;
    int error;
    seen.trace = o->trace;
    fflush(NULL); /* nothing of ours may land after the program's output */
    result = o->cmd ? exec_cmd_with_files_print(o->cmd, o->in, o->out, err, observe)
                    : exec_cmd_argv_with_files_print(argv + optind, o->in, o->out, err, observe);
    error = errno;
    if (result != 0) {
      explain(o, program, error);
    }
    status = result == 0 ? EXIT_RAN : EXIT_FAILED;
  }
  free(word);
  return status;
}

int main(int argc, char **argv) {
  struct options o;
  int status;
  /* SIGCHLD ignored, as a caller may hand it on through execve, makes the
   * kernel reap the child itself, and the library's wait then fails. */
  signal(SIGCHLD, SIG_DFL);
  memset(&o, 0, sizeof o);
  status = parse(argc, argv, &o);
  if (status >= 0) {
    return status;
  }
  if (o.cat != NULL) {
    if (o.in || o.out || o.err || o.err_to_out || o.trace || o.cmd || optind < argc) {
      return usage_error("--cat takes no other option or argument", "");
    }
    status = EXIT_RAN;
    if (exec_cat_file(o.cat, stdout) != 0) {
      /* Both arguments are set, so EINVAL means the file is standard output
         itself (kelmar-run --cat log >>log), which would grow without end. */
      fprintf(stderr, "kelmar-run: %s: %s\n", o.cat,
              errno == EINVAL ? "input file is output file" : strerror(errno));
      status = EXIT_FAILED;
    }
  } else {
    status = run(argc, argv, &o);
  }
  if (fflush(stdout) != 0) {
    fprintf(stderr, "kelmar-run: standard output: %s\n", strerror(errno));
    return EXIT_FAILED;
  }
  return status;
}
