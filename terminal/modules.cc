// Every module's start, in order.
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
