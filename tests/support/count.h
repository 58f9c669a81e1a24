// Small text helpers shared by the tests.
#pragma once

#include <string>

namespace korvante::test {

// Number of non-overlapping times needle occurs in haystack.
inline int CountOf(const std::string& haystack, const std::string& needle) {
  int n = 0;
  for (size_t at = haystack.find(needle); at != std::string::npos;
       at = haystack.find(needle, at + needle.size())) {
    ++n;
  }
  return n;
}

}  // namespace korvante::test
