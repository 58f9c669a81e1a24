// The door's top-level loop: title, low-time warning, the four-item menu.
#include "session/main_menu.h"

#include "bbsdata/config.h"
#include "newfiles/new_files.h"
#include "platform/platform.h"
#include "session/help.h"
#include "session/summary.h"
#include "terminal/console.h"
#include "terminal/input.h"
#include "terminal/menu.h"
#include "transfer/launch.h"
#include "transfer/run_state.h"

namespace korvante {

namespace {

// Keeps the caller in a loop of drawing the screen, asking for a choice and running it, until a
// choice ends the loop. The numbers here tie MenuPrompt's answer to the order in which RunMainMenu
// adds its items, so the two must change together. The caller's record and the totals travel in
// the RunState that RunDoor passes in.
enum MenuChoice : uint8_t { kBegin = 1, kNew = 2, kHelp = 3, kQuit = 4 };

// The warning stands when the figure the time-limit check tests is 5 or less.
void DrawLowTimeWarning(int minutes) {
  const SystemConfig& c = Config();
  WriteLine();
  SetTextColor(c.alertColor);
  Write("\a\aWARNING: ");
  SetTextColor(c.normalColor);
  Write("You have");
  SetTextColor(c.alertColor);
  Write(" " + NumberText(minutes) + " ");
  SetTextColor(c.normalColor);
  WriteLine("minute(s) remaining in this session.");
}

void DrawMenuScreen() {
  const SystemConfig& c = Config();
  ClearWindow();
  SetTextColor(c.titleColor);
  WriteLine(c.systemName + " Bimodem Transfer Area");
  // Worked out afresh on each pass of the loop: with 7 minutes left the figure is 6 and no warning
  // shows, with 6 left it is 5 and the warning appears.
  int minutes = MinutesLeft() - 1;
  if (minutes <= 5) DrawLowTimeWarning(minutes);
  WriteLine();
}

}  // namespace

void RunMainMenu(RunState& run) {
  run.downloadedK = 0;
  run.uploadedK = 0;

  AddMenuItem("Begin", "Begin Bimodem Transfer");
  AddMenuItem("New", "New Files List");
  AddMenuItem("Help", "Display Help");
  AddMenuItem("Quit", "Quit to " + Config().systemName);

  bool quit = false;
  while (!quit) {
    CurrentPlatform().nodeState().activity = Activity::kMainMenu;
    DrawMenuScreen();
    switch (MenuPrompt(Config().ansiGraphics != 0)) {
      case kBegin: RunTransfer(run.caller); break;
      case kNew: NewFilesList(run.caller); break;
      case kHelp: ShowHelp(); break;
      default: quit = true; break;
    }
  }

  FreeMenu();
  ShowSummary(run);
  WriteLine();
  // The screen's reset goes before the last prompt: after Quit's answer the
  // door sends nothing more.
  CurrentPlatform().ReleaseCallerScreen();
  PressEnter();
}

}  // namespace korvante
