/* SPDX-FileCopyrightText: 2026 the kelmar-utils authors */
/* SPDX-License-Identifier: MIT */
// Holds off thread cancellation for the whole of a public call.
#ifndef KELMAR_SRC_COMMON_CANCEL_GUARD_H
#define KELMAR_SRC_COMMON_CANCEL_GUARD_H

#include <pthread.h>

#include <cerrno>

namespace kelmar {

// waitpid, fopen, fclose and the stdio writes are cancellation points. A
// thread cancelled inside one would leave its child unreaped and its files
// open, or die holding the C library's stream-list, fork or allocator lock,
// which deadlocks every other thread. With cancellation off, a request that
// arrives during the call waits for the caller's next cancellation point.
class CancelGuard {
 public:
  CancelGuard() noexcept { pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &caller_state_); }
  CancelGuard(const CancelGuard &) = delete;
  CancelGuard &operator=(const CancelGuard &) = delete;
  CancelGuard(CancelGuard &&) = delete;
  CancelGuard &operator=(CancelGuard &&) = delete;
  // Runs after the call has set its errno, so it keeps it.
  ~CancelGuard() {
    const int error = errno;
    int ours = 0;
    pthread_setcancelstate(caller_state_, &ours);
    errno = error;
  }

 private:
  int caller_state_ = PTHREAD_CANCEL_ENABLE;
};

}  // namespace kelmar

#endif
