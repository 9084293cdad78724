/* SPDX-FileCopyrightText: 2026 the kelmar-utils authors */
/* SPDX-License-Identifier: MIT */
/* How the program kelmar-run ran came to its end. */
#ifndef KELMAR_RUN_CHILD_STATUS_H
#define KELMAR_RUN_CHILD_STATUS_H

struct child_end {
  int code;   /* CLD_EXITED, CLD_KILLED or CLD_DUMPED */
  int status; /* the exit status, or the signal's number */
};

/* Before the call: records the end of each child that SIGCHLD reports.
 * Returns 0, or -1 with errno when the handler cannot be installed. */
int watch_child_ends(void);

/* After the call, which has reaped its child: stops recording, and gives 1
 * with the end of that child in *end, or 0 when none was seen. */
int take_child_end(struct child_end *end);

#endif
