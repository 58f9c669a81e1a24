#include "zmodem/sender.h"

#include <algorithm>
#include <vector>

#include "zmodem/file_info.h"
#include "zmodem/frame.h"

namespace korvante::zmodem {
namespace {

// File data is produced while less than this waits to be written.
constexpr size_t kHighWater = 64 * 1024;
// Tries of our ZFIN before the batch counts as ended without the answer.
constexpr int kFinTries = 3;
// The classic subpacket size every receiver takes.
constexpr size_t kSmallBlock = 1024;
constexpr int kAcksToGrow = 16;

}  // namespace

struct Sender::State {
  enum class Phase { kIdle, kInit, kOffer, kData, kWaitAck, kEof, kFin, kDone };

  State(FileSource& s, const Options& o)
      : source(s),
        options(o),
        encoder(o.escapeControl),
        block(std::clamp<uint32_t>(o.blockSize, 64, kMaxSubpacket)),
        blockSize(block.size()) {}

  FileSource& source;
  Options options;
  Encoder encoder;
  FrameReader reader;
  ByteQueue out;
  std::vector<uint8_t> block;
  // The subpacket size now: halved on each error down to kSmallBlock (a
  // receiver that takes no larger ones still works), doubled back after
  // kAcksToGrow acknowledgements without an error.
  size_t blockSize;
  int goodAcks = 0;
  Phase phase = Phase::kIdle;
  Outcome outcome = Outcome::kRunning;
  bool started = false;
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
  int errors = 0;
  int finTries = 0;
  bool crcAsked = false;  // the file's CRC, once worked out
  uint32_t crcLength = 0;
  uint32_t crcValue = 0;
  uint64_t startMs = 0;
  uint64_t lastHeardMs = 0;
  uint64_t drainedMs = 0;   // when the output first became empty since lastHeardMs
  uint64_t consumedMs = 0;  // when the line last took output
  uint64_t retryAtMs = 0;

  uint32_t ackEvery() const {
    return std::max<uint32_t>(options.window / 4, static_cast<uint32_t>(block.size()));
  }
  bool windowFull() const { return options.window != 0 && sent - acked >= options.window; }
  // We wait for the receiver (timers run) only once all we sent is out.
  bool Waiting() const {
    switch (phase) {
      case Phase::kInit:
      case Phase::kOffer:
      case Phase::kWaitAck:
      case Phase::kEof:
      case Phase::kFin: return true;
      case Phase::kData: return windowFull();
      default: return false;
    }
  }
  uint64_t WaitFrom() const { return std::max({lastHeardMs, drainedMs, startMs}); }

  // A 32-bit position from the receiver, as the 64-bit one nearest to ours.
  uint64_t Expand(uint32_t p) const {
    uint64_t v = (sent & ~uint64_t{0xffffffff}) | p;
    if (v > sent + (uint64_t{1} << 31) && v >= (uint64_t{1} << 32)) v -= uint64_t{1} << 32;
    return v;
  }

  void Heard(uint64_t now) {
    lastHeardMs = now;
    retryAtMs = now + options.retryMs;
  }
  void Touch(uint64_t now) { retryAtMs = now + options.retryMs; }

  void SendInit(uint64_t now) {
    encoder.HexHeader(Header::At(kZRQInit, 0), &out);
    Touch(now);
  }
  void SendOffer(uint64_t now) {
    encoder.BinaryHeader(Header::Flags(kZFile, kZCBin), crc32, &out);
    const std::vector<uint8_t> data = FormatFileInfo(info);
    encoder.Subpacket(data, kZCrcW, crc32, &out);
    Touch(now);
  }
  void SendEof(uint64_t now) {
    encoder.BinaryHeader(Header::At(kZEof, static_cast<uint32_t>(sent)), crc32, &out);
    Touch(now);
  }
  void SendFin(uint64_t now) {
    encoder.HexHeader(Header::At(kZFin, 0), &out);
    Touch(now);
  }

  void EndFile(FileStatus status, uint64_t bytes) {
    if (!inFile) return;
    inFile = false;
    source.FileDone(FileReport{status, bytes});
  }
  void End(Outcome how, bool stopPeer) {
    if (phase == Phase::kDone) return;
    EndFile(FileStatus::kAborted, acked);
    // File data still waiting to be written is for nobody now; a stop goes
    // out at once.
    out.Clear();
    if (stopPeer) encoder.StopPeer(&out);
    outcome = how;
    phase = Phase::kDone;
  }
  bool Error() {
    if (++errors >= options.maxErrors) {
      End(Outcome::kTooManyErrors, true);
      return true;
    }
    return false;
  }

  void NextFile(uint64_t now) {
    info = FileInfo{};
    if (!source.NextFile(&info)) {
      phase = Phase::kFin;
      finTries = 1;
      SendFin(now);
      return;
    }
    inFile = true;
    crcAsked = false;
    sent = acked = frameBytes = lastQuery = restartAt = 0;
    errors = 0;
    phase = Phase::kOffer;
    SendOffer(now);
  }
  // Data from `position`: what waits unsent is dropped (the receiver looks
  // for the new header), a new frame starts there.
  void DataFrom(uint64_t position, uint64_t now) {
    out.Clear();
    sent = acked = lastQuery = position;
    frameBytes = 0;
    phase = Phase::kData;
    encoder.BinaryHeader(Header::At(kZData, static_cast<uint32_t>(position)), crc32, &out);
    Touch(now);
    Fill(now);
  }
  void Fill(uint64_t now);
  void AnswerCrc(const Header& h, uint64_t now);
  void OnHeader(const Header& h, uint64_t now);
};

void Sender::State::Fill(uint64_t now) {
  while (phase == Phase::kData && out.size() < kHighWater && !windowFull()) {
    size_t want = blockSize;
    if (receiverBuffer != 0) want = std::min<uint64_t>(want, receiverBuffer - frameBytes);
    const long got = source.Read(sent, block.data(), want);
    if (got < 0 || static_cast<size_t>(got) > want) {
      End(Outcome::kLocalAbort, true);
      return;
    }
    if (got == 0) {
      encoder.Subpacket({}, kZCrcE, crc32, &out);
      phase = Phase::kEof;
      SendEof(now);
      return;
    }
    sent += static_cast<uint64_t>(got);
    frameBytes += static_cast<uint64_t>(got);
    uint8_t end = kZCrcG;
    if (receiverBuffer != 0 && frameBytes >= receiverBuffer) {
      end = kZCrcW;
    } else if (sent - lastQuery >= ackEvery()) {
      end = kZCrcQ;
      lastQuery = sent;
    }
    encoder.Subpacket(std::span<const uint8_t>(block.data(), static_cast<size_t>(got)), end, crc32,
                      &out);
    if (end == kZCrcW) {
      phase = Phase::kWaitAck;
      Touch(now);
      return;
    }
  }
}

void Sender::State::AnswerCrc(const Header& h, uint64_t now) {
  // The receiver compares the file's CRC with its copy; 0 asks for all of
  // it. Worked out once per file and length, however often it asks.
  if (crcAsked && crcLength == h.position()) {
    encoder.HexHeader(Header::At(kZCrc, crcValue), &out);
    Touch(now);
    return;
  }
  uint64_t left = h.position();
  const bool whole = left == 0;
  uint32_t crc = 0;
  uint64_t offset = 0;
  for (;;) {
    size_t want = block.size();
    if (!whole) want = std::min<uint64_t>(want, left);
    if (want == 0) break;
    const long got = source.Read(offset, block.data(), want);
    if (got <= 0 || static_cast<size_t>(got) > want) break;
    crc = Crc32(std::span<const uint8_t>(block.data(), static_cast<size_t>(got)), crc);
    offset += static_cast<uint64_t>(got);
    if (!whole) left -= static_cast<uint64_t>(got);
  }
  crcAsked = true;
  crcLength = h.position();
  crcValue = crc;
  encoder.HexHeader(Header::At(kZCrc, crc), &out);
  Touch(now);
}

void Sender::State::OnHeader(const Header& h, uint64_t now) {
  Heard(now);
  switch (h.type) {
    case kZRInit:
      // One during an offer is the receiver's answer to our ZRQINIT, sent
      // after its own first one: offering again would get a second answer
      // (a ZSKIP, say) taken for the next file's. A lost offer is retried.
      if (phase == Phase::kInit) {
        started = true;
        crc32 = (h.f0() & kCanFc32) != 0;
        encoder.setEscapeControl(options.escapeControl || (h.f0() & kEscCtl));
        receiverBuffer = h.bytes[0] | (h.bytes[1] << 8);
        if (receiverBuffer != 0) receiverBuffer = std::max<uint32_t>(receiverBuffer, 64);
        NextFile(now);
      } else if (phase == Phase::kEof) {
        EndFile(FileStatus::kComplete, sent);
        NextFile(now);
      }
      // During kFin a ZRINIT is an echo of an earlier answer; a second ZFIN
      // would land where the receiver expects "OO". A lost ZFIN is retried.
      break;
    case kZRPos:
      if (inFile && (phase == Phase::kOffer || phase == Phase::kData || phase == Phase::kWaitAck ||
                     phase == Phase::kEof)) {
        uint64_t p = phase == Phase::kOffer ? h.position() : Expand(h.position());
        // Nothing lies past the end: a receiver asking for more gets the end.
        if (info.sizeKnown) p = std::min(p, info.size);
        // The same position again soon after we went back there: the
        // receiver was still reading what the line held from before and
        // asked again. Going back again would cut the frame it now reads.
        if (phase != Phase::kOffer && p == restartAt && now - restartMs < options.retryMs) break;
        // A position past the last one asked for is progress.
        if (p > restartAt) errors = 0;
        if (phase != Phase::kOffer) {
          if (Error()) return;
          blockSize = std::max(std::min(kSmallBlock, block.size()), blockSize / 2);
          goodAcks = 0;
        }
        restartAt = p;
        restartMs = now;
        DataFrom(p, now);
      }
      break;
    case kZAck:
      if (phase == Phase::kData || phase == Phase::kWaitAck) {
        const uint64_t p = Expand(h.position());
        if (p <= sent && p > acked) {
          acked = p;
          errors = 0;
          // A size that failed is tried again only after a clean stretch.
          if (++goodAcks >= kAcksToGrow) {
            goodAcks = 0;
            blockSize = std::min(block.size(), blockSize * 2);
          }
        }
        if (phase == Phase::kWaitAck && p == sent) {
          phase = Phase::kData;
          frameBytes = 0;
          encoder.BinaryHeader(Header::At(kZData, static_cast<uint32_t>(sent)), crc32, &out);
        }
        Fill(now);
      }
      break;
    case kZSkip:
      if (inFile && phase != Phase::kFin) {
        out.Clear();
        EndFile(FileStatus::kSkipped, acked);
        NextFile(now);
      }
      break;
    case kZFin:
      if (phase == Phase::kFin) {
        const uint8_t over[] = {'O', 'O'};
        out.Append(over);
        outcome = Outcome::kDone;
        phase = Phase::kDone;
      } else {
        End(Outcome::kPeerCancelled, false);
      }
      break;
    case kZAbort:
    case kZFErr:
    case kZCan: End(Outcome::kPeerCancelled, false); break;
    case kZNak:
      // The receiver could not read what we sent last: send it again.
      if (Error() || out.size() >= kHighWater) break;
      if (phase == Phase::kInit) SendInit(now);
      if (phase == Phase::kOffer) SendOffer(now);
      if (phase == Phase::kEof) SendEof(now);
      if (phase == Phase::kFin) SendFin(now);
      break;
    case kZCrc:
      if (phase == Phase::kOffer && out.size() < kHighWater) AnswerCrc(h, now);
      break;
    case kZChallenge:
      if (out.size() < kHighWater) encoder.HexHeader(Header::At(kZAck, h.position()), &out);
      break;
    default: break;
  }
}

Sender::Sender(FileSource& source, const Options& options)
    : state_(std::make_unique<State>(source, options)) {}
Sender::~Sender() = default;

void Sender::Start(uint64_t nowMs) {
  State& s = *state_;
  if (s.phase != State::Phase::kIdle) return;
  s.startMs = s.lastHeardMs = s.drainedMs = s.consumedMs = nowMs;
  s.phase = State::Phase::kInit;
  if (s.options.sendRzCommand) {
    const uint8_t rz[] = {'r', 'z', '\r'};
    s.out.Append(rz);
  }
  s.SendInit(nowMs);
}

void Sender::Feed(std::span<const uint8_t> bytes, uint64_t nowMs) {
  State& s = *state_;
  if (s.phase == State::Phase::kDone || s.phase == State::Phase::kIdle) return;
  s.reader.ReadEach(bytes, [&](FrameReader::Event event) {
    if (event == FrameReader::Event::kHeader) {
      s.OnHeader(s.reader.header(), nowMs);
    } else if (event == FrameReader::Event::kBadHeader && s.started) {
      s.Error();
    } else if (event == FrameReader::Event::kCancel) {
      s.End(Outcome::kPeerCancelled, false);
    }
    // A receiver sends no data subpackets: any are ignored.
    return s.phase != State::Phase::kDone;
  });
  Tick(nowMs);
}

void Sender::Tick(uint64_t nowMs) {
  State& s = *state_;
  using Phase = State::Phase;
  if (s.phase == Phase::kDone || s.phase == Phase::kIdle) return;
  const Options& o = s.options;
  if (o.timeLimitMs != 0 && nowMs - s.startMs >= o.timeLimitMs) {
    s.End(Outcome::kTimeLimit, true);
    return;
  }
  if (!s.started) {
    if (nowMs - s.startMs >= o.waitMs) {
      s.End(Outcome::kNotStarted, true);
      return;
    }
    if (nowMs >= s.retryAtMs) s.SendInit(nowMs);
    return;
  }
  s.Fill(nowMs);
  if (!s.out.empty()) {
    // A receiver that takes nothing for that long is as good as gone.
    if (nowMs - std::max(s.consumedMs, s.lastHeardMs) >= o.silenceMs)
      s.End(Outcome::kPeerSilent, true);
    return;
  }
  if (!s.Waiting()) return;
  if (nowMs - s.WaitFrom() >= o.silenceMs) {
    if (s.phase == Phase::kFin) {
      s.outcome = Outcome::kDone;
      s.phase = Phase::kDone;
    } else {
      s.End(Outcome::kPeerSilent, true);
    }
    return;
  }
  if (nowMs < s.retryAtMs || nowMs - s.WaitFrom() < o.retryMs) return;
  switch (s.phase) {
    case Phase::kOffer:
      if (!s.Error()) s.SendOffer(nowMs);
      break;
    case Phase::kEof:
      if (!s.Error()) s.SendEof(nowMs);
      break;
    case Phase::kFin:
      if (++s.finTries > kFinTries) {
        s.outcome = Outcome::kDone;
        s.phase = Phase::kDone;
      } else {
        s.SendFin(nowMs);
      }
      break;
    case Phase::kData:
    case Phase::kWaitAck:
      // An acknowledgement went missing: go on from the last one.
      if (!s.Error()) s.DataFrom(s.acked, nowMs);
      break;
    default: break;
  }
}

void Sender::Abort(uint64_t nowMs) {
  (void)nowMs;
  state_->End(Outcome::kLocalAbort, true);
}

std::span<const uint8_t> Sender::Output() const { return state_->out.bytes(); }

void Sender::Consumed(size_t count, uint64_t nowMs) {
  State& s = *state_;
  s.out.Drop(count);
  if (count != 0) s.consumedMs = nowMs;
  // Waiting starts when the first output since the receiver last spoke
  // is all out; what we send again after that does not restart it.
  if (count != 0 && s.out.empty() && s.drainedMs <= s.lastHeardMs) s.drainedMs = nowMs;
  s.Fill(nowMs);
}

uint64_t Sender::WakeAtMs() const {
  const State& s = *state_;
  const Options& o = s.options;
  uint64_t at = UINT64_MAX;
  if (o.timeLimitMs != 0) at = s.startMs + o.timeLimitMs;
  if (s.phase == State::Phase::kDone || s.phase == State::Phase::kIdle) return at;
  if (!s.started) return std::min({at, s.startMs + o.waitMs, s.retryAtMs});
  if (!s.out.empty()) return std::min(at, std::max(s.consumedMs, s.lastHeardMs) + o.silenceMs);
  if (s.Waiting() && s.out.empty()) {
    const uint64_t from = s.WaitFrom();
    at = std::min({at, from + o.silenceMs, std::max(s.retryAtMs, from + o.retryMs)});
  }
  return at;
}

bool Sender::Done() const { return state_->phase == State::Phase::kDone; }
Outcome Sender::outcome() const { return state_->outcome; }
bool Sender::Started() const { return state_->started; }
uint64_t Sender::confirmedBytes() const { return state_->acked; }
uint64_t Sender::sentBytes() const { return state_->sent; }
int Sender::errors() const { return state_->errors; }

}  // namespace korvante::zmodem
