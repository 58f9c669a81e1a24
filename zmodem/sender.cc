#include "zmodem/sender.h"

#include <algorithm>
#include <cassert>
#include <vector>

#include "zmodem/file_info.h"
#include "zmodem/frame.h"

namespace korvante::zmodem {
namespace {

// File data is produced while less than this waits to be written.
constexpr size_t kHighWater = 64 * 1024;
// Tries of our ZFIN before the batch counts as ended without the answer.
constexpr int kFinTries = 3;
// The classic subpacket size every receiver takes, and the smallest we
// use on a slow line.
constexpr size_t kSmallBlock = 1024;
constexpr size_t kSlowLineBlock = 256;
// The window before the line has shown what it holds, and its floor: a
// slow line never holds more than a few seconds of our data.
constexpr uint64_t kFirstWindow = 16 * 1024;
constexpr uint64_t kLeastWindow = 4 * 1024;
// The window is kept within this many seconds of the acknowledged rate:
// a round trip up to that long is kept full, while a slow line holds
// little of ours (a stop then reaches the receiver soon).
constexpr uint64_t kWindowSeconds = 4;
// An acknowledgement is asked for at least this often (bytes), and about
// every half second of the line's rate; until the rate is measured, at
// least every kOpeningAckSpacing, so a rate guessed too high is corrected
// within a fraction of a second.
constexpr uint64_t kLeastAckSpacing = 1024;
constexpr uint64_t kOpeningAckSpacing = 64 * 1024;
// The rate is measured between acknowledgements at least this far apart.
// Until the line has been full long enough for that (two round trips
// after the window first opened), it is the fastest spread seen of at
// least half the first window: the acknowledgements of the first window
// arrive spread as the line delivered its bytes, so a fast line is seen
// fast after one round trip, and a slow one slow (its acknowledgements
// come seconds apart). The spread is read to the millisecond at best.
constexpr uint64_t kRateSampleMs = 200;
constexpr uint64_t kLeastSpreadMs = 1;
constexpr uint64_t kLeastSpreadBytes = kFirstWindow / 2;
// The very first measure is the first acknowledgement over the time since
// the data began (round trip included, so never too high): it comes while
// little is in flight, and sets the subpacket size the line suits, so a
// slow line gets small ones (and acknowledgements often) from then on.
constexpr uint64_t kFirstRateSampleMs = 10;
// Subpackets up to this size (lrzsz's largest) are sent as the rate
// allows; a larger one is first tried with little in flight.
constexpr size_t kTrustedBlock = 8192;
// The slowest line served (2,400 bit/s), for how long the data ahead of an
// acknowledgement may take to arrive before the rate is known.
constexpr uint64_t kSlowestRate = 240;

size_t FloorPowerOfTwo(uint64_t n) {
  size_t p = 1;
  while (p * 2 <= n) p *= 2;
  return p;
}

}  // namespace

struct Sender::State {
  enum class Phase { kInit, kOffer, kData, kWaitAck, kEof, kFin };

  State(FileSource& s, const Options& o)
      : source(s),
        block(std::clamp<uint32_t>(o.blockSize, 64, kMaxSubpacket)),
        blockCeiling(block.size()),
        blockNow(std::min(kSmallBlock, block.size())),
        window(o.window == 0 ? 0 : std::min(o.window, kFirstWindow)) {}

  FileSource& source;
  std::vector<uint8_t> block;
  // The largest subpacket size still tried: halved on each error in the
  // data down to kSmallBlock (a receiver that takes no larger ones still
  // works). Never raised again: a receiver that refuses a size refuses it
  // each time, and each refusal costs it a stream of data to skip, while a
  // smaller size costs a fraction of a percent.
  size_t blockCeiling;
  // The size now: from the classic size, doubled at each acknowledgement up
  // to the ceiling (at once on the first measure of the rate).
  size_t blockNow;
  // Sizes up to provenBlock have been acknowledged; the first subpacket of
  // the largest size since (trialBlock) ends at trialEnd (0: none). One
  // over kTrustedBlock is tried only with little in flight (kFirstWindow,
  // itself included), and until it is acknowledged no more goes out, so a
  // receiver that refuses it has little to skip.
  size_t provenBlock = 0;
  size_t trialBlock = 0;
  uint64_t trialEnd = 0;
  Phase phase = Phase::kInit;
  bool crc32 = false;
  uint32_t receiverBuffer = 0;  // 0: the receiver takes a full stream
  bool inFile = false;
  FileInfo info;
  uint64_t sent = 0;        // file data produced
  uint64_t acked = 0;       // the receiver's last acknowledged position
  uint64_t frameBytes = 0;  // data since the last ZDATA header
  uint64_t lastQuery = 0;   // position of the last ZCRCQ
  uint64_t restartAt = 0;   // the position of the receiver's last ZRPOS
  uint64_t restartMs = 0;   // and when we went back there
  int finTries = 0;
  // Where our latest ZFILE or ZEOF ends in the output: a header that
  // arrives before it has left answers something older (a repeat, or one
  // the line delayed), never it.
  uint64_t requestEnd = 0;
  bool crcAsked = false;  // the file's CRC, once worked out
  uint32_t crcLength = 0;
  uint32_t crcValue = 0;
  // The window now, and whether it held the data back since the last
  // acknowledgement (then an acknowledgement opens it further).
  uint64_t window;
  bool windowHeld = false;
  // The acknowledged rate (bytes a second, 0: not known yet), measured
  // from the acknowledgement at rateFromPos, rateFromMs. `measured` once
  // the samples are taken between acknowledgements (before that, from
  // trustFromMs on, the rate is the spread of the first window's). Since
  // the latest ZDATA (at dataFromMs), `anchored` once its first
  // acknowledgement came: the round trip before it is no measure of the
  // line's rate.
  uint64_t rate = 0;
  bool measured = false;
  bool anchored = false;
  uint64_t rateFromPos = 0;
  uint64_t rateFromMs = 0;
  uint64_t dataFromPos = 0;
  uint64_t dataFromMs = 0;
  uint64_t trustFromMs = 0;

  bool windowFull() const { return window != 0 && sent - acked >= window; }
  bool trialHolds() const {
    return trialEnd > acked && trialBlock > kTrustedBlock && sent - acked >= kFirstWindow;
  }
  size_t smallBlock() const { return std::min(kSmallBlock, block.size()); }
  // The subpacket size: half a second of the line, within the error size;
  // the classic size until the line's rate is known.
  size_t blockSize() const {
    if (rate == 0) return blockNow;
    return std::min(blockNow, std::max(kSlowLineBlock, FloorPowerOfTwo(rate / 2)));
  }
  // An error in the data: the size in use is not tried again. One larger
  // than any the receiver took is the likely cause: the sizes it took stay.
  void LowerBlockCeiling() {
    const size_t size = blockSize();
    const size_t below = size > provenBlock && provenBlock != 0 ? provenBlock : size / 2;
    blockCeiling = std::max(smallBlock(), std::min(blockCeiling, below));
    blockNow = std::min(blockNow, blockCeiling);
  }
  uint64_t ackSpacing() const {
    uint64_t spacing = rate == 0 ? kLeastAckSpacing : rate / 2;
    if (!measured) spacing = std::min(spacing, kOpeningAckSpacing);
    if (window != 0) spacing = std::min(spacing, window / 4);
    return std::max<uint64_t>({spacing, kLeastAckSpacing, blockSize()});
  }

  // A 32-bit position from the receiver, as the 64-bit one nearest to ours.
  uint64_t Expand(uint32_t p) const {
    uint64_t v = (sent & ~uint64_t{0xffffffff}) | p;
    if (v > sent + (uint64_t{1} << 31) && v >= (uint64_t{1} << 32)) v -= uint64_t{1} << 32;
    return v;
  }
};

Sender::Sender(FileSource& source, const Options& options)
    : Session(options, false), state_(std::make_unique<State>(source, options)) {}
Sender::~Sender() = default;

void Sender::OnStart(uint64_t now) {
  if (options_.sendRzCommand) {
    const uint8_t rz[] = {'r', 'z', '\r'};
    out_.Append(rz);
  }
  encoder_.HexHeader(Header::At(kZRQInit, 0), &out_);
  Touch(now);
}

void Sender::OnEnd() {
  State& s = *state_;
  // File data still waiting to be written is for nobody now; a stop goes
  // out at once.
  out_.Clear();
  if (!s.inFile) return;
  s.inFile = false;
  s.source.FileDone(FileReport{FileStatus::kAborted, s.acked});
}

bool Sender::AwaitingPeer() const {
  const State& s = *state_;
  // Output the line does not take is a wait for the receiver as well.
  if (!out_.empty()) return true;
  return s.phase != State::Phase::kData || s.windowFull() || s.trialHolds();
}

void Sender::OnSilence() {
  // Our ZFIN went unanswered: the batch is over all the same.
  if (state_->phase == State::Phase::kFin) {
    Finish();
  } else {
    End(Outcome::kPeerSilent, true);
  }
}

uint64_t Sender::RetryWaitMs() const {
  const State& s = *state_;
  using Phase = State::Phase;
  if (s.phase != Phase::kData && s.phase != Phase::kWaitAck && s.phase != Phase::kEof)
    return options_.retryMs;
  // The next answer (an acknowledgement, or ZRINIT for ZEOF) comes once the
  // line has delivered the data before it: behind a relay that takes
  // everything at once, nothing else shows that a slow line is still
  // delivering.
  const uint64_t ahead = std::min(s.sent - s.acked, s.ackSpacing());
  const uint64_t rate = std::max(s.rate, kSlowestRate);
  return std::min(options_.retryMs + ahead * 1000 / rate, options_.silenceMs);
}

void Sender::OnRetry(uint64_t now) {
  State& s = *state_;
  using Phase = State::Phase;
  // Nothing is sent again while the line has not taken what we sent.
  if (!out_.empty()) {
    Touch(now);
    return;
  }
  NoteRetry();
  switch (s.phase) {
    case Phase::kInit: encoder_.HexHeader(Header::At(kZRQInit, 0), &out_); break;
    case Phase::kOffer:
      if (Error()) return;
      encoder_.BinaryHeader(Header::Flags(kZFile, kZCBin), s.crc32, &out_);
      encoder_.Subpacket(FormatFileInfo(s.info), kZCrcW, s.crc32, &out_);
      break;
    case Phase::kEof:
      if (Error()) return;
      encoder_.BinaryHeader(Header::At(kZEof, static_cast<uint32_t>(s.sent)), s.crc32, &out_);
      break;
    case Phase::kFin:
      if (++s.finTries > kFinTries) {
        Finish();
        return;
      }
      encoder_.HexHeader(Header::At(kZFin, 0), &out_);
      break;
    case Phase::kData:
    case Phase::kWaitAck:
      // An acknowledgement went missing: go on from the last one.
      if (Error()) return;
      DataFrom(s.acked, now);
      return;
  }
  Touch(now);
}

void Sender::NextFile(uint64_t now) {
  State& s = *state_;
  s.info = FileInfo{};
  if (!s.source.NextFile(&s.info)) {
    s.phase = State::Phase::kFin;
    s.finTries = 1;
    encoder_.HexHeader(Header::At(kZFin, 0), &out_);
    Touch(now);
    return;
  }
  s.inFile = true;
  s.crcAsked = false;
  s.sent = s.acked = s.frameBytes = s.lastQuery = s.restartAt = 0;
  ClearErrors();
  s.phase = State::Phase::kOffer;
  encoder_.BinaryHeader(Header::Flags(kZFile, kZCBin), s.crc32, &out_);
  encoder_.Subpacket(FormatFileInfo(s.info), kZCrcW, s.crc32, &out_);
  s.requestEnd = QueuedEnd();
  Touch(now);
}

// Data from `position`: what waits unsent is dropped (the receiver looks
// for the new header), a new frame starts there. Sent data is never kept:
// going back reads the file again.
void Sender::DataFrom(uint64_t position, uint64_t now) {
  State& s = *state_;
  assert(s.inFile);
  out_.Clear();
  s.sent = s.acked = s.lastQuery = position;
  s.frameBytes = 0;
  s.windowHeld = false;
  s.trialEnd = 0;
  s.trialBlock = 0;
  s.anchored = false;
  s.dataFromPos = position;
  s.dataFromMs = now;
  s.phase = State::Phase::kData;
  encoder_.BinaryHeader(Header::At(kZData, static_cast<uint32_t>(position)), s.crc32, &out_);
  Touch(now);
  Fill(now);
}

void Sender::Fill(uint64_t now) {
  State& s = *state_;
  while (!Done() && s.phase == State::Phase::kData && out_.size() < kHighWater) {
    if (s.windowFull()) {
      s.windowHeld = true;
      return;
    }
    if (s.trialHolds()) return;
    size_t want = s.blockSize();
    const uint64_t ahead = s.sent - s.acked;
    const size_t trusted = std::max(s.provenBlock, std::min(kTrustedBlock, s.block.size()));
    if (want > trusted && (s.trialEnd != 0 || ahead + want > kFirstWindow)) want = trusted;
    if (s.window != 0) want = std::min<uint64_t>(want, std::max(kSlowLineBlock, s.window - ahead));
    if (s.receiverBuffer != 0) want = std::min<uint64_t>(want, s.receiverBuffer - s.frameBytes);
    const long got = s.source.Read(s.sent, s.block.data(), want);
    if (got < 0 || static_cast<size_t>(got) > want) {
      End(Outcome::kReadFailed, true);
      return;
    }
    if (got == 0) {
      encoder_.Subpacket({}, kZCrcE, s.crc32, &out_);
      s.phase = State::Phase::kEof;
      encoder_.BinaryHeader(Header::At(kZEof, static_cast<uint32_t>(s.sent)), s.crc32, &out_);
      s.requestEnd = QueuedEnd();
      Touch(now);
      return;
    }
    s.sent += static_cast<uint64_t>(got);
    s.frameBytes += static_cast<uint64_t>(got);
    if (static_cast<size_t>(got) > std::max(s.provenBlock, s.trialBlock)) {
      s.trialBlock = static_cast<size_t>(got);
      s.trialEnd = s.sent;
    }
    uint8_t end = kZCrcG;
    if (s.receiverBuffer != 0 && s.frameBytes >= s.receiverBuffer) {
      end = kZCrcW;
    } else if (s.sent - s.lastQuery >= s.ackSpacing()) {
      end = kZCrcQ;
      s.lastQuery = s.sent;
    }
    encoder_.Subpacket(std::span<const uint8_t>(s.block.data(), static_cast<size_t>(got)), end,
                       s.crc32, &out_);
    if (end == kZCrcW) {
      s.phase = State::Phase::kWaitAck;
      Touch(now);
      return;
    }
  }
}

void Sender::OnOutputTaken(uint64_t now) { Fill(now); }

void Sender::AnswerCrc(const Header& h, uint64_t now) {
  State& s = *state_;
  // The receiver compares the file's CRC with its copy; 0 asks for all of
  // it. Worked out once per file and length, however often it asks.
  if (!s.crcAsked || s.crcLength != h.position()) {
    uint64_t left = h.position();
    const bool whole = left == 0;
    uint32_t crc = 0;
    uint64_t offset = 0;
    for (;;) {
      size_t want = s.block.size();
      if (!whole) want = std::min<uint64_t>(want, left);
      if (want == 0) break;
      const long got = s.source.Read(offset, s.block.data(), want);
      if (got <= 0 || static_cast<size_t>(got) > want) break;
      crc = Crc32(std::span<const uint8_t>(s.block.data(), static_cast<size_t>(got)), crc);
      offset += static_cast<uint64_t>(got);
      if (!whole) left -= static_cast<uint64_t>(got);
    }
    s.crcAsked = true;
    s.crcLength = h.position();
    s.crcValue = crc;
  }
  encoder_.HexHeader(Header::At(kZCrc, s.crcValue), &out_);
  Touch(now);
}

void Sender::OnAck(uint64_t p, uint64_t now) {
  State& s = *state_;
  if (p > s.sent || p <= s.acked) return;
  const uint64_t advance = p - s.acked;
  s.acked = p;
  ClearErrors();
  Touch(now);
  if (s.trialEnd != 0 && p >= s.trialEnd) {
    s.provenBlock = std::max(s.provenBlock, s.trialBlock);
    s.trialEnd = 0;
    s.trialBlock = 0;
  }
  s.blockNow = std::min(s.blockCeiling, s.blockNow * 2);
  MeasureRate(p, now);
  if (s.window != 0) {
    // The window held data back: the line holds more than it. Doubled at
    // each acknowledgement then, within a few seconds of the line's rate,
    // which keeps a slow line's short, and the configured limit. Until the
    // rate is measured, the first window's spread sets it outright: a
    // distant fast line is full from the second round trip on.
    if (s.windowHeld && s.rate != 0) s.window += std::max(s.window, 4 * advance);
    if (s.rate != 0) {
      const uint64_t most = std::max(kLeastWindow, s.rate * kWindowSeconds);
      s.window = s.measured ? std::min(s.window, most) : most;
    }
    s.window = std::min(std::max(s.window, kLeastWindow), options_.window);
    s.windowHeld = false;
  }
}

void Sender::MeasureRate(uint64_t p, uint64_t now) {
  State& s = *state_;
  if (!s.anchored) {
    s.anchored = true;
    s.rateFromPos = p;
    s.rateFromMs = now;
    if (s.measured) return;
    s.trustFromMs = now + 2 * (now - s.dataFromMs) + kRateSampleMs;
    if (s.rate == 0 && now - s.dataFromMs >= kFirstRateSampleMs) {
      s.rate = (p - s.dataFromPos) * 1000 / (now - s.dataFromMs);
      s.blockNow = s.blockCeiling;
    }
    return;
  }
  const uint64_t elapsed = now - s.rateFromMs;
  const uint64_t bytes = p - s.rateFromPos;
  if (!s.measured) {
    if (now >= s.trustFromMs) {
      s.measured = true;
      s.rateFromPos = p;
      s.rateFromMs = now;
    } else if (bytes >= kLeastSpreadBytes) {
      if (s.rate == 0) s.blockNow = s.blockCeiling;
      s.rate = std::max(s.rate, bytes * 1000 / std::max(elapsed, kLeastSpreadMs));
    }
  } else if (elapsed >= kRateSampleMs) {
    s.rate = bytes * 1000 / elapsed;
    s.rateFromPos = p;
    s.rateFromMs = now;
  }
}

void Sender::OnHeader(const Header& h, uint64_t now) {
  State& s = *state_;
  using Phase = State::Phase;
  const bool asked = Written() >= s.requestEnd;
  switch (h.type) {
    case kZRInit:
      // One during an offer is the receiver's answer to our ZRQINIT, sent
      // after its own first one: offering again would get a second answer
      // (a ZSKIP, say) taken for the next file's. A lost offer is retried.
      if (s.phase == Phase::kInit) {
        MarkStarted();
        s.crc32 = (h.f0() & kCanFc32) != 0;
        encoder_.setEscapeControl(options_.escapeControl || (h.f0() & kEscCtl));
        s.receiverBuffer = h.bytes[0] | (h.bytes[1] << 8);
        if (s.receiverBuffer != 0) s.receiverBuffer = std::max<uint32_t>(s.receiverBuffer, 64);
        NextFile(now);
      } else if (s.phase == Phase::kEof && asked) {
        assert(s.inFile);
        s.inFile = false;
        // Our ZEOF was at the position we reached; the file is whole only
        // when that is its full length (a file that shrank while it was
        // sent is not).
        const bool whole = !s.info.sizeKnown || s.sent >= s.info.size;
        s.source.FileDone(FileReport{whole ? FileStatus::kComplete : FileStatus::kAborted, s.sent});
        NextFile(now);
      }
      // During kFin a ZRINIT is an echo of an earlier answer; a second ZFIN
      // would land where the receiver expects "OO". A lost ZFIN is retried.
      // While data flows it belongs to no question of ours: the file is
      // never taken for ended by it.
      break;
    case kZRPos:
      if (s.inFile && s.phase != Phase::kInit && s.phase != Phase::kFin &&
          (asked || s.phase != Phase::kOffer)) {
        uint64_t p = s.phase == Phase::kOffer ? h.position() : s.Expand(h.position());
        // Nothing lies past the end: a receiver asking for more gets the end.
        if (s.info.sizeKnown) p = std::min(p, s.info.size);
        // The same position again soon after we went back there: the
        // receiver was still reading what the line held from before and
        // asked again. Going back again would cut the frame it now reads.
        if (s.phase != Phase::kOffer && p == s.restartAt && now - s.restartMs < options_.retryMs) {
          // Still, the receiver failed on what we sent: a size it refuses
          // is not sent again.
          s.LowerBlockCeiling();
          break;
        }
        // A position past the last one asked for is progress.
        if (p > s.restartAt) ClearErrors();
        if (s.phase != Phase::kOffer) {
          if (Error()) return;
          NoteRetry();
          s.LowerBlockCeiling();
        }
        s.restartAt = p;
        s.restartMs = now;
        DataFrom(p, now);
      }
      break;
    case kZAck:
      if (s.phase == Phase::kData || s.phase == Phase::kWaitAck) {
        const uint64_t p = s.Expand(h.position());
        OnAck(p, now);
        if (s.phase == Phase::kWaitAck && p == s.sent) {
          s.phase = Phase::kData;
          s.frameBytes = 0;
          encoder_.BinaryHeader(Header::At(kZData, static_cast<uint32_t>(s.sent)), s.crc32, &out_);
        }
        Fill(now);
      } else if (s.phase == Phase::kEof) {
        // The data before our ZEOF still arriving: its answer is that much
        // nearer.
        OnAck(s.Expand(h.position()), now);
      }
      break;
    case kZSkip:
      if (s.inFile && s.phase != Phase::kFin && (asked || s.phase != Phase::kOffer)) {
        out_.Clear();
        s.inFile = false;
        s.source.FileDone(FileReport{FileStatus::kSkipped, s.acked});
        NextFile(now);
      }
      break;
    case kZFin:
      if (s.phase == Phase::kFin) {
        const uint8_t over[] = {'O', 'O'};
        out_.Append(over);
        Finish();
      } else {
        End(Outcome::kPeerEnded, false);
      }
      break;
    case kZFErr: End(Outcome::kPeerFileError, false); break;
    case kZAbort:
    case kZCan: End(Outcome::kPeerCancelled, false); break;
    case kZNak:
      // The receiver could not read what we sent last: send it again.
      if (Error() || out_.size() >= kHighWater) break;
      if (s.phase == Phase::kInit) encoder_.HexHeader(Header::At(kZRQInit, 0), &out_);
      if (s.phase == Phase::kOffer) {
        encoder_.BinaryHeader(Header::Flags(kZFile, kZCBin), s.crc32, &out_);
        encoder_.Subpacket(FormatFileInfo(s.info), kZCrcW, s.crc32, &out_);
      }
      if (s.phase == Phase::kEof)
        encoder_.BinaryHeader(Header::At(kZEof, static_cast<uint32_t>(s.sent)), s.crc32, &out_);
      if (s.phase == Phase::kFin) encoder_.HexHeader(Header::At(kZFin, 0), &out_);
      break;
    case kZCrc:
      if (s.phase == Phase::kOffer && asked && out_.size() < kHighWater) AnswerCrc(h, now);
      break;
    case kZChallenge:
      if (out_.size() < kHighWater) encoder_.HexHeader(Header::At(kZAck, h.position()), &out_);
      break;
    default: break;
  }
}

void Sender::OnEvent(FrameReader::Event event, uint64_t now) {
  if (event == FrameReader::Event::kHeader) {
    OnHeader(reader_.header(), now);
  } else if (event == FrameReader::Event::kBadHeader) {
    Error();
  }
  // A receiver sends no data subpackets: any are ignored.
}

uint64_t Sender::confirmedBytes() const { return state_->acked; }
uint64_t Sender::sentBytes() const { return state_->sent; }
uint64_t Sender::window() const { return state_->window; }
size_t Sender::subpacketSize() const { return state_->blockSize(); }
uint64_t Sender::rate() const { return state_->rate; }

}  // namespace korvante::zmodem
