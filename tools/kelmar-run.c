/* kelmar-run: the library from the shell.
 *
 *   kelmar-run [-i IN] [-o OUT] [-e ERR | -E] [-t] -- PROGRAM [ARG...]
 *   kelmar-run [-i IN] [-o OUT] [-e ERR | -E] [-t] -c 'COMMAND LINE'
 *   kelmar-run --cat FILE
 *
 * Exit status: 0 when the library's result is 0, 1 when it is -1, 2 for a
 * usage error. */
#include <getopt.h>
#include <stdio.h>
#include <string.h>

#include "kelmar_utils.h"

#ifndef KELMAR_VERSION
#define KELMAR_VERSION "unknown"
#endif

enum { EXIT_RAN = 0, EXIT_FAILED = 1, EXIT_USAGE = 2 };

static const char usage_line[] =
    "usage: kelmar-run [-i IN] [-o OUT] [-e ERR | -E] [-t] (-c 'COMMAND LINE' | [--] PROGRAM "
    "[ARG...]) | --cat FILE";

static void trace_to_stderr(const char *line) { fputs(line, stderr); }

static int usage_error(const char *why) {
  fprintf(stderr, "kelmar-run: %s\n%s\n", why, usage_line);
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
      "  --help, --version\n"
      "\n"
      "Without -i, -o or -e the program shares kelmar-run's own streams.\n"
      "Exit status: 0 when the program ended by exiting (with any status, also when it\n"
      "could not be started), 1 when it was ended by a signal or nothing could be run,\n"
      "2 for a usage error.");
}

struct options {
  const char *in, *out, *err, *cmd, *cat;
  int err_to_out, trace;
};

/* Parses the options; returns -1 to go on, otherwise the exit status. */
static int parse(int argc, char **argv, struct options *o) {
  static const struct option long_options[] = {{"cat", required_argument, NULL, 'C'},
                                               {"help", no_argument, NULL, 'h'},
                                               {"version", no_argument, NULL, 'V'},
                                               {NULL, 0, NULL, 0}};
  int c;
  opterr = 0;
  /* "+": stop at the program's name, so that its own options stay its own. */
  while ((c = getopt_long(argc, argv, "+:i:o:e:Etc:", long_options, NULL)) != -1) {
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
        print_help();
        return EXIT_RAN;
      case 'V':
        printf("kelmar-run %s\n", KELMAR_VERSION);
        return EXIT_RAN;
      case ':':
        return usage_error("an option needs its argument");
      default:
        return usage_error("unknown option");
    }
  }
  if (o->err != NULL && o->err_to_out) {
    return usage_error("-e and -E exclude each other");
  }
  if (o->err_to_out && o->out == NULL) {
    return usage_error("-E needs -o");
  }
  return -1;
}

int main(int argc, char **argv) {
  struct options o;
  int status;
  int result;
  memset(&o, 0, sizeof o);
  status = parse(argc, argv, &o);
  if (status >= 0) {
    return status;
  }

  if (o.cat != NULL) {
    if (o.in || o.out || o.err || o.err_to_out || o.trace || o.cmd || optind < argc) {
      return usage_error("--cat takes no other option or argument");
    }
    result = exec_cat_file(o.cat, stdout);
  } else {
    const char *err = o.err_to_out ? o.out : o.err; /* the same pointer: one stream */
    exec_print_fn print_fn = o.trace ? trace_to_stderr : NULL;
    if ((o.cmd != NULL) == (optind < argc)) {
      return usage_error(o.cmd ? "-c takes no PROGRAM" : "nothing to run");
    }
    fflush(NULL); /* nothing of ours may land after the program's output */
    result = o.cmd ? exec_cmd_with_files_print(o.cmd, o.in, o.out, err, print_fn)
                   : exec_cmd_argv_with_files_print(argv + optind, o.in, o.out, err, print_fn);
  }
  if (fflush(stdout) != 0) {
    return EXIT_FAILED;
  }
  return result == 0 ? EXIT_RAN : EXIT_FAILED;
}
