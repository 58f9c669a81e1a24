/*
 * Turns headers and data subpackets into escaped wire bytes, and finds them again in the peer's
 * bytes however those are split up. On the way out, Encoder reserves worst-case room in a
 * ByteQueue, escapes through a table and commits what it really wrote. On the way in,
 * FrameReader::Read is a state machine that runs up to one event, with EndHeader and EndData
 * checking the CRC. After a header whose data follows, the owner must call ExpectData before the
 * next Read, or the data is passed over in the search for another header. Both directions must
 * agree on the escapes, the CRC byte order and what a CRC covers.
 */
#include "zmodem/frame.h"

#include <zlib.h>

#include <algorithm>
#include <cassert>
#include <cstring>

namespace korvante::zmodem {
namespace {

constexpr std::array<uint16_t, 256> MakeCrc16Table() {
  std::array<uint16_t, 256> table{};
  for (unsigned i = 0; i < 256; ++i) {
    uint16_t crc = static_cast<uint16_t>(i << 8);
    for (int bit = 0; bit < 8; ++bit) {
      // The cast drops the bit shifted out of the 16. Entry 1 starts as 0x0100, reaches 0x8000
      // after seven shifts, and the eighth leaves 0x1021.
      crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    table[i] = crc;
  }
  return table;
}
constexpr std::array<uint16_t, 256> kCrc16Table = MakeCrc16Table();

constexpr char kHexDigits[] = "0123456789abcdef";

int HexValue(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Flow-control bytes a line may insert; never data, so dropped wherever seen.
bool IsFlowControl(uint8_t c) { return (c & 0x7f) == 0x11 || (c & 0x7f) == 0x13; }

// The bytes that end a run of plain subpacket data: ZDLE and flow control.
constexpr std::array<bool, 256> MakeStopsPlainRun() {
  std::array<bool, 256> stops{};
  // Must match ZDLE plus IsFlowControl: a flow-control byte missing here would be copied into the
  // data by Read's fast path instead of being dropped.
  for (int c = 0; c < 256; ++c) stops[c] = c == kZDle || (c & 0x7f) == 0x11 || (c & 0x7f) == 0x13;
  return stops;
}
constexpr std::array<bool, 256> kStopsPlainRun = MakeStopsPlainRun();

// The byte a ZDLE and `c` stand for; kStillEscaped for another ZDLE (a
// cancel run under way), kBadEscape for what no sender writes.
constexpr int kStillEscaped = -1;
constexpr int kBadEscape = -2;
int Unescaped(uint8_t c) {
  if (c == kZRub0) return 0x7f;
  if (c == kZRub1) return 0xff;
  // Undoes the encoder's XOR: 'X' (0x58) gives 0x18. The frame ends 'h' to 'k' fall through to
  // kBadEscape, so a caller that accepts them must test for them first.
  if ((c & 0x60) == 0x40) return c ^ 0x40;
  if (c == kZDle) return kStillEscaped;
  return kBadEscape;
}

}  // namespace

Header Header::At(uint8_t type, uint32_t position) {
  Header h;
  h.type = type;
  // Lowest byte first: position 0x12345678 is stored as 78 56 34 12.
  for (int i = 0; i < 4; ++i) h.bytes[i] = static_cast<uint8_t>(position >> (8 * i));
  return h;
}

Header Header::Flags(uint8_t type, uint8_t f0, uint8_t f1) {
  Header h;
  h.type = type;
  h.bytes[3] = f0;
  h.bytes[2] = f1;
  return h;
}

uint32_t Header::position() const {
  return bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
}

uint16_t Crc16(std::span<const uint8_t> bytes, uint16_t crc) {
  for (uint8_t b : bytes) {
    crc = static_cast<uint16_t>((crc << 8) ^ kCrc16Table[((crc >> 8) ^ b) & 0xff]);
  }
  return crc;
}

// The result can be passed back in as `crc` to go on with more bytes; that is how a subpacket's
// end byte is added after its data.
uint32_t Crc32(std::span<const uint8_t> bytes, uint32_t crc) {
  // zlib takes at most 4 GB a call; a subpacket is far smaller.
  return static_cast<uint32_t>(
      crc32(crc, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

// ---- ByteQueue

void ByteQueue::Append(std::span<const uint8_t> bytes) {
  // `bytes` must not point into this queue, since the insert may move the storage.
  data_.insert(data_.end(), bytes.begin(), bytes.end());
}

uint8_t* ByteQueue::Reserve(size_t count) {
  // Bytes before head_ are already taken. They are erased only once they make up half the storage
  // or more, so the move stays cheap: with 100 stored, a head of 60 moves 40 bytes down, while a
  // head of 40 is left alone.
  if (head_ > 0 && head_ >= data_.size() / 2) {
    data_.erase(data_.begin(), data_.begin() + static_cast<std::ptrdiff_t>(head_));
    head_ = 0;
  }
  reserved_ = data_.size();
  data_.resize(reserved_ + count);
  return data_.data() + reserved_;
}

// Belongs to the latest Reserve, with nothing else done to the queue in between: reserved_ is an
// index that a later compaction or Clear makes stale. The unused tail of the room is cut off here.
void ByteQueue::Commit(size_t count) {
  assert(reserved_ + count <= data_.size());
  data_.resize(reserved_ + count);
}

void ByteQueue::Drop(size_t count) {
  assert(count <= size());
  head_ += count;
  // An emptied queue starts again at index 0, so its storage is reused without waiting for Reserve
  // to compact it.
  if (head_ == data_.size()) Clear();
}

void ByteQueue::Clear() {
  data_.clear();
  head_ = 0;
}

// ---- Encoder

Encoder::Encoder(bool escapeControl) { setEscapeControl(escapeControl); }

void Encoder::setEscapeControl(bool on) {
  escapeControl_ = on;
  for (int c = 0; c < 256; ++c) {
    const int low = c & 0x7f;
    // The `low` tests ignore the high bit, so 0x91 is escaped like 0x11. ZDLE is matched exactly:
    // 0x98 goes out plain unless all control characters are escaped.
    escape_[c] = c == kZDle || low == 0x10 || low == 0x11 || low == 0x13 ||
                 (on && (low < 0x20 || low == 0x7f));
  }
}

// Writes up to two bytes for one, so `to` needs twice the room of `bytes`. last_ carries over
// between calls, which catches an '@' that ends one piece and a CR that starts the next.
uint8_t* Encoder::Escape(std::span<const uint8_t> bytes, uint8_t* to) {
  uint8_t last = last_;
  for (uint8_t c : bytes) {
    if (escape_[c] || ((c & 0x7f) == '\r' && (last & 0x7f) == '@')) {
      *to++ = kZDle;
      // 0x7f and 0xff have codes of their own because the XOR would give 0x3f and 0xbf, which
      // Unescaped refuses. A CR becomes 'M' (0x0d ^ 0x40 = 0x4d).
      c = c == 0x7f ? kZRub0 : c == 0xff ? kZRub1 : c ^ 0x40;
    }
    *to++ = c;
    last = c;
  }
  last_ = last;
  return to;
}

void Encoder::HexHeader(const Header& header, ByteQueue* out) {
  uint8_t raw[5] = {header.type, header.bytes[0], header.bytes[1], header.bytes[2],
                    header.bytes[3]};
  const uint16_t crc = Crc16(raw);
  uint8_t body[7] = {raw[0],
                     raw[1],
                     raw[2],
                     raw[3],
                     raw[4],
                     static_cast<uint8_t>(crc >> 8),
                     static_cast<uint8_t>(crc)};
  // Four lead bytes, two digits for each of the seven body bytes, then CR, LF and perhaps an XON.
  // Hex digits need no escaping, so this bypasses Escape.
  uint8_t* to = out->Reserve(4 + 14 + 3);
  uint8_t* start = to;
  *to++ = kZPad;
  *to++ = kZPad;
  *to++ = kZDle;
  *to++ = kZHex;
  for (uint8_t b : body) {
    *to++ = kHexDigits[b >> 4];
    *to++ = kHexDigits[b & 15];
  }
  *to++ = '\r';
  *to++ = 0x8a;
  // An XON restarts a line that a stray XOFF stopped; not after ZACK or
  // ZFIN, whose peer may be leaving the line to something else.
  if (header.type != kZFin && header.type != kZAck) *to++ = 0x11;
  out->Commit(static_cast<size_t>(to - start));
  last_ = 0;
}

void Encoder::BinaryHeader(const Header& header, bool crc32, ByteQueue* out) {
  uint8_t raw[9] = {header.type, header.bytes[0], header.bytes[1], header.bytes[2],
                    header.bytes[3]};
  size_t size = 5;
  if (crc32) {
    const uint32_t crc = Crc32(std::span<const uint8_t>(raw, 5));
    // CRC-32 travels lowest byte first but CRC-16 highest first; EndHeader and EndData read them
    // back in the same orders.
    for (int i = 0; i < 4; ++i) raw[size++] = static_cast<uint8_t>(crc >> (8 * i));
  } else {
    const uint16_t crc = Crc16(std::span<const uint8_t>(raw, 5));
    raw[size++] = static_cast<uint8_t>(crc >> 8);
    raw[size++] = static_cast<uint8_t>(crc);
  }
  uint8_t* to = out->Reserve(3 + 2 * size);
  uint8_t* start = to;
  *to++ = kZPad;
  *to++ = kZDle;
  *to++ = crc32 ? kZBin32 : kZBin;
  last_ = 0;
  to = Escape(std::span<const uint8_t>(raw, size), to);
  out->Commit(static_cast<size_t>(to - start));
}

void Encoder::Subpacket(std::span<const uint8_t> data, uint8_t end, bool crc32, ByteQueue* out) {
  uint8_t tail[4];
  size_t tailSize = 0;
  if (crc32) {
    uint32_t crc = Crc32(data);
    // The CRC covers the unescaped data and then the end byte, but not the ZDLE between them.
    crc = Crc32(std::span<const uint8_t>(&end, 1), crc);
    for (int i = 0; i < 4; ++i) tail[tailSize++] = static_cast<uint8_t>(crc >> (8 * i));
  } else {
    uint16_t crc = Crc16(data);
    crc = Crc16(std::span<const uint8_t>(&end, 1), crc);
    tail[tailSize++] = static_cast<uint8_t>(crc >> 8);
    tail[tailSize++] = static_cast<uint8_t>(crc);
  }
  // Room for the case where every data and CRC byte is escaped: 1024 bytes with CRC-32 reserve
  // 2048 + 2 + 8 + 1 = 2059.
  uint8_t* to = out->Reserve(2 * data.size() + 2 + 2 * tailSize + 1);
  uint8_t* start = to;
  to = Escape(data, to);
  *to++ = kZDle;
  *to++ = end;
  // The end byte now stands before the CRC on the line, so data ending in '@' must not cause a CR
  // at the start of the CRC to be escaped.
  last_ = end;
  to = Escape(std::span<const uint8_t>(tail, tailSize), to);
  // A subpacket that waits for an answer ends with an XON, as a header does.
  if (end == kZCrcW) *to++ = 0x11;
  out->Commit(static_cast<size_t>(to - start));
}

void Encoder::StopPeer(ByteQueue* out) {
  // In a reader like ours the fifth CAN gives kCancel, the other three are too few for a second
  // one, and the first backspace resets the count, so the ZFIN is still found.
  for (int i = 0; i < 8; ++i) out->Push(kZDle);
  for (int i = 0; i < 8; ++i) out->Push(0x08);
  HexHeader(Header::At(kZFin, 0), out);
}

// ---- FrameReader

void FrameReader::ExpectData() {
  // hexTail_ is left alone on purpose: after a hex header Read still has to skip the CR LF, which
  // would otherwise become the first data bytes.
  state_ = State::kData;
  dataCrc32_ = headerCrc32_;
  dataSize_ = 0;
  nextPacket_ = false;
  escaped_ = false;
}

void FrameReader::Hunt() {
  // The buffer and dataSize_ stay as they are, so a span from data() can still be read after this
  // call; the receiver parses a ZFILE subpacket that way.
  state_ = State::kHunt;
  hexTail_ = 0;
  escaped_ = false;
}

FrameReader::Event FrameReader::EndHeader() {
  const size_t body = 5;
  bool good;
  if (headerCrc32_) {
    uint32_t got =
        raw_[5] | (raw_[6] << 8) | (raw_[7] << 16) | (static_cast<uint32_t>(raw_[8]) << 24);
    good = Crc32(std::span<const uint8_t>(raw_.data(), body)) == got;
  } else {
    good = Crc16(std::span<const uint8_t>(raw_.data(), body)) == ((raw_[5] << 8) | raw_[6]);
  }
  // Set before the event is returned, so that the owner's ExpectData can override it. A failed CRC
  // leaves header_ holding the last good header.
  state_ = State::kHunt;
  if (!good) return Event::kBadHeader;
  header_.type = raw_[0];
  for (int i = 0; i < 4; ++i) header_.bytes[i] = raw_[1 + i];
  return Event::kHeader;
}

FrameReader::Event FrameReader::EndData() {
  bool good;
  const std::span<const uint8_t> data(data_.data(), dataSize_);
  if (dataCrc32_) {
    uint32_t crc = Crc32(data);
    crc = Crc32(std::span<const uint8_t>(&dataEnd_, 1), crc);
    good = crc ==
           (raw_[0] | (raw_[1] << 8) | (raw_[2] << 16) | (static_cast<uint32_t>(raw_[3]) << 24));
  } else {
    uint16_t crc = Crc16(data);
    crc = Crc16(std::span<const uint8_t>(&dataEnd_, 1), crc);
    good = crc == ((raw_[0] << 8) | raw_[1]);
  }
  if (!good) {
    state_ = State::kHunt;
    return Event::kBadData;
  }
  // The frame goes on after ZCRCG and ZCRCQ: the next subpacket follows.
  if (dataEnd_ == kZCrcG || dataEnd_ == kZCrcQ) {
    state_ = State::kData;
    // Emptying the buffer waits for the next Read, because the owner is about to look at data().
    nextPacket_ = true;
  } else {
    state_ = State::kHunt;
  }
  return Event::kData;
}

FrameReader::Event FrameReader::Read(std::span<const uint8_t> bytes, size_t* used) {
  const uint8_t* p = bytes.data();
  const uint8_t* const end = p + bytes.size();
  if (nextPacket_) {
    // The last subpacket was handed over; the next one starts empty.
    nextPacket_ = false;
    dataSize_ = 0;
  }
  while (p < end) {
    // A hex header ends with CR LF; data after it starts after them.
    if (hexTail_ > 0) {
      if ((*p & 0x7f) == '\r' || (*p & 0x7f) == '\n') {
        --hexTail_;
        ++p;
        continue;
      }
      hexTail_ = 0;
    }
    // The fast path: the plain bytes of a subpacket.
    if (state_ == State::kData && !escaped_) {
      uint8_t* to = data_.data() + dataSize_;
      uint8_t* const limit = data_.data() + data_.size();
      const size_t room =
          std::min<size_t>(static_cast<size_t>(end - p), static_cast<size_t>(limit - to));
      const uint8_t* const stop = p + room;
      while (p < stop && !kStopsPlainRun[*p]) *to++ = *p++;
      const size_t size = static_cast<size_t>(to - data_.data());
      // Plain bytes taken here never reach the count below, so they must break a cancel run
      // themselves.
      if (size != dataSize_) cancelRun_ = 0;
      dataSize_ = size;
      if (p == end) break;
      // A full buffer is not yet an error, as the ZDLE of the frame end may come next. The
      // offending byte is not counted as used; the change to kHunt lets the next Read move past
      // it.
      if (to == limit && *p != kZDle && !IsFlowControl(*p)) {
        // Longer than any subpacket we take.
        state_ = State::kHunt;
        *used = static_cast<size_t>(p - bytes.data());
        return Event::kBadData;
      }
    }
    const uint8_t c = *p++;
    if (c == kZDle) {
      // Counted before the state is looked at, so a cancel is noticed in the middle of a header or
      // subpacket too. The count lasts across calls to Read.
      if (++cancelRun_ >= kCancelRun) {
        cancelRun_ = 0;
        state_ = State::kHunt;
        escaped_ = false;
        *used = static_cast<size_t>(p - bytes.data());
        return Event::kCancel;
      }
    } else {
      cancelRun_ = 0;
    }
    switch (state_) {
      case State::kHunt:
        if (c == kZPad) state_ = State::kPad;
        break;
      case State::kPad:
        if (IsFlowControl(c)) break;
        if (c == kZDle) {
          state_ = State::kFormat;
        } else if (c != kZPad) {
          state_ = State::kHunt;
        }
        break;
      case State::kFormat:
        if (IsFlowControl(c)) break;
        if (c == kZHex) {
          state_ = State::kHex;
          rawSize_ = 0;
          rawWant_ = 7;
          hexHigh_ = -1;
          headerCrc32_ = false;
        } else if (c == kZBin || c == kZBin32) {
          state_ = State::kBinary;
          rawSize_ = 0;
          headerCrc32_ = c == kZBin32;
          // Type and four bytes make 5, plus a CRC of 4 or 2.
          rawWant_ = headerCrc32_ ? 9 : 7;
          escaped_ = false;
        } else if (c == kZDle) {
          // A cancel run under way; stay.
        } else if (c == kZPad) {
          state_ = State::kPad;
        } else {
          state_ = State::kHunt;
          *used = static_cast<size_t>(p - bytes.data());
          return Event::kBadHeader;
        }
        break;
      case State::kHex: {
        if (IsFlowControl(c)) break;
        const int v = HexValue(c);
        if (v < 0) {
          // A '*' here may already begin the next header after one that was cut short.
          state_ = c == kZPad ? State::kPad : State::kHunt;
          *used = static_cast<size_t>(p - bytes.data());
          return Event::kBadHeader;
        }
        if (hexHigh_ < 0) {
          hexHigh_ = v;
        } else {
          raw_[rawSize_++] = static_cast<uint8_t>((hexHigh_ << 4) | v);
          hexHigh_ = -1;
          if (rawSize_ == rawWant_) {
            *used = static_cast<size_t>(p - bytes.data());
            hexTail_ = 2;
            return EndHeader();
          }
        }
        break;
      }
      case State::kBinary:
      case State::kDataCrc: {
        // A real XON or XOFF arrives escaped, so a bare one was inserted by the line. A pending
        // escape stays pending across it.
        if (IsFlowControl(c)) break;
        uint8_t value = c;
        if (escaped_) {
          const int v = Unescaped(c);
          if (v == kStillEscaped) break;  // a cancel run under way
          escaped_ = false;
          if (v >= 0) {
            value = static_cast<uint8_t>(v);
          } else {
            const bool header = state_ == State::kBinary;
            state_ = State::kHunt;
            *used = static_cast<size_t>(p - bytes.data());
            return header ? Event::kBadHeader : Event::kBadData;
          }
        } else if (c == kZDle) {
          escaped_ = true;
          break;
        }
        raw_[rawSize_++] = value;
        if (rawSize_ == rawWant_) {
          *used = static_cast<size_t>(p - bytes.data());
          return state_ == State::kBinary ? EndHeader() : EndData();
        }
        break;
      }
      case State::kData: {
        // Here only after a ZDLE, a flow-control byte or a full buffer.
        if (!escaped_) {
          if (c == kZDle) escaped_ = true;
          break;  // flow control: dropped
        }
        if (IsFlowControl(c)) break;
        // Tested before Unescaped, which would report these as bad escapes.
        if (c >= kZCrcE && c <= kZCrcW) {
          escaped_ = false;
          dataEnd_ = c;
          state_ = State::kDataCrc;
          rawSize_ = 0;
          rawWant_ = dataCrc32_ ? 4 : 2;
          break;
        }
        const int v = Unescaped(c);
        if (v == kStillEscaped) break;  // a cancel run under way
        escaped_ = false;
        if (v < 0) {
          state_ = State::kHunt;
          *used = static_cast<size_t>(p - bytes.data());
          return Event::kBadData;
        }
        const uint8_t value = static_cast<uint8_t>(v);
        // Escaped bytes bypass the fast path's limit, so the buffer's end is checked here as well.
        if (dataSize_ >= data_.size()) {
          state_ = State::kHunt;
          *used = static_cast<size_t>(p - bytes.data());
          return Event::kBadData;
        }
        data_[dataSize_++] = value;
        break;
      }
    }
  }
  *used = bytes.size();
  // A header or subpacket under way stays in the members, and the next Read goes on from the same
  // point.
  return Event::kNone;
}

}  // namespace korvante::zmodem
