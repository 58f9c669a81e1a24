// KORVANTE.DIR and KORVANTE.REJ, the download and reject lists of a run.
#pragma once

#include "transfer/layer.h"

#include "bbsdata/user_file.h"

namespace korvante {

// Writes KORVANTE.DIR and KORVANTE.REJ once per run, with the ratio notice
// (whose pause may end the session). A list that cannot be written whole is
// removed; when that fails too, or the reject list is not whole, the run's
// transfers are refused (RunState::transferRefusal).
void BuildTransferLists(const UserRecord& user);

}  // namespace korvante
