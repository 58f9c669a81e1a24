// Child programs on the host: started by fork and exec with their arguments
// one by one, waited for, their end given as a DOS exit status word. On a
// telnet connection the child gets a socket pair instead of the caller's
// line, and the door relays between the two through its telnet layer.
#pragma once

#include "platform/layer.h"

#include <signal.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "platform/telnet.h"

namespace korvante {

// The exit status word of a waitpid status: exit code with termination
// type 0, or type 1 (ended by a break) with the signal number.
uint16_t ExitStatusWord(int waitStatus);

// Runs host program hostPath with args (argv[1..]), waiting for its end.
// Start errors are DOS errors: ENOENT 2, ENOTDIR 3, E2BIG/ENOMEM 8,
// EACCES 5, ENOEXEC 11. Its environment is the door's, with each of
// settings ("NAME=value") in place of the door's value of that name.
ExecResult RunChild(const std::string& hostPath, const std::vector<std::string>& args,
                    std::vector<std::string> settings = {});

// Looks for an executable regular file called name (letter case ignored)
// in each host directory in turn; the host path found, or empty. When none
// is found, *withoutExecuteBit (if given) is the first such file the door
// may not execute, or empty.
std::string FindExecutable(const std::string& name, const std::vector<std::string>& hostDirs,
                           std::string* withoutExecuteBit = nullptr);
// The directories of a search path (the host's PATH with ':', a DOS PATH
// with ';'), in order, empty parts left out.
std::vector<std::string> SearchPathDirectories(std::string_view path, char separator);
// FindExecutable over first, then the directories of the host's PATH.
std::string FindOnPath(const std::string& name, std::vector<std::string> first = {},
                       std::string* withoutExecuteBit = nullptr);

// The caller's telnet connection as the relay uses it.
struct RelayedLine {
  int inFd = 0;   // read from the caller
  int outFd = 1;  // written to the caller
  TelnetProtocol* telnet = nullptr;
  // Set by the door's SIGHUP and SIGTERM handler: the line is gone.
  const volatile sig_atomic_t* hangUp = nullptr;
};

struct RelayResult {
  ExecResult exec;
  bool lineLost = false;  // the caller's line was lost during the run
};

// Runs hostPath as RunChild does, with the child's standard input and output
// one end of a socket pair (KORVANTE_TELNET=0 in its environment, since the
// child's line speaks no telnet) and the door relaying between it and the
// caller: BINARY asked for both ways first, with a bounded wait for the
// answers; the caller's bytes to the child with commands taken out and
// doubled 255s undone, the child's bytes to the caller with 255 doubled; in a
// direction the caller keeps out of BINARY, the NVT rule for CR. A lost
// line closes the child's end, so the child sees end of input. Afterwards
// the telnet modes are asked back to what they were.
RelayResult RunRelayedChild(const std::string& hostPath, const std::vector<std::string>& args,
                            const RelayedLine& line, std::vector<std::string> settings = {});

}  // namespace korvante
