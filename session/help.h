#pragma once

namespace korvante {

void ShowHelp();

}  // namespace korvante
