// The resident BBS's block and the video/keyboard vector exchange around a
// child program.
#pragma once

namespace korvante {

void DetectResidentBbs();
bool ResidentBbsPresent();
void ExchangeBbsVectors();

}  // namespace korvante
