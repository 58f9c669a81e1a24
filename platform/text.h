// Text helpers for every layer: numbers as text, padding, trimming, code
// page 437 upper case and the filters that keep control characters out of
// what the remote side sent. Strings are code page 437 bytes in std::string.
#pragma once

#include "platform/layer.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace korvante {

// n in decimal, no padding.
std::string NumberText(int32_t n);
// r in fixed notation, at least width columns, with this many decimals.
std::string RealText(double r, int width, int decimals);
// n copies of c (nothing for n of 0 or below).
std::string RepeatChar(char c, int n);
// s followed by blanks (or c) up to length n; never shortens s.
std::string PadRight(std::string_view s, size_t n);
std::string PadRightWith(std::string_view s, char c, size_t n);
// Blanks in front of s up to length n; never shortens s.
std::string PadLeft(std::string_view s, size_t n);
// s in exactly n columns, the odd blank after it; a longer s unchanged.
std::string CenterText(std::string_view s, size_t n);
// s without leading and trailing characters of code 32 or below.
std::string TrimBlanks(std::string_view s);
// a-z and the code page 437 letters to their capitals (or the plain capital
// where the code page has none).
std::string UpperCase(std::string_view s);
uint8_t UpperCaseChar(uint8_t c);

// The text with its control characters (codes 0-31 and 127) taken out: text
// from the remote side never carries terminal sequences or line breaks into
// the screen, the BBS log or a directory entry.
std::string WithoutControlChars(const std::string& text);
// The same characters made blanks instead, so a fixed-width field keeps its width.
std::string BlankedControlChars(std::string text);

}  // namespace korvante
