// The resident BBS's block and the video/keyboard vector exchange around a
// child program.
#pragma once

#include "bbsdata/layer.h"

namespace korvante {

void DetectResidentBbs();
bool ResidentBbsPresent();
void ExchangeBbsVectors();

}  // namespace korvante
