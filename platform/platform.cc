// The one installed platform. Everything above this layer reaches DOS and the
// BIOS through CurrentPlatform(), so a test swaps the whole world at once.
#include "platform/platform.h"

#include <cstdio>
#include <cstdlib>

namespace korvante {
namespace {
Platform* g_platform = nullptr;
}  // namespace

Platform& CurrentPlatform() {
  if (g_platform == nullptr) {
    std::fputs("korvante: no platform installed\n", stderr);
    std::abort();
  }
  return *g_platform;
}

Platform* InstalledPlatform() { return g_platform; }

void InstallPlatform(Platform* platform) { g_platform = platform; }

}  // namespace korvante
