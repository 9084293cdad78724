/* SPDX-FileCopyrightText: 2026 the kelmar-utils authors */
/* SPDX-License-Identifier: MIT */
// What a call ended with, carried through the internals and turned into the
// public 0/-1 and errno in one place.
#ifndef KELMAR_SRC_COMMON_OUTCOME_H
#define KELMAR_SRC_COMMON_OUTCOME_H

#include <cerrno>

namespace kelmar {

class [[nodiscard]] Outcome {
 public:
  [[nodiscard]] static constexpr Outcome success() noexcept { return {true, 0}; }
  // `error` is the errno value that says why; 0 for a child ended by a signal.
  [[nodiscard]] static constexpr Outcome failure(int error) noexcept { return {false, error}; }

  [[nodiscard]] constexpr bool ok() const noexcept { return ok_; }
  [[nodiscard]] constexpr int result() const noexcept { return ok_ ? 0 : -1; }

  // The public result. errno is set last, so that nothing the call did
  // afterwards (a close, the caller's trace callback) can change it; on
  // success it is put back to what the caller had.
  [[nodiscard]] int report(int caller_errno) const noexcept {
    errno = ok_ ? caller_errno : error_;
    return result();
  }

 private:
  constexpr Outcome(bool ok, int error) noexcept : ok_(ok), error_(error) {}
  bool ok_;
  int error_;
};

}  // namespace kelmar

#endif
