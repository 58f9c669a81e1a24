#pragma once

namespace korvante {

void RunMainMenu();

}  // namespace korvante
