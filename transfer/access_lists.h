#pragma once

#include "transfer/layer.h"

#include "bbsdata/user_file.h"

namespace korvante {

// Writes KORVANTE.DIR and KORVANTE.REJ once per run, with the ratio notice.
void BuildTransferLists(const UserRecord& user);

}  // namespace korvante
