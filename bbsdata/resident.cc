// The resident BBS's block: its signature, and the exchange of the video and
// keyboard vectors with the two it keeps, around a child program.
#include "bbsdata/resident.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "bbsdata/bytes.h"
#include "platform/platform.h"

namespace korvante {
namespace {

constexpr size_t kFlagOffset = 10;
constexpr size_t kVideoVectorOffset = 83;
constexpr size_t kKeyboardVectorOffset = 107;
// Everything the door touches lies below this.
constexpr size_t kBlockBytesUsed = kKeyboardVectorOffset + 4;

constexpr uint8_t kVideoInterrupt = 0x10;
constexpr uint8_t kKeyboardInterrupt = 0x16;

uint8_t* gResidentBlock = nullptr;  // the resident BBS's data block, when there is one
bool gResidentBbsPresent = false;   // the block is there and carries the BBS's mark

}  // namespace

void DetectResidentBbs() {
  size_t length = 0;
  gResidentBlock = CurrentPlatform().ResidentBlock(&length);
  // A block too short for the fields the exchange uses counts as absent.
  gResidentBbsPresent = gResidentBlock != nullptr && length >= kBlockBytesUsed &&
                        gResidentBlock[0] == 5 && std::memcmp(gResidentBlock + 1, "VORUR", 5) == 0;
}

bool ResidentBbsPresent() { return gResidentBbsPresent; }

void ExchangeBbsVectors() {
  if (!gResidentBbsPresent || (gResidentBlock[kFlagOffset] & 1) == 0) return;
  Platform& p = CurrentPlatform();
  uint32_t oldVideo = p.GetVector(kVideoInterrupt);
  uint32_t oldKeyboard = p.GetVector(kKeyboardInterrupt);
  // Offset word then segment word: the same layout as the platform's vector.
  p.SetVector(kVideoInterrupt, GetU32(gResidentBlock, kVideoVectorOffset));
  p.SetVector(kKeyboardInterrupt, GetU32(gResidentBlock, kKeyboardVectorOffset));
  PutU32(gResidentBlock, kVideoVectorOffset, oldVideo);
  PutU32(gResidentBlock, kKeyboardVectorOffset, oldKeyboard);
}

}  // namespace korvante
