// The caller types one line, with backspace editing.
#pragma once

#include "terminal/layer.h"

#include <cstdint>
#include <string>

namespace korvante {

// Reads one line with backspace editing; the result is trimmed. Each key is
// waited for with WaitForKey, so the session may end here.
void ReadLine(std::string& text, uint8_t max, bool upper);

}  // namespace korvante
