// The data layer's modules in their start order.
//
// Module state: what a module keeps between calls lives in variables named
// g<Name>, in an anonymous namespace at the top of the module's .cc file and
// nowhere else; other modules reach it only through the module's functions.
// The data layer's state (the layers above list theirs in terminal/modules.cc
// and transfer/run_state.h):
//   record_file.cc   gMultinodeLocking, gDosVersion
//   config.cc        gConfigModule: CONFIG.SL2, NODES.SL2, the home directory
//   node_lock.cc     gNodeLock: the node's lock file while this door holds it
//   user_file.cc     gUserFile (USER.SL2), gDefaultUserRecord
//   file_areas.cc    gFileAreas: the areas loaded from FILEDIR.SL2
//   directory.cc     gDirectory: the one open directory file
//   resident.cc      gResidentBlock, gResidentBbsPresent
#include "bbsdata/modules.h"

#include "bbsdata/config.h"
#include "bbsdata/directory.h"
#include "bbsdata/node_lock.h"
#include "bbsdata/record_file.h"
#include "bbsdata/resident.h"
#include "bbsdata/user_file.h"
#include "platform/multitasker.h"

namespace korvante {

void InitDataModules() {
  DetectMultitasker();
  InitRecordFiles();
  InitConfigModule();
  InitNodeLock();
  InitUserFile();         // installs the handler that closes USER.SL2
  InitDirectoryModule();  // installs the handler that closes a directory
  DetectResidentBbs();
}

}  // namespace korvante
