// What one run of the transfer program works with: its command tail, the
// fields the door wrote into BIMODEM.CFG, the download and reject lists,
// and the caller, all through the door's drive map.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/dos_namespace.h"
#include "formats/bimodem_config.h"

namespace korvante::transfer_program {

// " /E0 /T <minutes> /I <result file>", switches in any letter case.
struct CommandTail {
  std::string resultFile;      // DOS path as given
  std::optional<int> minutes;  // none: no /T; below 0 counts as 0
};
// False (and *error) when /I or /T is missing or malformed.
bool ParseCommandTail(const std::vector<std::string>& args, CommandTail* tail, std::string* error);

// A directory the caller may download from: the list's DOS text (with its
// trailing backslash) and the host directory it names.
struct OfferedDirectory {
  std::string dosPath;
  std::string hostPath;
};

struct TransferSetup {
  std::string resultHostPath;
  int minutes = 0;
  int waitSeconds = 0;
  std::vector<OfferedDirectory> offered;  // download list minus reject list
  std::string uploadDosDir;               // with trailing backslash
  std::string uploadHostDir;              // empty: no usable upload directory
  std::string abortHostDir;               // empty: interrupted uploads are not kept
  int32_t callerNumber = -1;              // the caller's USER.SL2 record, -1 unknown
};

// The BBS home directory: VORUR with a trailing backslash, at most 60
// characters, as the door holds it; empty when unset.
std::string HomeDirectoryFromVorur();

// Reads BIMODEM.CFG (the current directory first, then the home directory),
// the lists it names, and the caller's number from the node's CONFIG.SL2.
// False (and *error) when BIMODEM.CFG cannot be read.
bool LoadTransferSetup(const DosNamespace& names, const CommandTail& tail, TransferSetup* setup,
                       std::string* error);

// The whole file at hostPath, when it can be read (at most maxBytes).
std::optional<std::string> ReadHostFile(const std::string& hostPath, size_t maxBytes);
// The host file a DOS path names through the drive map; empty when none.
std::string HostPathOf(const DosNamespace& names, const std::string& dosPath);

}  // namespace korvante::transfer_program
