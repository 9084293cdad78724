/* SPDX-FileCopyrightText: 2026 the kelmar-utils authors */
/* SPDX-License-Identifier: MIT */
// Controls for the C library functions that the interposed test executable
// replaces (clone and fork, malloc, fopen, fclose, ptrace), and what they
// saw.
#ifndef KELMAR_TESTS_INTERPOSERS_H
#define KELMAR_TESTS_INTERPOSERS_H

#include <cstddef>
#include <string>
#include <vector>

namespace kelmar_test {

// A process creation is the library's clone() or fork().
void fail_forks_with(int error);  // 0: process creations work again
int forks_seen();
void fail_mallocs_of_size(std::size_t size);  // 0: none fail
void fail_fopen_number(int n);                // the nth fopen from now fails (EMFILE); 0: none
void fail_fcloses_with(int error);            // every fclose closes, then fails; 0: none fail
// Every child makes itself traced by its parent (PTRACE_TRACEME) as its
// first step.
void trace_children(bool on);
// The tracee is sent SIGKILL just before each ptrace request of this kind
// (a PTRACE_* value); -1: none.
void kill_tracee_before(int request);
bool malloc_interposed();      // false where a sanitizer or valgrind owns malloc
int mallocs_on_this_thread();  // calls of malloc made by this thread so far

// Records every fopen and fclose made on this thread, as "open PATH MODE"
// and "close PATH", interleaved with whatever else is appended.
void record_stdio(std::vector<std::string> *events);
void record_event(const std::string &event);  // appends to the same list

}  // namespace kelmar_test

#endif
