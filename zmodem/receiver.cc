#include "zmodem/receiver.h"

#include <algorithm>

#include "zmodem/file_info.h"
#include "zmodem/frame.h"

namespace korvante::zmodem {
namespace {

constexpr size_t kMaxQueued = 64 * 1024;

}  // namespace

struct Receiver::State {
  enum class Phase { kIdle, kWaitFile, kFileInfo, kSInit, kWaitData, kData, kDone };

  State(FileSink& s, const Options& o) : sink(s), options(o), encoder(o.escapeControl) {}

  FileSink& sink;
  Options options;
  Encoder encoder;
  FrameReader reader;
  ByteQueue out;
  Phase phase = Phase::kIdle;
  Outcome outcome = Outcome::kRunning;
  bool started = false;
  bool inFile = false;
  std::string fileName;  // the last file offered
  bool skipped = false;  // and we answered ZSKIP
  uint8_t fileConversion = 0;
  uint64_t position = 0;
  int errors = 0;
  uint64_t startMs = 0;
  uint64_t lastHeardMs = 0;
  uint64_t retryAtMs = 0;

  void Send(const Header& header, uint64_t now) {
    // A sender that reads none of our answers while it talks gets no more
    // of them queued; the retry asks again once the line moves.
    if (out.size() < kMaxQueued) encoder.HexHeader(header, &out);
    retryAtMs = now + options.retryMs;
  }
  Header Init() const {
    uint8_t flags = kCanFdx | kCanOvIo | kCanFc32;
    if (options.escapeControl) flags |= kEscCtl;
    return Header::Flags(kZRInit, flags);
  }
  void Heard(uint64_t now) {
    lastHeardMs = now;
    retryAtMs = now + options.retryMs;
  }

  void EndFile(FileStatus status) {
    if (!inFile) return;
    inFile = false;
    sink.FileDone(FileReport{status, position});
  }
  void End(Outcome how, bool stopPeer) {
    if (phase == Phase::kDone) return;
    EndFile(FileStatus::kAborted);
    if (stopPeer) encoder.StopPeer(&out);
    outcome = how;
    phase = Phase::kDone;
  }
  // Counts an error of a started session; true when that was one too many.
  bool Error() {
    if (!started) return false;
    if (++errors >= options.maxErrors) {
      End(Outcome::kTooManyErrors, true);
      return true;
    }
    return false;
  }
  void AskPosition(uint64_t now) {
    phase = Phase::kWaitData;
    reader.Hunt();
    Send(Header::At(kZRPos, static_cast<uint32_t>(position)), now);
  }

  void OnHeader(const Header& h, uint64_t now);
  void OnData(uint64_t now);
  void OnBad(bool data, uint64_t now);
};

void Receiver::State::OnHeader(const Header& h, uint64_t now) {
  started = true;
  Heard(now);
  switch (h.type) {
    case kZRQInit:
      if (phase == Phase::kWaitFile || phase == Phase::kFileInfo) Send(Init(), now);
      break;
    case kZSInit:
      encoder.setEscapeControl(options.escapeControl || (h.f0() & kTEscCtl));
      phase = Phase::kSInit;
      reader.ExpectData();
      break;
    case kZFile:
      fileConversion = h.f0();
      phase = Phase::kFileInfo;
      reader.ExpectData();
      break;
    case kZData:
      if (!inFile) {
        // Data for a file we hold none of: a stale frame, or the sender
        // missed our answer; ready for the next file is what we are.
        if (!Error()) Send(Init(), now);
      } else if (h.position() == static_cast<uint32_t>(position)) {
        phase = Phase::kData;
        reader.ExpectData();
      } else if (!Error()) {
        AskPosition(now);
      }
      break;
    case kZEof:
      if (!inFile) {
        if (phase == Phase::kWaitFile) Send(Init(), now);
      } else if (h.position() == static_cast<uint32_t>(position)) {
        EndFile(FileStatus::kComplete);
        phase = Phase::kWaitFile;
        Send(Init(), now);
      }
      // An end at another position comes before our ZRPOS took effect;
      // the retry asks again.
      break;
    case kZFin:
      EndFile(FileStatus::kAborted);
      encoder.HexHeader(Header::At(kZFin, 0), &out);
      outcome = Outcome::kDone;
      phase = Phase::kDone;
      break;
    case kZAbort:
    case kZFErr:
    case kZCan:
      EndFile(FileStatus::kAborted);
      encoder.HexHeader(Header::At(kZFin, 0), &out);
      outcome = Outcome::kPeerCancelled;
      phase = Phase::kDone;
      break;
    default:
      // ZCOMMAND and the rest: never acted on.
      Error();
      break;
  }
}

void Receiver::State::OnData(uint64_t now) {
  const std::span<const uint8_t> data = reader.data();
  const uint8_t end = reader.dataEnd();
  Heard(now);
  switch (phase) {
    case Phase::kSInit:
      // The attention string is for senders that can be interrupted; we
      // never interrupt.
      phase = Phase::kWaitFile;
      reader.Hunt();
      Send(Header::At(kZAck, 0), now);
      break;
    case Phase::kFileInfo: {
      reader.Hunt();
      FileInfo info;
      if (!ParseFileInfo(data, &info)) {
        phase = Phase::kWaitFile;
        Send(Header::At(kZSkip, 0), now);
        break;
      }
      info.resumeAsked = fileConversion == kZCResum;
      if (inFile && info.name == fileName) {
        // The sender did not hear our answer: give it again.
        AskPosition(now);
        break;
      }
      if (!inFile && skipped && info.name == fileName) {
        // The sender missed our ZSKIP: the same answer, without asking again.
        phase = Phase::kWaitFile;
        Send(Header::At(kZSkip, 0), now);
        break;
      }
      EndFile(FileStatus::kAborted);
      const FileAnswer answer = sink.OfferFile(info);
      fileName = info.name;
      skipped = answer.kind == FileAnswer::kSkip;
      if (skipped) {
        phase = Phase::kWaitFile;
        Send(Header::At(kZSkip, 0), now);
        break;
      }
      inFile = true;
      position = answer.offset;
      errors = 0;
      AskPosition(now);
      break;
    }
    case Phase::kData:
      if (!data.empty()) {
        if (!sink.Write(position, data)) {
          EndFile(FileStatus::kAborted);
          skipped = true;
          phase = Phase::kWaitFile;
          reader.Hunt();
          Send(Header::At(kZSkip, 0), now);
          break;
        }
        position += data.size();
        errors = 0;
      }
      if (end == kZCrcQ || end == kZCrcW)
        Send(Header::At(kZAck, static_cast<uint32_t>(position)), now);
      if (end == kZCrcE || end == kZCrcW) phase = Phase::kWaitData;
      break;
    default: reader.Hunt(); break;
  }
}

void Receiver::State::OnBad(bool data, uint64_t now) {
  // While we look for a header after our ZRPOS or ZSKIP, the rest of the
  // old frame is still coming: what looks like a damaged frame in it is
  // noise, not an error. A lost request is asked again when the retry is due.
  if (!started || phase == Phase::kWaitData || phase == Phase::kWaitFile) return;
  if (Error()) return;
  if (data && phase == Phase::kData) {
    AskPosition(now);
  } else if (phase == Phase::kFileInfo) {
    // A damaged ZFILE: ask for it again.
    phase = Phase::kWaitFile;
    Send(Header::At(kZNak, 0), now);
  } else if (phase == Phase::kSInit) {
    phase = Phase::kWaitFile;
    Send(Header::At(kZNak, 0), now);
  }
}

Receiver::Receiver(FileSink& sink, const Options& options)
    : state_(std::make_unique<State>(sink, options)) {}
Receiver::~Receiver() = default;

void Receiver::Start(uint64_t nowMs) {
  State& s = *state_;
  if (s.phase != State::Phase::kIdle) return;
  s.startMs = nowMs;
  s.lastHeardMs = nowMs;
  s.phase = State::Phase::kWaitFile;
  s.Send(s.Init(), nowMs);
}

void Receiver::Feed(std::span<const uint8_t> bytes, uint64_t nowMs) {
  State& s = *state_;
  if (s.phase == State::Phase::kDone || s.phase == State::Phase::kIdle) return;
  s.reader.ReadEach(bytes, [&](FrameReader::Event event) {
    switch (event) {
      case FrameReader::Event::kNone: break;
      case FrameReader::Event::kHeader: s.OnHeader(s.reader.header(), nowMs); break;
      case FrameReader::Event::kData: s.OnData(nowMs); break;
      case FrameReader::Event::kBadHeader: s.OnBad(false, nowMs); break;
      case FrameReader::Event::kBadData: s.OnBad(true, nowMs); break;
      case FrameReader::Event::kCancel: s.End(Outcome::kPeerCancelled, false); break;
    }
    return s.phase != State::Phase::kDone;
  });
  Tick(nowMs);
}

void Receiver::Tick(uint64_t nowMs) {
  State& s = *state_;
  if (s.phase == State::Phase::kDone || s.phase == State::Phase::kIdle) return;
  const Options& o = s.options;
  if (o.timeLimitMs != 0 && nowMs - s.startMs >= o.timeLimitMs) {
    s.End(Outcome::kTimeLimit, true);
  } else if (!s.started && nowMs - s.startMs >= o.waitMs) {
    s.End(Outcome::kNotStarted, true);
  } else if (s.started && nowMs - s.lastHeardMs >= o.silenceMs) {
    s.End(Outcome::kPeerSilent, true);
  } else if (nowMs >= s.retryAtMs) {
    if (s.Error()) return;
    if (s.phase == State::Phase::kData || s.phase == State::Phase::kWaitData) {
      s.AskPosition(nowMs);
    } else if (s.phase == State::Phase::kFileInfo || s.phase == State::Phase::kSInit) {
      s.phase = State::Phase::kWaitFile;
      s.reader.Hunt();
      s.Send(s.Init(), nowMs);
    } else {
      // Never our last ZSKIP again: the sender may be offering the next
      // file by now. A repeated offer is answered afresh instead.
      s.Send(s.Init(), nowMs);
    }
  }
}

void Receiver::Abort(uint64_t nowMs) {
  (void)nowMs;
  state_->End(Outcome::kLocalAbort, true);
}

std::span<const uint8_t> Receiver::Output() const { return state_->out.bytes(); }
void Receiver::Consumed(size_t count, uint64_t nowMs) {
  (void)nowMs;
  state_->out.Drop(count);
}

uint64_t Receiver::WakeAtMs() const {
  const State& s = *state_;
  const Options& o = s.options;
  uint64_t at = s.retryAtMs;
  at = std::min(at, s.started ? s.lastHeardMs + o.silenceMs : s.startMs + o.waitMs);
  if (o.timeLimitMs != 0) at = std::min(at, s.startMs + o.timeLimitMs);
  return at;
}

bool Receiver::Done() const { return state_->phase == State::Phase::kDone; }
Outcome Receiver::outcome() const { return state_->outcome; }
bool Receiver::Started() const { return state_->started; }
uint64_t Receiver::position() const { return state_->position; }
int Receiver::errors() const { return state_->errors; }

}  // namespace korvante::zmodem
