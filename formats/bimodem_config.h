// BIMODEM.CFG: read, patched for this call, written back in place.
#pragma once

#include "formats/layer.h"

#include <array>
#include <cstdint>
#include <string>

#include "bbsdata/file_areas.h"

namespace korvante {

// The bytes of BIMODEM.CFG the door reads and patches.
inline constexpr uint32_t kBimodemConfigSize = 739;

// BIMODEM.CFG's first bytes, kept raw; only the patched fields are touched.
struct BimodemConfig {
  std::array<uint8_t, kBimodemConfigSize> raw{};
  int16_t waitSeconds() const;  // 375
  // The text fields the door writes for a call, trailing blanks removed:
  // what the transfer program reads back.
  std::string downloadListPath() const;  // 41
  std::string uploadDirectory() const;   // 121
  std::string rejectListPath() const;    // 394
  std::string abortPath() const;         // 474
};

// The configuration as read (and patched) for this transfer.
BimodemConfig& CurrentBimodemConfig();
// Reads the first bytes of BIMODEM.CFG from the home directory and keeps the
// file open; ends the door ("Error opening", "Error Reading", exit code 1).
void ReadBimodemConfig();
// Sets this call's lists, upload directory, abort path, speed and options.
void PatchBimodemConfig(const FileArea& area);
// Writes the patched bytes back and closes the file; a failing write or
// close ends the door with the I/O error.
void WriteBimodemConfig();

// "Error opening ", "Error closing " or "Error Reading " and the bare file
// name as a report line (ReportLine: the console once it is up); each ends
// the door with exit code 1.
[[noreturn]] void ReportOpenError(const std::string& name);
[[noreturn]] void ReportCloseError(const std::string& name);
[[noreturn]] void ReportReadError(const std::string& name);

}  // namespace korvante
