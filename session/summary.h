#pragma once

#include <cstdint>
#include <string>

namespace korvante {

std::string FormatThousands(int32_t n);
void ShowSummary();

}  // namespace korvante
