// Names for the cases of parameterised tests. Without one, ctest and
// --gtest_list_tests show a case by its index and its bytes (addresses
// included), so the names change from build to build.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <string_view>

namespace korvante::test {

// Text as a piece of a test name: the runs of letters and digits, each begun with a
// capital ("file level equal" -> "FileLevelEqual"); "Empty" when there is none.
inline std::string CaseName(std::string_view text) {
  std::string name;
  bool wordStart = true;
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    if (c == '\'') continue;  // "area's" -> "Areas"
    if (!std::isalnum(u)) {
      wordStart = true;
      continue;
    }
    name.push_back(wordStart ? static_cast<char>(std::toupper(u)) : c);
    wordStart = false;
  }
  return name.empty() ? "Empty" : name;
}

// A number as a piece of a test name: "-5" -> "Minus5".
inline std::string CaseName(long long n) {
  return n < 0 ? "Minus" + std::to_string(-(n + 1) + 1ull) : std::to_string(n);
}

// The name generator for a table whose cases carry a `name` member.
struct NameOfCase {
  template <typename Case>
  std::string operator()(const ::testing::TestParamInfo<Case>& info) const {
    return CaseName(std::string_view(info.param.name));
  }
};

// The name generator for a caller with colour (true) or plain text (false).
struct AnsiOrPlain {
  std::string operator()(const ::testing::TestParamInfo<bool>& info) const {
    return info.param ? "Ansi" : "Plain";
  }
};

}  // namespace korvante::test
