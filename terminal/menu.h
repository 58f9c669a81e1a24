// The one-line command menu: plain prompt or lightbar.
#pragma once

#include "terminal/layer.h"

#include <cstdint>
#include <string>

namespace korvante {

void InitMenu();  // module start: empty ring
void AddMenuItem(const std::string& name, const std::string& description);
uint8_t MenuPrompt(bool lightbar);
void FreeMenu();

}  // namespace korvante
