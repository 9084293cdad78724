// SPDX-FileCopyrightText: 2026 the kelmar-utils authors
// SPDX-License-Identifier: MIT
// A ptrace tracer for one call of the library: it follows the child that
// borrows the caller's memory from its creation to its execve or exit, and
// says which code the child ran and which of the caller's bytes it changed.
#ifndef KELMAR_TESTS_CHILD_TRACER_H
#define KELMAR_TESTS_CHILD_TRACER_H

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kelmar_test {

// [begin, end) in the traced process; the same addresses as in the test
// process, which the caller is a fork of.
struct AddressRange {
  std::uintptr_t begin = 0;
  std::uintptr_t end = 0;
  [[nodiscard]] bool holds(std::uintptr_t address) const {
    return address >= begin && address < end;
  }
};

// Where the child's program counter may be, and what that was taken from.
struct ChildCode {
  std::vector<AddressRange> ranges;
  std::string source;  // e.g. "run_child and ... from the symbol table of PATH"
  std::string error;   // set when the code could not be found
};

// The library's own child code: the functions named in `functions` from its
// symbol table, or, when it is stripped, its text outside the PLT; on i386
// also the vDSO's __kernel_vsyscall, which the child calls through %gs.
ChildCode library_child_code(const std::vector<std::string> &functions);

// Where a changed byte is allowed: [top - below, top + above), where top is
// the top of the child's stack as the child used it. Single-stepped, top is
// the highest stack pointer the child had (a creation may keep words above
// the child's first one, to be popped); stopped only at system calls, which
// see no pop, it is the first one plus `unseen_above`, which also bounds
// how far the stack pointer may rise.
struct StackWindow {
  std::size_t below = 0;
  std::size_t above = 0;
  std::size_t unseen_above = 0;
};

// What one call's child did, as the tracer saw it.
struct ChildTrace {
  enum class Outcome {
    traced,     // followed from its creation to execve or exit
    no_ptrace,  // the caller could not be traced (an emulator, a sandbox)
    forked,     // the child was a copy: nothing shared to check
    no_child,   // the caller ended without making a child
    failed,     // the tracer itself failed; `why` says where
  };
  Outcome outcome = Outcome::failed;
  std::string why;
  bool single_stepped = false;  // else stopped at each system call
  std::size_t stops = 0;        // single steps or system-call stops
  std::uintptr_t first_pc = 0;
  std::uintptr_t first_sp = 0;
  std::uintptr_t lowest_sp = 0;
  std::uintptr_t highest_sp = 0;
  std::uintptr_t stack_top = 0;  // as StackWindow takes it
  std::string end;               // "execve" or "exit"
  // Stops whose program counter lay outside the child's code: the count and
  // the first few, each as an address and what holds it.
  std::size_t foreign_stops = 0;
  std::vector<std::string> foreign_pcs;
  // Changed bytes outside the stack window, as runs: address, mapping, bytes.
  std::vector<std::string> stray_writes;
  std::vector<std::uintptr_t> stray_addresses;  // the first address of each run
  // The lowest changed byte in the window, as bytes below stack_top (0: none).
  std::size_t deepest_write = 0;
  std::uintptr_t lowest_write = 0;  // its address (0: none)
  std::size_t compared_bytes = 0;
  std::size_t compared_mappings = 0;
  std::vector<std::string> problems;  // anything else the tracer found wrong
  std::vector<std::string> notes;     // what could only be checked in part
  std::string caller_report;          // what the caller wrote on its pipe
  int caller_status = 0;              // its wait status
};

// Traces `caller`, a child of this process that has called
// PTRACE_TRACEME and stopped itself with SIGSTOP, or exited with
// `no_ptrace_status` when PTRACE_TRACEME failed. The caller makes one call
// that creates one child; everything it writes on `report_fd` (the read end
// of a pipe) until it exits lands in caller_report.
ChildTrace trace_child(pid_t caller, int report_fd, int no_ptrace_status, const ChildCode &code,
                       const StackWindow &window);

}  // namespace kelmar_test

#endif
