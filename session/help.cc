// The help screen: KORVANTE.HLP from the door's own directory, or from the
// shared data directory of an installed door.
#include "session/help.h"

#include <optional>
#include <string>

#include "platform/platform.h"
#include "platform/sysop_log.h"
#include "terminal/console.h"
#include "terminal/input.h"
#include "terminal/text_file.h"

namespace korvante {

namespace {
constexpr const char* kHelpFileName = "KORVANTE.HLP";
}

std::string HelpFilePath() {
  Platform& platform = CurrentPlatform();
  if (std::optional<std::string> set = platform.GetEnv("KORVANTE_HELP"); set && !set->empty()) {
    return *set;
  }
  const std::string programDir = DirectoryPart(platform.ProgramPath());
  const std::string beside = programDir + "\\" + kHelpFileName;
  // An installed door: PREFIX/bin/korvante and PREFIX/share/korvante/.
  const std::string shared = programDir + "\\..\\share\\korvante\\" + kHelpFileName;
  uint32_t size = 0;
  if (platform.FindFile(beside, &size) == dos::kOk) return beside;
  if (platform.FindFile(shared, &size) == dos::kOk) return shared;
  return beside;
}

// Looked for where the door's program file is, whatever the current directory.
void ShowHelp() {
  const std::string path = HelpFilePath();
  uint32_t size = 0;
  if (int error = CurrentPlatform().FindFile(path, &size); error != dos::kOk) {
    SysopFileFailure("help file not found (set KORVANTE_HELP or install KORVANTE.HLP) at", path,
                     error);
  }
  ShowTextFile(path, true);
  PressEnter();
}

}  // namespace korvante
