// The names of TStagedFile's temporary files, which each platform's system calls make and later
// recognise as leftovers: ".<name>." followed by six letters or digits.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

namespace lumen {

constexpr size_t kStagedSuffixLength = 6;

// The one name prefix of every temporary file for `name`; a dot first keeps them out of the
// usual listings.
template <typename Char>
std::basic_string<Char> StagedPrefix(std::basic_string_view<Char> name) {
  std::basic_string<Char> prefix(1, Char('.'));
  prefix.append(name);
  prefix.push_back(Char('.'));
  return prefix;
}

template <typename Char>
bool IsStagedName(std::basic_string_view<Char> entry, std::basic_string_view<Char> prefix) {
  if (entry.size() != prefix.size() + kStagedSuffixLength || !entry.starts_with(prefix)) {
    return false;
  }
  return std::all_of(
      entry.begin() + static_cast<std::ptrdiff_t>(prefix.size()), entry.end(), [](Char c) {
        return (c >= Char('a') && c <= Char('z')) || (c >= Char('A') && c <= Char('Z')) ||
               (c >= Char('0') && c <= Char('9'));
      });
}

}  // namespace lumen
