// The data layer's modules in their start order. (Each module's state is a
// g<Name> in an anonymous namespace at the top of its .cc file; the test
// ModuleState lists and checks them all.)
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
