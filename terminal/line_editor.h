#pragma once

#include "terminal/layer.h"

#include <cstdint>
#include <string>

namespace korvante {

// Reads one line with backspace editing; the result is trimmed.
void ReadLine(std::string& text, uint8_t max, bool upper);

}  // namespace korvante
