// Little-endian fields at documented offsets. Records are kept as the bytes
// read from disk and decoded field by field, so bytes the door does not
// interpret are written back exactly as read.
#pragma once

#include "bbsdata/layer.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace korvante {

// The little-endian number of its width and sign at base + offset.
inline uint8_t GetU8(const uint8_t* base, size_t offset) { return base[offset]; }

inline uint16_t GetU16(const uint8_t* base, size_t offset) {
  return static_cast<uint16_t>(base[offset] | (base[offset + 1] << 8));
}

inline int16_t GetI16(const uint8_t* base, size_t offset) {
  return static_cast<int16_t>(GetU16(base, offset));
}

inline uint32_t GetU32(const uint8_t* base, size_t offset) {
  return static_cast<uint32_t>(base[offset]) | (static_cast<uint32_t>(base[offset + 1]) << 8) |
         (static_cast<uint32_t>(base[offset + 2]) << 16) |
         (static_cast<uint32_t>(base[offset + 3]) << 24);
}

inline int32_t GetI32(const uint8_t* base, size_t offset) {
  return static_cast<int32_t>(GetU32(base, offset));
}

// Stores v little-endian at base + offset.
inline void PutU8(uint8_t* base, size_t offset, uint8_t v) { base[offset] = v; }

inline void PutU16(uint8_t* base, size_t offset, uint16_t v) {
  base[offset] = static_cast<uint8_t>(v);
  base[offset + 1] = static_cast<uint8_t>(v >> 8);
}

inline void PutI16(uint8_t* base, size_t offset, int16_t v) {
  PutU16(base, offset, static_cast<uint16_t>(v));
}

inline void PutU32(uint8_t* base, size_t offset, uint32_t v) {
  for (int i = 0; i < 4; ++i) base[offset + i] = static_cast<uint8_t>(v >> (8 * i));
}

inline void PutI32(uint8_t* base, size_t offset, int32_t v) {
  PutU32(base, offset, static_cast<uint32_t>(v));
}

// A length-prefixed string in a field of maxLength + 1 bytes. A length byte
// larger than the field is never followed past the field.
inline std::string GetPString(const uint8_t* base, size_t offset, size_t maxLength) {
  size_t length = std::min<size_t>(base[offset], maxLength);
  return std::string(reinterpret_cast<const char*>(base + offset + 1), length);
}

// Writes s cut to maxLength; the bytes after it in the field are left alone.
inline void PutPString(uint8_t* base, size_t offset, size_t maxLength, std::string_view s) {
  size_t length = std::min(s.size(), maxLength);
  base[offset] = static_cast<uint8_t>(length);
  std::copy_n(s.data(), length, base + offset + 1);
}

}  // namespace korvante
