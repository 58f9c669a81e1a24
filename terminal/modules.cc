// Every module's start, in order. Module state above the data layer (whose
// list is in bbsdata/modules.cc), one variable each, named g<Module>:
//   platform.cc      gPlatform         the installed platform
//   exit.cc          gExitHandlers     exit handlers and the report sink
//   console.cc       gConsole          window, attribute, pending scan code
//   menu.cc          gMenu             the command menu's items
//   new_files.cc     gNewFiles         whether the scan found anything
//   bimodem_config.cc gBimodemConfig   BIMODEM.CFG's bytes and handle
//   result_log.cc    gResults          the open result file
//   run_state.cc     gRun              the caller's record, upload area, totals
#include "terminal/modules.h"

#include "bbsdata/modules.h"
#include "terminal/console.h"
#include "terminal/menu.h"

namespace korvante {

void InitModules() {
  InitConsole();
  InitDataModules();
  InitMenu();
}

}  // namespace korvante
