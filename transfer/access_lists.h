// KORVANTE.DIR and KORVANTE.REJ, the download and reject lists of a run.
#pragma once

#include "transfer/layer.h"

#include <string>
#include <string_view>
#include <vector>

#include "bbsdata/user_file.h"

namespace korvante {

// Writes KORVANTE.DIR and KORVANTE.REJ once per run, with the ratio notice
// (whose pause may end the session). A list that cannot be written whole is
// removed; when that fails too, or the reject list is not whole, the run's
// transfers are refused (RunState::transferRefusal).
void BuildTransferLists(const UserRecord& user);

// The directories of a list as the transfer program reads it back: one per
// line, blanks and the line end (CR LF, or a bare LF) taken off, empty lines
// left out.
std::vector<std::string> TransferListLines(std::string_view bytes);

}  // namespace korvante
