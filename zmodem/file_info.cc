/*
 * Turns a FileInfo into the bytes of a ZFILE subpacket and back: the name, a NUL, then numbers
 * separated by blanks in a fixed order, and a closing NUL. The parser fills the struct number by
 * number and stops at the first one it cannot read, so the later fields keep their defaults. Only
 * a missing name makes it fail.
 */
#include "zmodem/file_info.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace korvante::zmodem {
namespace {

// Reads one unsigned number in `base` at `*p`, skipping blanks first;
// false when none is there or it overflows 64 bits.
bool ReadNumber(const uint8_t*& p, const uint8_t* end, unsigned base, uint64_t* value) {
  while (p < end && *p == ' ') ++p;
  uint64_t v = 0;
  const uint8_t* start = p;
  while (p < end && *p >= '0' && *p < '0' + base) {
    const unsigned digit = *p - '0';
    // Tested before the multiplication, so v cannot wrap: in base 10 with digit 6, v may be at
    // most 1844674407370955160.
    if (v > (UINT64_MAX - digit) / base) return false;
    v = v * base + digit;
    ++p;
  }
  if (p == start) return false;
  *value = v;
  return true;
}

}  // namespace

std::vector<uint8_t> FormatFileInfo(const FileInfo& info) {
  std::vector<uint8_t> out;
  const size_t nul = info.name.find('\0');
  const std::string name = info.name.substr(0, nul);
  out.assign(name.begin(), name.end());
  out.push_back(0);
  char fields[128];
  // ParseFileInfo reads the same order and bases: time and mode are octal, the rest decimal. With
  // every number at its longest the text takes 89 characters, so the buffer holds it whole.
  const int n = std::snprintf(fields, sizeof fields, "%llu %llo %o 0 %u %llu",
                              static_cast<unsigned long long>(info.size),
                              static_cast<unsigned long long>(info.modified), info.mode,
                              info.filesLeft, static_cast<unsigned long long>(info.bytesLeft));
  out.insert(out.end(), fields, fields + std::max(n, 0));
  out.push_back(0);
  return out;
}

bool ParseFileInfo(std::span<const uint8_t> data, FileInfo* info) {
  *info = FileInfo{};
  const uint8_t* p = data.data();
  const uint8_t* const end = p + data.size();
  const uint8_t* nul = std::find(p, end, 0);
  if (nul == p) return false;
  info->name.assign(p, nul);
  // A name that runs to the end of the data without a NUL is accepted, with no numbers given.
  if (nul == end) return true;
  p = nul + 1;
  const uint8_t* fieldsEnd = std::find(p, end, 0);
  uint64_t value;
  if (!ReadNumber(p, fieldsEnd, 10, &value)) return true;
  info->sizeKnown = true;
  info->size = value;
  if (!ReadNumber(p, fieldsEnd, 8, &value)) return true;
  info->modified = value;
  if (!ReadNumber(p, fieldsEnd, 8, &value)) return true;
  info->mode = static_cast<uint32_t>(value);
  if (!ReadNumber(p, fieldsEnd, 8, &value)) return true;  // serial number, unused
  if (!ReadNumber(p, fieldsEnd, 10, &value)) return true;
  // Clamped, because a plain cast would turn 4294967296 into 0 files left.
  info->filesLeft = static_cast<uint32_t>(std::min<uint64_t>(value, UINT32_MAX));
  if (!ReadNumber(p, fieldsEnd, 10, &value)) return true;
  info->bytesLeft = value;
  return true;
}

}  // namespace korvante::zmodem
