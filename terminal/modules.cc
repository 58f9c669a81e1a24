// Every module's start, in order. Module state follows the rule written in
// bbsdata/modules.cc, which lists the data layer's; the rest of the door's:
//   platform.cc        gPlatform: the installed platform
//   exit.cc            gExitHandlers, gReportSink
//   multitasker.cc     gMultitasker, gDelayMethod, gPartitionStatus
//   host_platform.cc   gHangUp, gTerminalFd, gTerminalFound, gTerminalTaken
//                      (what the signal handlers need to give the terminal back)
//   console.cc         gConsole: window, attribute, pending scan code;
//                      gRowsScrolled: rows gone from the window since start
//   input.cc           gStallStartMinute: start of an output wait on a stalled caller
//   paging.cc          gPageStart: the first line the caller has not seen settle
//   menu.cc            gMenu: the command menu's items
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
