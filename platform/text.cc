// Text helpers for every layer.
#include "platform/text.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace korvante {

std::string NumberText(int32_t n) { return std::to_string(n); }

std::string RealText(double r, int width, int decimals) {
  width = std::clamp(width, 0, 255);
  decimals = std::clamp(decimals, 0, 60);
  // to_chars rounds exactly as printf's %f does, without its cost per call.
  char digits[400];
  size_t length = 0;
  if (std::isfinite(r)) {
    auto [end, error] =
        std::to_chars(digits, digits + sizeof digits, r, std::chars_format::fixed, decimals);
    if (error == std::errc()) length = static_cast<size_t>(end - digits);
  }
  if (length == 0) {
    int needed = std::snprintf(digits, sizeof digits, "%.*f", decimals, r);
    if (needed <= 0 || static_cast<size_t>(needed) >= sizeof digits) return {};
    length = static_cast<size_t>(needed);
  }
  std::string out;
  if (length < static_cast<size_t>(width)) out.assign(static_cast<size_t>(width) - length, ' ');
  out.append(digits, length);
  return out;
}

std::string RepeatChar(char c, int n) {
  return n > 0 ? std::string(static_cast<size_t>(n), c) : std::string();
}

std::string PadRight(std::string_view s, size_t n) { return PadRightWith(s, ' ', n); }

std::string PadRightWith(std::string_view s, char c, size_t n) {
  std::string out(s);
  if (out.size() < n) out.append(n - out.size(), c);
  return out;
}

std::string PadLeft(std::string_view s, size_t n) {
  std::string out;
  if (s.size() < n) out.assign(n - s.size(), ' ');
  out.append(s);
  return out;
}

std::string CenterText(std::string_view s, size_t n) {
  if (s.size() >= n) return std::string(s);
  size_t before = (n - s.size()) / 2;
  std::string out(before, ' ');
  out.append(s);
  out.append(n - s.size() - before, ' ');
  return out;
}

std::string TrimBlanks(std::string_view s) {
  size_t first = 0;
  size_t last = s.size();
  while (first < last && static_cast<uint8_t>(s[first]) <= 32) ++first;
  while (last > first && static_cast<uint8_t>(s[last - 1]) <= 32) --last;
  return std::string(s.substr(first, last - first));
}

namespace {

// Code page 437, 80h-A7h: the capital of each letter, or the plain capital
// where the code page has none. Capitals and the currency signs (9Bh-9Fh,
// the florin sign included) map to themselves.
constexpr std::array<uint8_t, 0xA8 - 0x80> kUpper437 = {
    0x80,  // 80 C-cedilla
    0x9A,  // 81 u-umlaut -> U-umlaut
    0x90,  // 82 e-acute -> E-acute
    'A',   // 83 a-circumflex
    0x8E,  // 84 a-umlaut -> A-umlaut
    'A',   // 85 a-grave
    0x8F,  // 86 a-ring -> A-ring
    0x80,  // 87 c-cedilla -> C-cedilla
    'E',   // 88 e-circumflex
    'E',   // 89 e-umlaut
    'E',   // 8A e-grave
    'I',   // 8B i-umlaut
    'I',   // 8C i-circumflex
    'I',   // 8D i-grave
    0x8E,  // 8E A-umlaut
    0x8F,  // 8F A-ring
    0x90,  // 90 E-acute
    0x92,  // 91 ae -> AE
    0x92,  // 92 AE
    'O',   // 93 o-circumflex
    0x99,  // 94 o-umlaut -> O-umlaut
    'O',   // 95 o-grave
    'U',   // 96 u-circumflex
    'U',   // 97 u-grave
    'Y',   // 98 y-umlaut
    0x99,  // 99 O-umlaut
    0x9A,  // 9A U-umlaut
    0x9B,  // 9B cent
    0x9C,  // 9C pound
    0x9D,  // 9D yen
    0x9E,  // 9E peseta
    0x9F,  // 9F florin
    'A',   // A0 a-acute
    'I',   // A1 i-acute
    'O',   // A2 o-acute
    'U',   // A3 u-acute
    0xA5,  // A4 n-tilde -> N-tilde
    0xA5,  // A5 N-tilde
    'A',   // A6 feminine ordinal a
    'O',   // A7 masculine ordinal o
};

}  // namespace

uint8_t UpperCaseChar(uint8_t c) {
  if (c >= 'a' && c <= 'z') return static_cast<uint8_t>(c - 32);
  if (c >= 0x80 && c <= 0xA7) return kUpper437[c - 0x80];
  return c;
}

std::string UpperCase(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(UpperCaseChar(static_cast<uint8_t>(c)));
  return out;
}

namespace {

bool IsControlChar(char c) {
  auto u = static_cast<uint8_t>(c);
  return u < 32 || u == 127;
}

}  // namespace

std::string WithoutControlChars(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (!IsControlChar(c)) out.push_back(c);
  }
  return out;
}

std::string BlankedControlChars(std::string text) {
  for (char& c : text) {
    if (IsControlChar(c)) c = ' ';
  }
  return text;
}

}  // namespace korvante
