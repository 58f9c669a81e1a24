// Child programs on the host: started by fork and exec with their arguments
// one by one, waited for, their end given as a DOS exit status word.
#pragma once

#include "platform/layer.h"

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace korvante {

// The exit status word of a waitpid status: exit code with termination
// type 0, or type 1 (ended by a break) with the signal number.
uint16_t ExitStatusWord(int waitStatus);

// Runs host program hostPath with args (argv[1..]), waiting for its end.
// Start errors are DOS errors: ENOENT 2, ENOTDIR 3, E2BIG/ENOMEM 8,
// EACCES 5, ENOEXEC 11.
ExecResult RunChild(const std::string& hostPath, const std::vector<std::string>& args);

// Looks for an executable regular file called name (letter case ignored)
// in each host directory in turn; the host path found, or empty.
std::string FindExecutable(const std::string& name, const std::vector<std::string>& hostDirs);

}  // namespace korvante
