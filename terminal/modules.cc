// Every module's start, in order. Module state follows the rule written in
// bbsdata/modules.cc, which lists the data layer's; the rest of the door's:
//   platform.cc        gPlatform: the installed platform
//   exit.cc            gExitHandlers, gReportSink
//   host_platform.cc   gHangUp, gTerminalFd, gTerminalFound, gTerminalTaken
//                      (what the signal handlers need to give the terminal back)
//   console.cc         gConsole: window, attribute, pending scan code
//   input.cc           gStallStartMinute: start of an output wait on a stalled caller
//   menu.cc            gMenu: the command menu's items
//   new_files.cc       gLineCounter, gFoundAny
//   bimodem_config.cc  gBimodemConfig, gConfigFile: BIMODEM.CFG while patched
//   result_log.cc      gResults: the open result file
//   run_state.cc       gRun: the caller's record, upload area and run totals
#include "terminal/modules.h"

#include "bbsdata/modules.h"
#include "terminal/console.h"
#include "terminal/input.h"
#include "terminal/menu.h"

namespace korvante {

void InitModules() {
  InitConsole();
  InitDataModules();
  InitMenu();
  InstallOutputStallCheck();
}

}  // namespace korvante
