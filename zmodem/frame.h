// ZMODEM on the wire: frame types and flags, CRC-16 and CRC-32, headers
// (hex, binary with CRC-16, binary with CRC-32), data subpackets, ZDLE
// escaping, and a reader that finds headers, subpackets and the cancel
// sequence in the bytes from the peer. No I/O.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "zmodem/session.h"

namespace korvante::zmodem {

inline constexpr uint8_t kZPad = '*';
inline constexpr uint8_t kZDle = 0x18;  // also CAN
inline constexpr uint8_t kZBin = 'A';
inline constexpr uint8_t kZHex = 'B';
inline constexpr uint8_t kZBin32 = 'C';

// Frame ends of a data subpacket (after ZDLE).
inline constexpr uint8_t kZCrcE = 'h';  // frame ends, a header follows, no answer
inline constexpr uint8_t kZCrcG = 'i';  // frame goes on, no answer
inline constexpr uint8_t kZCrcQ = 'j';  // frame goes on, ZACK expected
inline constexpr uint8_t kZCrcW = 'k';  // frame ends, ZACK expected
inline constexpr uint8_t kZRub0 = 'l';  // escaped 0x7f
inline constexpr uint8_t kZRub1 = 'm';  // escaped 0xff

enum FrameType : uint8_t {
  kZRQInit = 0,
  kZRInit = 1,
  kZSInit = 2,
  kZAck = 3,
  kZFile = 4,
  kZSkip = 5,
  kZNak = 6,
  kZAbort = 7,
  kZFin = 8,
  kZRPos = 9,
  kZData = 10,
  kZEof = 11,
  kZFErr = 12,
  kZCrc = 13,
  kZChallenge = 14,
  kZCompl = 15,
  kZCan = 16,
  kZFreeCnt = 17,
  kZCommand = 18,
  kZStdErr = 19,
};

// ZRINIT flags (ZF0, the header's last byte).
inline constexpr uint8_t kCanFdx = 0x01;
inline constexpr uint8_t kCanOvIo = 0x02;
inline constexpr uint8_t kCanFc32 = 0x20;
inline constexpr uint8_t kEscCtl = 0x40;
// ZSINIT flag: the sender wants control characters escaped toward it.
inline constexpr uint8_t kTEscCtl = 0x40;
// ZFILE conversion (ZF0): binary, and crash recovery.
inline constexpr uint8_t kZCBin = 1;
inline constexpr uint8_t kZCResum = 3;

// The cancel sequence: five CANs in a row stop a session; a stop sends
// more, then backspaces to wipe them off a terminal.
inline constexpr int kCancelRun = 5;

// A header's type and its four bytes: a position (little-endian) or
// flags, ZF0 being the last byte.
struct Header {
  uint8_t type = 0;
  std::array<uint8_t, 4> bytes{};

  static Header At(uint8_t type, uint32_t position);
  static Header Flags(uint8_t type, uint8_t f0, uint8_t f1 = 0);
  uint32_t position() const;
  uint8_t f0() const { return bytes[3]; }
  uint8_t f1() const { return bytes[2]; }
};

// CRC-16 (polynomial 0x1021, initial 0, the XMODEM check) and CRC-32 (zlib's).
uint16_t Crc16(std::span<const uint8_t> bytes, uint16_t crc = 0);
uint32_t Crc32(std::span<const uint8_t> bytes, uint32_t crc = 0);

// Bytes waiting to go out, taken from the front.
class ByteQueue {
 public:
  std::span<const uint8_t> bytes() const { return {data_.data() + head_, data_.size() - head_}; }
  size_t size() const { return data_.size() - head_; }
  bool empty() const { return size() == 0; }
  void Append(std::span<const uint8_t> bytes);
  void Push(uint8_t byte) { data_.push_back(byte); }
  // Room for `count` more bytes at the end; Commit(n) keeps n of them.
  uint8_t* Reserve(size_t count);
  void Commit(size_t count);
  void Drop(size_t count);
  void Clear();

 private:
  std::vector<uint8_t> data_;
  size_t head_ = 0;
  size_t reserved_ = 0;
};

// Writes headers and subpackets, escaping for the line: always ZDLE, DLE,
// XON, XOFF (also with the high bit) and a CR after '@'; every control
// character when asked.
class Encoder {
 public:
  explicit Encoder(bool escapeControl = false);
  void setEscapeControl(bool on);
  bool escapeControl() const { return escapeControl_; }

  void HexHeader(const Header& header, ByteQueue* out);
  void BinaryHeader(const Header& header, bool crc32, ByteQueue* out);
  void Subpacket(std::span<const uint8_t> data, uint8_t end, bool crc32, ByteQueue* out);
  // The cancel sequence and a hex ZFIN.
  void StopPeer(ByteQueue* out);

 private:
  uint8_t* Escape(std::span<const uint8_t> bytes, uint8_t* to);

  bool escapeControl_ = false;
  std::array<bool, 256> escape_{};
  uint8_t last_ = 0;  // the last byte written, for the CR-after-'@' rule
};

// Finds what the peer sends. Feed bytes with Read; it stops after each
// event so the owner can act (ExpectData after a header whose data
// follows) and goes on with the rest.
class FrameReader {
 public:
  enum class Event {
    kNone,       // every byte given was used, nothing complete yet
    kHeader,     // header() is valid
    kBadHeader,  // a header failed its CRC or its form
    kData,       // a subpacket: data(), dataEnd()
    kBadData,    // a subpacket failed its CRC, its escapes or its length
    kCancel,     // five CANs in a row
  };

  // Reads from `bytes` up to the first event; `*used` is how many bytes it took.
  Event Read(std::span<const uint8_t> bytes, size_t* used);
  // Reads all of `bytes`, calling `handle(event)` for each event but kNone
  // until it returns false.
  template <typename Handle>
  void ReadEach(std::span<const uint8_t> bytes, Handle&& handle) {
    while (!bytes.empty()) {
      size_t used = 0;
      const Event event = Read(bytes, &used);
      bytes = bytes.subspan(used);
      if (event != Event::kNone && !handle(event)) return;
    }
  }
  // After a header: a data subpacket follows, checked with the header's CRC.
  void ExpectData();
  // Look for the next header (drop a subpacket under way).
  void Hunt();

  const Header& header() const { return header_; }
  bool headerCrc32() const { return headerCrc32_; }
  std::span<const uint8_t> data() const { return {data_.data(), dataSize_}; }
  uint8_t dataEnd() const { return dataEnd_; }
  bool readingData() const { return state_ == State::kData || state_ == State::kDataCrc; }

 private:
  enum class State { kHunt, kPad, kFormat, kHex, kBinary, kData, kDataCrc };
  Event EndHeader();
  Event EndData();

  State state_ = State::kHunt;
  int cancelRun_ = 0;
  bool escaped_ = false;
  bool nextPacket_ = false;
  int hexTail_ = 0;  // CR and LF still to skip after a hex header
  Header header_;
  bool headerCrc32_ = false;
  bool dataCrc32_ = false;
  std::array<uint8_t, 16> raw_{};  // a header's bytes, or a subpacket's CRC
  size_t rawSize_ = 0;
  size_t rawWant_ = 0;
  int hexHigh_ = -1;
  std::vector<uint8_t> data_ = std::vector<uint8_t>(kMaxSubpacket);
  size_t dataSize_ = 0;
  uint8_t dataEnd_ = 0;
};

}  // namespace korvante::zmodem
