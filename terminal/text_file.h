// Display text files with colour codes and include lines.
#pragma once

#include "terminal/layer.h"

#include <string>

namespace korvante {

void ShowTextFile(const std::string& name, bool clear);

}  // namespace korvante
