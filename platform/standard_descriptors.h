// Descriptors 0, 1 and 2 before the door opens anything. The BBS hands the
// caller's line over as standard input and output; a door started with one
// of them closed would have its first opened file (CONFIG.SL2) take that
// number and read the caller's keys from it or write the screen into it.
#pragma once

#include "platform/layer.h"

namespace korvante {

// First thing at start. A closed standard input or output means there is no
// caller: the door ends at once with exit code 0, having opened and written
// nothing. A closed standard error is opened on /dev/null, so no file the
// door opens later can become descriptor 0, 1 or 2.
void SecureStandardDescriptors();

// What SecureStandardDescriptors decides, without ending: false when 0 or 1
// is closed (nothing is done then); true once 2 is open as well.
bool StandardDescriptorsUsable();

}  // namespace korvante
