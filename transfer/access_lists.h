#pragma once

namespace korvante {

// Writes KORVANTE.DIR and KORVANTE.REJ once per run, with the ratio notice.
void BuildTransferLists();

}  // namespace korvante
