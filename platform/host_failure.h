// The host's side of the last failed file operation. The layers above see
// DOS error numbers only; the sysop needs the host path and the system's own
// reason, so the platform notes them here when a host call fails.
#pragma once

#include "platform/layer.h"

#include <string>

namespace korvante {

// The host side of the latest failed file operation.
struct HostFailure {
  int dosError = 0;        // the DOS error the operation reported
  std::string hostPath;    // the host file involved; empty when none
  int hostErrno = 0;       // errno of the failing host call; 0 for none
  char unmappedDrive = 0;  // a drive letter that has no host directory
  std::string reason;      // said instead of errno's text when not empty
};

// Notes a failed host call behind a DOS error (by the platform).
void NoteHostFailure(int dosError, const std::string& hostPath, int hostErrno,
                     const std::string& reason = {});
// Notes a DOS path whose drive has no host directory.
void NoteUnmappedDrive(char letter);
// The latest note, and its reset.
const HostFailure& LastHostFailure();
void ClearHostFailure();

// Why an operation on dosPath failed with dosError, for the sysop:
// "/srv/bbs/CONFIG.SL2: No such file or directory", "drive E: is not mapped
// (KORVANTE_DRIVE_E is not set)". When the last noted failure is not this
// one, the host path (if it has one) and the DOS error number.
std::string HostFailureText(const std::string& dosPath, int dosError);

}  // namespace korvante
