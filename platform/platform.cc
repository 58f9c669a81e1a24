// The one installed platform. Everything above this layer reaches DOS and the
// BIOS through CurrentPlatform(), so a test swaps the whole world at once.
#include "platform/platform.h"

#include <cstdio>
#include <cstdlib>

namespace korvante {
namespace {
Platform* gPlatform = nullptr;  // the installed platform
}  // namespace

Platform& CurrentPlatform() {
  if (gPlatform == nullptr) {
    std::fputs("korvante: no platform installed\n", stderr);
    std::abort();
  }
  return *gPlatform;
}

Platform* InstalledPlatform() { return gPlatform; }

void InstallPlatform(Platform* platform) { gPlatform = platform; }

}  // namespace korvante
