// SPDX-FileCopyrightText: 2026 the kelmar-utils authors
// SPDX-License-Identifier: MIT
// libFuzzer target: the command-line splitter against an independent model
// of what a word is (a maximal run of bytes other than blank and tab), with
// lines of more than fifteen words refused.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "command_words.h"

namespace {

std::vector<std::string> model_words(std::string_view line) {
  std::vector<std::string> words;
  std::string word;
  for (const char c : line) {
    if (c == ' ' || c == '\t') {
      if (!word.empty()) {
        words.push_back(word);
        word.clear();
      }
    } else {
      word += c;
    }
  }
  if (!word.empty()) {
    words.push_back(word);
  }
  return words;
}

void require(bool ok) {
  if (!ok) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  // The splitter sees a C string: everything up to the first NUL.
  const std::string line(reinterpret_cast<const char *>(data), size);
  const std::string_view text(line.c_str());
  std::vector<char> copy(text.begin(), text.end());
  copy.push_back('\0');

  kelmar::ArgSlots slots{};
  const int count = kelmar::split_words(copy.data(), slots);
  const std::vector<std::string> expected = model_words(text);
  if (expected.size() > kelmar::kMaxWords) {
    require(count == -1);
    return 0;
  }
  require(count == static_cast<int>(expected.size()));
  for (std::size_t i = 0; i < expected.size(); ++i) {
    require(slots[i] >= copy.data() && slots[i] < copy.data() + copy.size());
    require(slots[i] == expected[i]);
  }
  require(slots[expected.size()] == nullptr);
  return 0;
}
