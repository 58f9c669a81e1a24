// Exit handlers run newest first, each exactly once: a handler is taken off
// the chain before it runs, so a fatal error raised while it closes its file
// ends the door through the remaining handlers instead of running it again.
#include "platform/exit.h"

#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include "platform/platform.h"

namespace korvante {
namespace {

std::vector<ExitHandler>& Handlers() {
  static std::vector<ExitHandler> handlers;
  return handlers;
}

}  // namespace

void InstallExitHandler(ExitHandler handler) {
  if (handler) Handlers().push_back(std::move(handler));
}

void ExitProgram(int code) {
  auto& handlers = Handlers();
  while (!handlers.empty()) {
    ExitHandler handler = std::move(handlers.back());
    handlers.pop_back();
    handler();
  }
  if (Platform* platform = InstalledPlatform()) platform->Exit(code);
  std::fflush(nullptr);
  std::exit(code);
}

void ResetExitHandlers() { Handlers().clear(); }

}  // namespace korvante
