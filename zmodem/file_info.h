// The data of a ZFILE header: the file's name, then its size, time, mode
// and what is left of the batch, as text.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "zmodem/session.h"

namespace korvante::zmodem {

// The subpacket's bytes for `info` (the name is cut at a NUL).
std::vector<uint8_t> FormatFileInfo(const FileInfo& info);
// Reads a ZFILE subpacket; false when it holds no name. Fields missing or
// malformed after the name stay "not given".
bool ParseFileInfo(std::span<const uint8_t> data, FileInfo* info);

}  // namespace korvante::zmodem
