#pragma once

namespace korvante {

void ProcessTransferResults();

}  // namespace korvante
