// The lines of KORVANTE.DIR and KORVANTE.REJ, the download and reject lists
// the door writes for a run, as the transfer program reads them back.
#pragma once

#include "formats/layer.h"

#include <string>
#include <string_view>
#include <vector>

namespace korvante {

// The directories of a list: one per line, blanks and the line end (CR LF,
// or a bare LF) taken off, empty lines left out.
std::vector<std::string> TransferListLines(std::string_view bytes);

}  // namespace korvante
