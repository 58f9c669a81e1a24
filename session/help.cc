// The help screen: KORVANTE.HLP from the door's own directory, or from the
// shared data directory of an installed door.
#include "session/help.h"

#include <optional>
#include <string>
#include <vector>

#include "platform/host_failure.h"
#include "platform/platform.h"
#include "platform/sysop_log.h"
#include "terminal/console.h"
#include "terminal/input.h"
#include "terminal/text_file.h"

namespace korvante {

namespace {

constexpr const char* kHelpFileName = "KORVANTE.HLP";

// Where the help file is looked for, in this order.
std::vector<std::string> HelpFilePlaces() {
  Platform& platform = CurrentPlatform();
  if (std::optional<std::string> set = platform.GetEnv("KORVANTE_HELP"); set && !set->empty()) {
    // A host path, as the sysop's other settings are; anything else is
    // taken as the DOS path it looks like.
    return {set->front() == '/' ? platform.DosPathOfHost(*set) : *set};
  }
  const std::string programDir = DirectoryPart(platform.ProgramPath());
  // An installed door: PREFIX/bin/korvante and PREFIX/share/korvante/.
  return {programDir + "\\" + kHelpFileName,
          programDir + "\\..\\share\\korvante\\" + kHelpFileName};
}

}  // namespace

std::string HelpFilePath() {
  const std::vector<std::string> places = HelpFilePlaces();
  uint32_t size = 0;
  for (const std::string& place : places) {
    if (CurrentPlatform().FindFile(place, &size) == dos::kOk) return place;
  }
  return places.front();
}

// Looked for where the door's program file is, whatever the current directory.
void ShowHelp() {
  CurrentPlatform().nodeState().activity = Activity::kHelp;
  const std::vector<std::string> places = HelpFilePlaces();
  std::string path;
  std::string lookedAt;  // every place tried, with why it failed
  uint32_t size = 0;
  for (const std::string& place : places) {
    if (int error = CurrentPlatform().FindFile(place, &size); error != dos::kOk) {
      lookedAt += (lookedAt.empty() ? " at " : ", nor at ") + HostFailureText(place, error);
      continue;
    }
    path = place;
    break;
  }
  if (path.empty()) {
    SysopLog("help file not found (set KORVANTE_HELP or install KORVANTE.HLP)" + lookedAt);
    path = places.front();
  }
  ShowTextFile(path, true);
  PressEnter();
}

}  // namespace korvante
