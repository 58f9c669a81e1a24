// The help display: KORVANTE.HLP from beside the door's program file.
#pragma once

#include "session/layer.h"

#include <string>

namespace korvante {

// The help file: KORVANTE_HELP when set (a host path), else KORVANTE.HLP beside
// the program file, else in ../share/korvante/ from there (an installed
// door); beside the program when neither exists.
std::string HelpFilePath();

// Shows KORVANTE.HLP and waits for Enter; may end the session there.
void ShowHelp();

}  // namespace korvante
