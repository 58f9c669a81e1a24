// Exit handlers run newest first, each exactly once: a handler is taken off
// the chain before it runs, so a fatal error raised while it closes its file
// ends the door through the remaining handlers instead of running it again.
#include "platform/exit.h"

#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "platform/screen.h"

namespace korvante {
namespace {

std::vector<ExitHandler> gExitHandlers;  // in installation order; run newest first

ReportSink gReportSink;     // where reports go; empty: the platform's screen
std::string gLastReport;    // the latest report line (LastReportLine)
unsigned gReportCount = 0;  // reports made so far
int gExitCode = -1;         // the code of the end in progress; -1 while running

// Teletype output on the whole screen, for a report made before any console.
void ReportToScreen(Screen& screen, std::string_view line) {
  const Rect whole;
  auto lineFeed = [&] {
    if (screen.CursorRow() < whole.bottom) {
      screen.SetCursor(screen.CursorRow() + 1, screen.CursorColumn());
    } else {
      screen.ScrollUp(whole, 1, 0x07);
    }
  };
  for (char c : line) {
    screen.WriteCharAttr(static_cast<uint8_t>(c), 0x07);
    if (screen.CursorColumn() >= whole.right) {
      screen.SetCursor(screen.CursorRow(), 1);
      lineFeed();
    } else {
      screen.SetCursor(screen.CursorRow(), screen.CursorColumn() + 1);
    }
  }
  screen.SetCursor(screen.CursorRow(), 1);
  lineFeed();
}

}  // namespace

void SetReportSink(ReportSink sink) { gReportSink = std::move(sink); }

void ReportLine(std::string_view line) {
  if (!line.empty()) {
    gLastReport = line;
    ++gReportCount;
  }
  if (gReportSink) {
    gReportSink(line);
  } else if (Platform* platform = InstalledPlatform()) {
    ReportToScreen(platform->screen(), line);
  }
}

void InstallExitHandler(ExitHandler handler) {
  if (handler) gExitHandlers.push_back(std::move(handler));
}

const std::string& LastReportLine() { return gLastReport; }
unsigned ReportCount() { return gReportCount; }
int ExitCodeInProgress() { return gExitCode; }

void ExitProgram(int code) {
  // A handler that ends the door again (a fatal error while closing) decides
  // the code the process ends with, so the record follows it.
  gExitCode = code;
  auto& handlers = gExitHandlers;
  while (!handlers.empty()) {
    ExitHandler handler = std::move(handlers.back());
    handlers.pop_back();
    handler();
  }
  if (Platform* platform = InstalledPlatform()) platform->Exit(code);
  std::fflush(nullptr);
  std::exit(code);
}

void ResetExitHandlers() {
  gExitHandlers.clear();
  gLastReport.clear();
  gExitCode = -1;
}

}  // namespace korvante
