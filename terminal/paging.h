// The "--more--" pause and the sysop's status line on row 25.
#pragma once

#include "terminal/layer.h"

#include <cstdint>

#include "bbsdata/user_file.h"

namespace korvante {

// "--more--" and a wait for a key (counter back to 1, or to 0 after a key
// that aborts); ends the session as WaitForKey does.
void MorePrompt(uint8_t& counter);
void DrawStatusLine(const UserRecord& user);

}  // namespace korvante
