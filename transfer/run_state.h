// The run's own state: what one call of the door carries from its start to
// its end. The session owns it and hands the caller's record to the
// operations that need it; the transfer keeps the area and the totals here.
#pragma once

#include "transfer/layer.h"

#include <cstdint>
#include <string>

#include "bbsdata/user_file.h"

namespace korvante {

// What the session keeps for the whole run.
struct RunState {
  UserRecord caller;  // read at start, credited by each transfer
  // The upload area by its record in FILEDIR.SL2 (0: none): the area list is
  // rebuilt often, and two areas may share a name.
  int32_t uploadAreaRecord = 0;
  // Why no transfer may start in this run (the lists could not be made
  // safe); empty when it may.
  std::string transferRefusal;
  int32_t downloadedK = 0;  // run totals in kilobytes, shown at Quit
  int32_t uploadedK = 0;
};

// The one run of this process.
RunState& CurrentRun();

}  // namespace korvante
