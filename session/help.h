#pragma once

#include "session/layer.h"

namespace korvante {

void ShowHelp();

}  // namespace korvante
