// The help screen: KORVANTE.HLP from the door's own directory.
#include "session/help.h"

#include <string>

#include "platform/platform.h"
#include "terminal/console.h"
#include "terminal/input.h"
#include "terminal/text_file.h"

namespace korvante {

namespace {
constexpr const char* kHelpFileName = "KORVANTE.HLP";
}

// Looked for beside the program file only, whatever the current directory.
void ShowHelp() {
  std::string path = DirectoryPart(CurrentPlatform().ProgramPath()) + "\\" + kHelpFileName;
  ShowTextFile(path, true);
  PressEnter();
}

}  // namespace korvante
