// The sysop's log: what went wrong (or was worked around) on this node, in
// words a sysop can act on, with the host path and the system's reason. The
// caller never sees it. KORVANTE_LOG names the file (a host path); without
// it the lines go to standard error when that is not the caller's
// connection, else nowhere.
#pragma once

#include "platform/layer.h"

#include <string>
#include <string_view>

namespace korvante {

// One line, stamped with the local time and the process id, appended in one
// write so that several nodes can share the log. A log that cannot be
// written is given up silently: it must never stop the door.
void SysopLog(std::string_view text);

// "what HOSTPATH: reason" with the text of errnoValue, e.g.
// SysopFailure("cannot open CONFIG.SL2", "/srv/bbs/node1/CONFIG.SL2", ENOENT).
void SysopFailure(std::string_view what, std::string_view hostPath, int errnoValue);

// KORVANTE_LOG names a file: a failure reported here reaches the sysop,
// so it need not be shown to the caller as well.
bool SysopLogConfigured();

// Where lines go when KORVANTE_LOG is unset: standard error, unless it is the
// caller's connection (the same file as standard output, a terminal or a
// socket). Tests may point it elsewhere; -1 means nowhere.
void SetSysopLogFallback(int fd);
int DefaultSysopLogFallback();

}  // namespace korvante
