// The data layer's modules in their start order. Every module keeps its state
// in one variable named g<Module> at the top of its .cc file:
//   multitasker.cc   gMultitasker      the detected multitasker
//   record_file.cc   gRecordFiles      multinode locking, DOS version
//   config.cc        gConfigModule     CONFIG.SL2, NODES.SL2, home directory
//   user_file.cc     gUserFile         USER.SL2 and the default user record
//   file_areas.cc    gFileAreas        the loaded FILEDIR.SL2 areas
//   directory.cc     gDirectory        the one open directory file
//   resident.cc      gResidentBbs      whether a resident BBS answered
#include "bbsdata/modules.h"

#include "bbsdata/config.h"
#include "bbsdata/directory.h"
#include "bbsdata/multitasker.h"
#include "bbsdata/record_file.h"
#include "bbsdata/resident.h"
#include "bbsdata/user_file.h"

namespace korvante {

void InitDataModules() {
  DetectMultitasker();
  InitRecordFiles();
  InitConfigModule();
  InitUserFile();         // installs the handler that closes USER.SL2
  InitDirectoryModule();  // installs the handler that closes a directory
  DetectResidentBbs();
}

}  // namespace korvante
