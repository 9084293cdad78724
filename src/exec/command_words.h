/* SPDX-FileCopyrightText: 2026 the kelmar-utils authors */
/* SPDX-License-Identifier: MIT */
// Splitting a command line into the words of an argument vector.
#ifndef KELMAR_SRC_EXEC_COMMAND_WORDS_H
#define KELMAR_SRC_EXEC_COMMAND_WORDS_H

#include <array>
#include <cstddef>

namespace kelmar {

// Sixteen slots: up to fifteen words and the null that ends the vector.
inline constexpr std::size_t kArgSlots = 16;
inline constexpr std::size_t kMaxWords = kArgSlots - 1;
using ArgSlots = std::array<char *, kArgSlots>;

// Splits `line` in place at blanks and tabs (and nothing else). On success
// the words fill slots 0..n-1, slot n is null, and n is returned; a line of
// more than kMaxWords words gives -1 and the slots are not a vector.
[[nodiscard]] int split_words(char *line, ArgSlots &slots) noexcept;

}  // namespace kelmar

#endif
