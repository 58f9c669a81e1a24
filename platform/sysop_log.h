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

// One failure or fallback line, stamped with the local time, the process id
// and (once known) the node, appended in one write so that several nodes can
// share the log. A log that cannot be written is given up silently: it must
// never stop the door.
void SysopLog(std::string_view text);

// "what HOSTPATH: reason" with the text of errnoValue, e.g.
// SysopFailure("cannot open CONFIG.SL2", "/srv/bbs/node1/CONFIG.SL2", ENOENT).
void SysopFailure(std::string_view what, std::string_view hostPath, int errnoValue);

// KORVANTE_LOG names a file: a failure reported here reaches the sysop,
// so it need not be shown to the caller as well.
bool SysopLogConfigured();
// "what HOSTPATH: reason" for an operation on dosPath that failed with
// dosError, the host's side taken from the last noted host failure.
void SysopFileFailure(std::string_view what, const std::string& dosPath, int dosError);

// The session's start and end lines: to the KORVANTE_LOG file only, never to
// the fallback (they report no fault).
void SysopSessionLine(std::string_view text);

// The program name of every line ("korvante" unless another program says so).
void SetSysopLogProgram(std::string_view name);

// The node number put into every line from now on (-1: not known yet).
void SetSysopLogNode(int node);

// Why the door is ending, for the session's end line; the last one noted
// wins, and a fatal report line made after it (exit.h) wins over it.
void NoteEndReason(std::string_view reason);
// The reason noted last; empty when none.
const std::string& EndReason();
// The end line's reason for an end with exitCode.
std::string EndReasonFor(int exitCode);
void ResetSysopLog();  // tests: no node, no reason, fallback chosen again

// The fallback that is the system log (syslog with the program's name, which
// the journal takes in under systemd).
inline constexpr int kSystemLog = -3;

// Where lines go when KORVANTE_LOG is unset or cannot be opened: standard
// error, unless it is the caller's connection (the same file as standard
// output, a terminal or a socket; or, under sshd, anything but a file), where
// they go to the system log instead. Tests may point it elsewhere; -1 means
// nowhere.
void SetSysopLogFallback(int fd);
// The fallback chosen by that rule: STDERR_FILENO, or kSystemLog.
int DefaultSysopLogFallback();
// Tests: what would go to the system log goes to writer instead (nullptr:
// to syslog again).
void SetSystemLogWriter(void (*writer)(const std::string& text));

}  // namespace korvante
