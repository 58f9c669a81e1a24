// Code page 437 as Unicode, for terminals that speak UTF-8.
#pragma once

#include "platform/layer.h"

#include <cstdint>
#include <optional>
#include <string>

namespace korvante {

// The Unicode character of a CP437 code; codes below 32 and 127 are the
// PC's glyphs (smileys, arrows), code 0 a blank.
char32_t Cp437ToUnicode(uint8_t code);
// The CP437 code of a Unicode character, if it has one.
std::optional<uint8_t> UnicodeToCp437(char32_t ch);
// Appends ch to out in UTF-8.
void AppendUtf8(char32_t ch, std::string* out);

}  // namespace korvante
