/*
 * Tests the wire format by running the Encoder's output through a FrameReader, and by checking
 * some of the encoded bytes directly. An encoder appends headers and subpackets to a ByteQueue;
 * ReadAll feeds those bytes to one reader in pieces of a chosen size and gathers the events,
 * headers and data in a Found. The reader has to be told after a header that data follows, which
 * ReadAll does on request. Other tests damage, pad or cancel the bytes in between and check what
 * the reader still reports.
 */
#include "zmodem/frame.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/param_names.h"
#include "tests/zmodem/memory_peers.h"

namespace korvante::zmodem {
namespace {

using test::Bytes;

// The span points into the string, so the string has to outlive it; a temporary lasts to the end
// of the full expression, which is enough for the CRC calls below.
std::span<const uint8_t> AsBytes(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// ends[i] belongs to data[i], and events keeps the order of everything reported except kNone.
struct Found {
  std::vector<FrameReader::Event> events;
  std::vector<Header> headers;
  std::vector<Bytes> data;
  std::vector<uint8_t> ends;
};

// Reads `bytes` in pieces of `piece`, expecting data after every header
// when `dataFollows`.
Found ReadAll(std::span<const uint8_t> bytes, size_t piece, bool dataFollows) {
  FrameReader reader;
  Found found;
  while (!bytes.empty()) {
    std::span<const uint8_t> part = bytes.first(std::min(piece, bytes.size()));
    // Read may stop inside a piece to report an event, so the rest is offered again until the
    // piece is used up. A Read that kept using nothing would loop here forever.
    while (!part.empty()) {
      size_t used = 0;
      const auto event = reader.Read(part, &used);
      part = part.subspan(used);
      bytes = bytes.subspan(used);
      if (event == FrameReader::Event::kNone) continue;
      found.events.push_back(event);
      if (event == FrameReader::Event::kHeader) {
        found.headers.push_back(reader.header());
        // Has to come before the next Read, because the subpacket may start in the same piece,
        // right behind the header.
        if (dataFollows) reader.ExpectData();
      }
      if (event == FrameReader::Event::kData) {
        // Copied, because the reader is local and gone when the result is returned.
        found.data.emplace_back(reader.data().begin(), reader.data().end());
        found.ends.push_back(reader.dataEnd());
      }
    }
  }
  return found;
}

// These are the well-known check values for the digits 1 to 9: CRC-16 with polynomial 0x1021
// starting from 0, and the common CRC-32.
TEST(CrcTest, CheckValuesOfBothCrcs) {
  const std::string check = "123456789";
  EXPECT_EQ(Crc16(AsBytes(check)), 0x31c3);
  EXPECT_EQ(Crc32(AsBytes(check)), 0xcbf43926u);
  // Either CRC can be carried on over pieces.
  EXPECT_EQ(Crc16(AsBytes(check.substr(4)), Crc16(AsBytes(check.substr(0, 4)))), 0x31c3);
  // The second argument is a finished CRC as the first call returned it, so Crc32 has to undo its
  // own final inversion before going on.
  EXPECT_EQ(Crc32(AsBytes(check.substr(4)), Crc32(AsBytes(check.substr(0, 4)))), 0xcbf43926u);
}

// A position is stored low byte first, while the first flag byte f0 sits in bytes[3], where a
// position has its highest byte.
TEST(HeaderTest, PositionAndFlagsUseTheirBytes) {
  const Header at = Header::At(kZRPos, 0x12345678);
  EXPECT_EQ(at.bytes[0], 0x78);
  EXPECT_EQ(at.bytes[3], 0x12);
  EXPECT_EQ(at.position(), 0x12345678u);
  const Header flags = Header::Flags(kZRInit, kCanFdx | kCanFc32, 7);
  EXPECT_EQ(flags.f0(), kCanFdx | kCanFc32);
  EXPECT_EQ(flags.f1(), 7);
  EXPECT_EQ(flags.bytes[3], kCanFdx | kCanFc32);
}

TEST(HeaderTest, HexHeaderIsTheClassicText) {
  Encoder encoder;
  ByteQueue out;
  encoder.HexHeader(Header::At(kZRQInit, 0), &out);
  const std::string text(out.bytes().begin(), out.bytes().end());
  // After the lead-in and B come 14 hex digits: two for the type, eight for the position and four
  // for the CRC-16, which is 0 over zero bytes. The line end is CR, LF with its high bit set, and
  // XON. The literal is cut after \x18 because the B would be read as another hex digit of the
  // escape.
  EXPECT_EQ(text, std::string("**\x18"
                              "B00000000000000\r\x8a\x11",
                              21));
}

struct HeaderCase {
  const char* name;
  int form;  // 0 hex, 1 binary CRC-16, 2 binary CRC-32
  bool escapeControl;
};

class HeaderRoundTripTest : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(HeaderRoundTripTest, EveryTypeAndPositionComesBack) {
  const HeaderCase& c = GetParam();
  Encoder encoder(c.escapeControl);
  ByteQueue out;
  std::vector<Header> sent;
  // Picked for bytes that need care on the line: ZDLE (0x18), DLE and XON (0x1011), XOFF (0x13),
  // 0xff and 0x7f. 0x0d40 puts a CR right after an '@', as the low byte 0x40 goes first.
  const uint32_t positions[] = {0, 1, 0x18, 0x1011, 0x13131313, 0x0d40, 0xffffffff, 0x7f7f7fff};
  for (uint8_t type = 0; type <= kZStdErr; ++type) {
    for (uint32_t p : positions) {
      const Header h = Header::At(type, p);
      sent.push_back(h);
      if (c.form == 0) {
        encoder.HexHeader(h, &out);
      } else {
        encoder.BinaryHeader(h, c.form == 2, &out);
      }
    }
  }
  // Pieces of one byte cut through each escape and CRC, so the reader must carry its state from
  // one Read to the next.
  for (size_t piece : {size_t{1}, size_t{3}, size_t{4096}}) {
    const Found found = ReadAll(out.bytes(), piece, false);
    ASSERT_EQ(found.headers.size(), sent.size()) << "piece " << piece;
    for (size_t i = 0; i < sent.size(); ++i) {
      EXPECT_EQ(found.headers[i].type, sent[i].type);
      EXPECT_EQ(found.headers[i].position(), sent[i].position());
    }
    // No further events: the line end behind a hex header must not show up as a damaged header or
    // anything else.
    EXPECT_EQ(found.events.size(), sent.size());
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, HeaderRoundTripTest,
                         ::testing::Values(HeaderCase{"hex", 0, false},
                                           HeaderCase{"binary crc16", 1, false},
                                           HeaderCase{"binary crc32", 2, false},
                                           HeaderCase{"binary crc32 escaping controls", 2, true}),
                         test::NameOfCase());

struct SubpacketCase {
  const char* name;
  bool crc32;
  bool escapeControl;
};

class SubpacketTest : public ::testing::TestWithParam<SubpacketCase> {
 protected:
  // A header, then subpackets with every frame end.
  Bytes Encode(const std::vector<Bytes>& packets, const std::vector<uint8_t>& ends) {
    Encoder encoder(GetParam().escapeControl);
    ByteQueue out;
    encoder.BinaryHeader(Header::At(kZData, 0), GetParam().crc32, &out);
    for (size_t i = 0; i < packets.size(); ++i) {
      encoder.Subpacket(packets[i], ends[i], GetParam().crc32, &out);
      // kZCrcE and kZCrcW end the frame, so the next subpacket needs a new header; after kZCrcG
      // and kZCrcQ data goes straight on.
      if (ends[i] == kZCrcE || ends[i] == kZCrcW) {
        encoder.BinaryHeader(Header::At(kZData, 0), GetParam().crc32, &out);
      }
    }
    return Bytes(out.bytes().begin(), out.bytes().end());
  }
};

TEST_P(SubpacketTest, DataComesBackWithItsEnd) {
  // Includes an empty subpacket, which must still be reported, CR after '@' with and without the
  // high bit, and 300 ZDLEs that each need an escape.
  const std::vector<Bytes> packets = {test::AllByteValues(4),
                                      {},
                                      Bytes{'@', '\r', '@', 0x8d},
                                      test::RandomBytes(8192, 3),
                                      Bytes(300, 0x18)};
  const std::vector<uint8_t> ends = {kZCrcG, kZCrcQ, kZCrcW, kZCrcE, kZCrcG};
  const Bytes wire = Encode(packets, ends);
  for (size_t piece : {size_t{1}, size_t{7}, size_t{100000}}) {
    const Found found = ReadAll(wire, piece, true);
    ASSERT_EQ(found.data.size(), packets.size()) << "piece " << piece;
    for (size_t i = 0; i < packets.size(); ++i) {
      EXPECT_EQ(found.data[i], packets[i]) << "packet " << i;
      EXPECT_EQ(found.ends[i], ends[i]) << "packet " << i;
    }
  }
}

TEST_P(SubpacketTest, LineSensitiveBytesNeverGoOutPlain) {
  // 0xc0 and 0x8d are '@' and CR with the high bit set; the pair has to be treated like the plain
  // one.
  const Bytes wire =
      Encode({test::AllByteValues(2), Bytes{'@', '\r', 0xc0, 0x8d}}, {kZCrcG, kZCrcE});
  // Past the header's lead-in every ZDLE leads an escape; no flow-control
  // or DLE byte appears, no CR after '@'; controls only when asked.
  for (size_t i = 3; i < wire.size(); ++i) {
    const uint8_t c = wire[i];
    // Line equipment may ignore the high bit, so 0x91 is judged as XON: 0x91 & 0x7f = 0x11.
    const uint8_t low = c & 0x7f;
    if (c == kZDle) {
      ASSERT_LT(i + 1, wire.size());
      // An escaped control has 0x40 flipped, so 0x18 becomes 0x58 and 0x58 & 0x60 = 0x40. The form
      // letter in the lead-in of a later header passes the same way. Frame ends and rubouts lie
      // outside that pattern and need the range.
      EXPECT_TRUE((wire[i + 1] & 0x60) == 0x40 || (wire[i + 1] >= kZCrcE && wire[i + 1] <= kZRub1))
          << "at " << i;
      ++i;
      continue;
    }
    EXPECT_NE(low, 0x10) << "at " << i;
    if (i + 1 != wire.size()) {
      EXPECT_NE(low, 0x11) << "at " << i;  // the XON after a header is allowed only at the end
    }
    EXPECT_NE(low, 0x13) << "at " << i;
    if (low == '\r') {
      EXPECT_NE(wire[i - 1] & 0x7f, '@') << "at " << i;
    }
    if (GetParam().escapeControl) {
      EXPECT_FALSE(low < 0x20 && !(i + 1 == wire.size() && c == 0x11)) << "at " << i;
    }
  }
}

TEST_P(SubpacketTest, PlainControlsOnlyWhenNotAsked) {
  // 0x1b is a control byte that needs no escape by default; when controls are escaped it goes out
  // as ZDLE and 0x5b.
  const Bytes wire = Encode({Bytes{0x01, 0x02, 0x1b, 0x7f, 0xff}}, {kZCrcE});
  const bool plainEsc = std::find(wire.begin(), wire.end(), 0x1b) != wire.end();
  EXPECT_EQ(plainEsc, !GetParam().escapeControl);
}

TEST_P(SubpacketTest, AnyFlippedBitIsCaughtOrHarmless) {
  const Bytes payload = test::AllByteValues(1);
  const Bytes wire = Encode({payload}, {kZCrcW});
  for (size_t i = 0; i < wire.size(); ++i) {
    for (int bit = 0; bit < 8; ++bit) {
      Bytes bad = wire;
      bad[i] ^= static_cast<uint8_t>(1 << bit);
      const Found found = ReadAll(bad, 4096, true);
      // A flip may lose the subpacket altogether; what may not happen is that changed data is
      // handed over.
      for (const Bytes& data : found.data) {
        ASSERT_EQ(data, payload) << "byte " << i << " bit " << bit;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, SubpacketTest,
                         ::testing::Values(SubpacketCase{"crc16", false, false},
                                           SubpacketCase{"crc32", true, false},
                                           SubpacketCase{"crc32 escaping controls", true, true},
                                           SubpacketCase{"crc16 escaping controls", false, true}),
                         test::NameOfCase());

TEST(FrameReaderTest, FiveCansCancelAnywhere) {
  Encoder encoder;
  ByteQueue out;
  encoder.BinaryHeader(Header::At(kZData, 0), true, &out);
  const uint8_t part[] = {'a', 'b', 'c'};
  encoder.Subpacket(part, kZCrcG, true, &out);
  Bytes wire(out.bytes().begin(), out.bytes().end());
  // After kZCrcG the reader is inside the next subpacket, of which x and y are the start. Pieces
  // of two bytes split the run of CANs, so the count has to last across Reads.
  wire.insert(wire.end(), {'x', 'y', 0x18, 0x18, 0x18, 0x18, 0x18, 'z'});
  const Found found = ReadAll(wire, 2, true);
  ASSERT_FALSE(found.events.empty());
  EXPECT_EQ(found.events.back(), FrameReader::Event::kCancel);
  // Four are not enough, in the hunt for a header either.
  const Bytes four = {0x18, 0x18, 0x18, 0x18, 'x', 0x18};
  // There are five CANs in total here, but the x breaks the run and the count starts again.
  for (auto event : ReadAll(four, 1, false).events) EXPECT_NE(event, FrameReader::Event::kCancel);
}

TEST(FrameReaderTest, FlowControlNoiseIsDropped) {
  Encoder encoder;
  ByteQueue out;
  encoder.BinaryHeader(Header::At(kZData, 5), false, &out);
  const Bytes payload = {'h', 'e', 'l', 'l', 'o'};
  encoder.Subpacket(payload, kZCrcE, false, &out);
  Bytes wire;
  for (uint8_t c : out.bytes()) {
    wire.push_back(c);
    // XON, and XOFF with its high bit set, go in after each byte, even between a ZDLE and the byte
    // it escapes. The encoder escapes these values in data, so a reader that drops plain ones
    // loses nothing.
    wire.push_back(0x11);
    wire.push_back(0x93);
  }
  const Found found = ReadAll(wire, 5, true);
  ASSERT_EQ(found.headers.size(), 1u);
  EXPECT_EQ(found.headers[0].position(), 5u);
  ASSERT_EQ(found.data.size(), 1u);
  EXPECT_EQ(found.data[0], payload);
}

TEST(FrameReaderTest, OverlongSubpacketIsRefused) {
  Encoder encoder;
  ByteQueue out;
  encoder.BinaryHeader(Header::At(kZData, 0), true, &out);
  // One byte over the limit with a correct CRC, so length is the one reason to refuse it.
  const Bytes big(kMaxSubpacket + 1, 'a');
  encoder.Subpacket(big, kZCrcE, true, &out);
  const Found found = ReadAll(out.bytes(), 4096, true);
  EXPECT_TRUE(found.data.empty());
  EXPECT_NE(std::find(found.events.begin(), found.events.end(), FrameReader::Event::kBadData),
            found.events.end());
}

TEST(FrameReaderTest, DamagedHeaderIsReportedNotTaken) {
  Encoder encoder;
  ByteQueue out;
  encoder.HexHeader(Header::At(kZRPos, 1234), &out);
  Bytes wire(out.bytes().begin(), out.bytes().end());
  // Index 6 is the first position digit, after four lead-in characters and two type digits. 1234
  // is 0x04d2, sent low byte first, so the d becomes 0 and the position would read 0x0402 = 1026.
  // It is still a valid digit, so the CRC has to catch it.
  wire[6] = wire[6] == '0' ? '1' : '0';
  const Found found = ReadAll(wire, 4096, false);
  EXPECT_TRUE(found.headers.empty());
  ASSERT_EQ(found.events.size(), 1u);
  EXPECT_EQ(found.events[0], FrameReader::Event::kBadHeader);
}

TEST(EncoderTest, StopPeerSendsCancelsThenZfin) {
  Encoder encoder;
  ByteQueue out;
  encoder.StopPeer(&out);
  const Found found = ReadAll(out.bytes(), 4096, false);
  // At least two, as a long run of CANs may be reported as more than one cancel. The reader must
  // then hunt on, or it would miss the ZFIN behind them.
  ASSERT_GE(found.events.size(), 2u);
  EXPECT_EQ(found.events.front(), FrameReader::Event::kCancel);
  ASSERT_EQ(found.headers.size(), 1u);
  EXPECT_EQ(found.headers[0].type, kZFin);
}

}  // namespace
}  // namespace korvante::zmodem
