/* SPDX-FileCopyrightText: 2026 the kelmar-utils authors */
/* SPDX-License-Identifier: MIT */
/* How the program kelmar-run ran came to its end. */
#ifndef KELMAR_RUN_CHILD_STATUS_H
#define KELMAR_RUN_CHILD_STATUS_H

struct child_end {
  int code;   /* CLD_EXITED, CLD_KILLED or CLD_DUMPED */
  int status; /* the exit status, or the signal's number */
};

/* Runs `body` in a fresh process, of which the library's child will be the
 * only child, and gives the status that process exited with; or, having
 * said why on standard error, 125 when it could not be made or did not
 * exit. */
int run_alone(int (*body)(const void *context), const void *context);

/* In that process, before the call: records the end of its child, which
 * SIGCHLD reports. Returns 0, or -1 with errno when the handler cannot be
 * installed. */
int watch_child_end(void);

/* After the call, which has reaped its child: stops recording, and gives 1
 * with the child's end in *end, or 0 when none was seen. */
int take_child_end(struct child_end *end);

#endif
