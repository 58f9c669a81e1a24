// The one-line command menu: plain prompt or lightbar.
#pragma once

#include "terminal/layer.h"

#include <cstdint>
#include <string>

namespace korvante {

void InitMenu();  // module start: empty ring
// Adds an item; its name's first character is its hot key (at most 12 items).
void AddMenuItem(const std::string& name, const std::string& description);
// The chosen item's number (from 1); waits through WaitForKey, so it may
// end the session instead.
uint8_t MenuPrompt(bool lightbar);
void FreeMenu();  // empties the ring again

}  // namespace korvante
