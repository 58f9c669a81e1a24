// The transfer's progress for the door that started this program: the
// file, its bytes done and size, the rate and the files left, as progress
// lines on the descriptor KORVANTE_PROGRESS_FD names (the door's watchers
// and korvante-who show them). The caller's own program shows the caller's
// progress; this is the sysop's.
#pragma once

#include <cstdint>
#include <string>

namespace korvante::transfer_program {

// Notes that bytes of the file name (size bytes, filesLeft files left with
// it) are done. A line goes out at most a few times a second and once more
// when the file is complete; it never waits: a line the pipe has no room
// for is dropped. Without the variable it does nothing.
void ReportProgress(const std::string& name, uint64_t bytes, uint64_t size, uint32_t filesLeft);

}  // namespace korvante::transfer_program
