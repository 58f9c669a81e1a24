// Display text files with colour codes and include lines.
#pragma once

#include "terminal/layer.h"

#include <string>

namespace korvante {

// Shows the file at the DOS path name ("Could not find NAME" when it cannot
// be opened); its "--more--" pauses may end the session as WaitForKey does.
void ShowTextFile(const std::string& name, bool clear);

}  // namespace korvante
