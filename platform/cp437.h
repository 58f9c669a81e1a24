// Code page 437 as Unicode, for terminals that speak UTF-8: the sysop's
// local view, and a caller whose terminal reads and types UTF-8.
#pragma once

#include "platform/layer.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvante {

// The Unicode character of a CP437 code; codes below 32 and 127 are the
// PC's glyphs (smileys, arrows), code 0 a blank.
char32_t Cp437ToUnicode(uint8_t code);
// The CP437 code of a Unicode character, if it has one.
std::optional<uint8_t> UnicodeToCp437(char32_t ch);
// Appends ch to out in UTF-8.
void AppendUtf8(char32_t ch, std::string* out);
// Appends a stream of CP437 text and terminal controls as a UTF-8 terminal
// reads it: bytes below 80h as they are (the controls and escape sequences
// are all there), each byte from 80h as its character in UTF-8.
void AppendCp437AsUtf8(std::string_view bytes, std::string* out);

// Whether the environment's locale (LANG, LC_ALL, LC_CTYPE) is UTF-8: the
// sysop's terminal then gets code page 437 as UTF-8.
bool LocaleIsUtf8();

// What a UTF-8 terminal types, as CP437 characters: ASCII as it is, any
// other character as its CP437 code from 80h up, or '?' when it has none
// there (a code below 80h would be taken for a control key) and for bytes
// that are not UTF-8. A character split between reads waits for its rest.
class Utf8ToCp437 {
 public:
  // Appends what this byte completes to *out: nothing (a character is
  // under way), one code, or '?' for a cut-off character and then this one.
  void Feed(uint8_t byte, std::string* out);
  void Clear() { need_ = 0; }

 private:
  char32_t code_ = 0;
  char32_t least_ = 0;  // the smallest code of this length (shorter is overlong)
  int need_ = 0;        // continuation bytes still to come
};

}  // namespace korvante
