// The resident BBS's block and the video/keyboard vector exchange around a
// child program.
#pragma once

#include "bbsdata/layer.h"

namespace korvante {

// Looks for the resident BBS's data block (at start, with the other modules).
void DetectResidentBbs();
// True when the block is there, long enough and marked "VORUR".
bool ResidentBbsPresent();
// Swaps the video and keyboard vectors with those the block keeps (when its
// flag asks for it): before the transfer program runs, and back after it.
void ExchangeBbsVectors();

}  // namespace korvante
