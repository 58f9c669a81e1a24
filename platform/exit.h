// The one way the door ends: exit handlers run in the reverse order of their
// installation, each once, then the platform ends the process.
#pragma once

#include "platform/layer.h"

#include <functional>
#include <string>
#include <string_view>

namespace korvante {

// A clean-up step run on every way the door ends.
using ExitHandler = std::function<void()>;

// Handlers installed later run first. A handler that itself ends the door
// (a fatal error while closing) does not run again.
void InstallExitHandler(ExitHandler handler);

// Ends the door with code: runs the exit handlers, newest first, then the
// platform's Exit (a throw of ProgramExit on the fake platform).
[[noreturn]] void ExitProgram(int code);
// The code ExitProgram was called with, while its handlers run; -1 before.
int ExitCodeInProgress();

// Forgets every handler (tests start each case from a clean chain).
void ResetExitHandlers();

// Where the lower layers' fatal reports ("READ Error 100 on file ...", the
// SHARE and version lines) are written: the console installs itself at
// start-up, so those layers never call up into it. Without a sink a report
// goes to the platform's screen as plain teletype output.
using ReportSink = std::function<void(std::string_view line)>;
// Installs the sink (an empty one: back to the platform's screen).
void SetReportSink(ReportSink sink);
// One report line and its line end (an empty line is a blank line).
void ReportLine(std::string_view line = {});
// The last non-empty report line (the reason of a fatal end), empty if none,
// and how many there have been.
const std::string& LastReportLine();
unsigned ReportCount();

}  // namespace korvante
