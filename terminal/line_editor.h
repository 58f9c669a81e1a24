// The caller types one line, with backspace editing.
#pragma once

#include "terminal/layer.h"

#include <cstdint>
#include <string>

#include "terminal/input.h"

namespace korvante {

// Reads one line with backspace editing; the result is trimmed. max counts
// characters (a UTF-8 caller's é is one, code 82h). Each key is
// waited for with WaitForKey, so the session may end here.
void ReadLine(std::string& text, uint8_t max, bool upper);
// The same line, but a wait that would end the session gives false and its
// reason in *end instead, with text empty: what was typed so far is not an
// answer.
bool TryReadLine(std::string& text, uint8_t max, bool upper, WaitEnd* end);

}  // namespace korvante
