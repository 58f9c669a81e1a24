// The "--more--" pause and the sysop's status line on row 25.
#pragma once

#include "terminal/layer.h"

#include <cstdint>

#include "bbsdata/user_file.h"

namespace korvante {

void MorePrompt(uint8_t& counter);
void DrawStatusLine(const UserRecord& user);

}  // namespace korvante
