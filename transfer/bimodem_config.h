// BIMODEM.CFG: read, patched for this call, written back in place.
#pragma once

#include "transfer/layer.h"

#include <array>
#include <cstdint>
#include <string>

#include "bbsdata/file_areas.h"

namespace korvante {

// Holds BIMODEM.CFG as raw bytes in one current record, which a transfer reads, patches for the
// chosen upload area and writes back, in that order, before it takes waitSeconds from it.
inline constexpr uint32_t kBimodemConfigSize = 739;

struct BimodemConfig {
  std::array<uint8_t, kBimodemConfigSize> raw{};
  int16_t waitSeconds() const;  // 375
};

BimodemConfig& CurrentBimodemConfig();
void ReadBimodemConfig();
void PatchBimodemConfig(const FileArea& area);
void WriteBimodemConfig();

[[noreturn]] void ReportOpenError(const std::string& name);
[[noreturn]] void ReportCloseError(const std::string& name);
[[noreturn]] void ReportReadError(const std::string& name);

}  // namespace korvante
