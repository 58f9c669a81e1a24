// The help display: KORVANTE.HLP from beside the door's program file.
#pragma once

#include "session/layer.h"

namespace korvante {

// Shows KORVANTE.HLP and waits for Enter; may end the session there.
void ShowHelp();

}  // namespace korvante
