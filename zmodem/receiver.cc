#include "zmodem/receiver.h"

#include <algorithm>
#include <cassert>
#include <string>

#include "zmodem/file_info.h"
#include "zmodem/frame.h"

namespace korvante::zmodem {
namespace {

constexpr size_t kMaxQueued = 64 * 1024;

}  // namespace

struct Receiver::State {
  enum class Phase { kWaitFile, kFileInfo, kSInit, kWaitData, kData };

  explicit State(FileSink& s) : sink(s) {}

  FileSink& sink;
  Phase phase = Phase::kWaitFile;
  bool inFile = false;
  std::string fileName;  // the last file offered
  bool skipped = false;  // and we answered ZSKIP
  uint8_t fileConversion = 0;
  bool sizeKnown = false;  // the accepted file's size, as offered
  uint64_t size = 0;
  uint64_t position = 0;

  // What holds while a file is under way (see the header).
  bool Consistent() const {
    return !inFile || phase == Phase::kFileInfo || phase == Phase::kWaitData ||
           phase == Phase::kData;
  }
};

Receiver::Receiver(FileSink& sink, const Options& options)
    : Session(options, true), state_(std::make_unique<State>(sink)) {}
Receiver::~Receiver() = default;

void Receiver::Send(const Header& header, uint64_t now) {
  // A sender that reads none of our answers while it talks gets no more
  // of them queued; the retry asks again once the line moves.
  if (out_.size() < kMaxQueued) encoder_.HexHeader(header, &out_);
  Touch(now);
}

void Receiver::SendInit(uint64_t now) {
  // Ready for a file: never said while one is under way.
  assert(!state_->inFile);
  uint8_t flags = kCanFdx | kCanOvIo | kCanFc32;
  if (options_.escapeControl) flags |= kEscCtl;
  Send(Header::Flags(kZRInit, flags), now);
}

void Receiver::AskPosition(uint64_t now) {
  assert(state_->inFile);
  state_->phase = State::Phase::kWaitData;
  reader_.Hunt();
  Send(Header::At(kZRPos, static_cast<uint32_t>(state_->position)), now);
}

// No file under way now; `answer` tells the sender so (ZRINIT, ZSKIP, ZNAK).
void Receiver::WaitForFile(uint8_t answer, uint64_t now) {
  assert(!state_->inFile);
  state_->phase = State::Phase::kWaitFile;
  reader_.Hunt();
  if (answer == kZRInit) {
    SendInit(now);
  } else {
    Send(Header::At(answer, 0), now);
  }
}

void Receiver::EndFile(FileStatus status) {
  State& s = *state_;
  if (!s.inFile) return;
  s.inFile = false;
  s.sink.FileDone(FileReport{status, s.position});
}

void Receiver::OnStart(uint64_t now) { SendInit(now); }
void Receiver::OnEnd() { EndFile(FileStatus::kAborted); }

void Receiver::OnHeader(const Header& h, uint64_t now) {
  State& s = *state_;
  using Phase = State::Phase;
  MarkStarted();
  Touch(now);
  switch (h.type) {
    case kZRQInit:
      if (!s.inFile && (s.phase == Phase::kWaitFile || s.phase == Phase::kFileInfo)) SendInit(now);
      break;
    case kZSInit:
      if (s.inFile) {
        Error();
        break;
      }
      encoder_.setEscapeControl(options_.escapeControl || (h.f0() & kTEscCtl));
      s.phase = Phase::kSInit;
      reader_.ExpectData();
      break;
    case kZFile:
      s.fileConversion = h.f0();
      s.phase = Phase::kFileInfo;
      reader_.ExpectData();
      break;
    case kZData:
      if (!s.inFile) {
        // Data for a file we hold none of: a stale frame, or the sender
        // missed our answer; ready for the next file is what we are.
        if (!Error()) WaitForFile(kZRInit, now);
      } else if (h.position() == static_cast<uint32_t>(s.position)) {
        s.phase = Phase::kData;
        reader_.ExpectData();
      } else if (!Error()) {
        AskPosition(now);
      }
      break;
    case kZEof:
      if (!s.inFile) {
        if (s.phase == Phase::kWaitFile) SendInit(now);
      } else if (h.position() == static_cast<uint32_t>(s.position)) {
        // The sender's end where we stand: whole only at the offered size.
        const bool whole = !s.sizeKnown || s.position >= s.size;
        EndFile(whole ? FileStatus::kComplete : FileStatus::kAborted);
        WaitForFile(kZRInit, now);
      }
      // An end at another position comes before our ZRPOS took effect;
      // the retry (a ZRPOS, while in a file) asks again.
      break;
    case kZFin:
      EndFile(FileStatus::kAborted);
      encoder_.HexHeader(Header::At(kZFin, 0), &out_);
      Finish();
      break;
    case kZFErr:
      EndFile(FileStatus::kAborted);
      End(Outcome::kPeerFileError, false);
      encoder_.HexHeader(Header::At(kZFin, 0), &out_);
      break;
    case kZAbort:
    case kZCan:
      EndFile(FileStatus::kAborted);
      End(Outcome::kPeerCancelled, false);
      encoder_.HexHeader(Header::At(kZFin, 0), &out_);
      break;
    default:
      // ZCOMMAND and the rest: never acted on.
      Error();
      break;
  }
  assert(s.Consistent());
}

void Receiver::OnData(uint64_t now) {
  State& s = *state_;
  using Phase = State::Phase;
  const std::span<const uint8_t> data = reader_.data();
  const uint8_t end = reader_.dataEnd();
  Touch(now);
  switch (s.phase) {
    case Phase::kSInit:
      // The attention string is for senders that can be interrupted; we
      // never interrupt.
      WaitForFile(kZAck, now);
      break;
    case Phase::kFileInfo: {
      reader_.Hunt();
      FileInfo info;
      if (!ParseFileInfo(data, &info)) {
        if (s.inFile) {
          AskPosition(now);
        } else {
          WaitForFile(kZSkip, now);
        }
        break;
      }
      info.resumeAsked = s.fileConversion == kZCResum;
      if (s.inFile && info.name == s.fileName) {
        // The sender did not hear our answer: give it again.
        AskPosition(now);
        break;
      }
      if (!s.inFile && s.skipped && info.name == s.fileName) {
        // The sender missed our ZSKIP: the same answer, without asking again.
        WaitForFile(kZSkip, now);
        break;
      }
      EndFile(FileStatus::kAborted);
      const FileAnswer answer = s.sink.OfferFile(info);
      s.fileName = info.name;
      s.skipped = answer.kind == FileAnswer::kSkip;
      if (s.skipped) {
        WaitForFile(kZSkip, now);
        break;
      }
      s.inFile = true;
      s.sizeKnown = info.sizeKnown;
      s.size = info.size;
      s.position = answer.offset;
      ClearErrors();
      AskPosition(now);
      break;
    }
    case Phase::kData:
      if (!data.empty()) {
        if (!s.sink.Write(s.position, data)) {
          EndFile(FileStatus::kAborted);
          s.skipped = true;
          WaitForFile(kZSkip, now);
          break;
        }
        s.position += data.size();
        ClearErrors();
      }
      if (end == kZCrcQ || end == kZCrcW)
        Send(Header::At(kZAck, static_cast<uint32_t>(s.position)), now);
      if (end == kZCrcE || end == kZCrcW) s.phase = Phase::kWaitData;
      break;
    default: reader_.Hunt(); break;
  }
  assert(s.Consistent());
}

void Receiver::OnBad(bool data, uint64_t now) {
  State& s = *state_;
  using Phase = State::Phase;
  // While we look for a header after our ZRPOS or ZSKIP, the rest of the
  // old frame is still coming: what looks like a damaged frame in it is
  // noise, not an error. A lost request is asked again when the retry is due.
  if (!started() || s.phase == Phase::kWaitData || s.phase == Phase::kWaitFile) return;
  if (Error()) return;
  if (s.inFile && (s.phase == Phase::kFileInfo || (data && s.phase == Phase::kData))) {
    // Within a file every doubt is a ZRPOS: a damaged repeat of the offer
    // (crossing our answer) is that file's, and the data goes on from where
    // we stand.
    AskPosition(now);
  } else if (s.phase == Phase::kFileInfo || s.phase == Phase::kSInit) {
    // A damaged ZFILE or ZSINIT: ask for it again.
    WaitForFile(kZNak, now);
  }
  assert(s.Consistent());
}

void Receiver::OnEvent(FrameReader::Event event, uint64_t now) {
  switch (event) {
    case FrameReader::Event::kNone:
    case FrameReader::Event::kCancel: break;
    case FrameReader::Event::kHeader: OnHeader(reader_.header(), now); break;
    case FrameReader::Event::kData: OnData(now); break;
    case FrameReader::Event::kBadHeader: OnBad(false, now); break;
    case FrameReader::Event::kBadData: OnBad(true, now); break;
  }
}

void Receiver::OnRetry(uint64_t now) {
  State& s = *state_;
  using Phase = State::Phase;
  if (started() && Error()) return;
  NoteRetry();
  if (s.inFile) {
    AskPosition(now);
  } else if (s.phase == Phase::kWaitFile) {
    // Never our last ZSKIP again: the sender may be offering the next
    // file by now. A repeated offer is answered afresh instead.
    SendInit(now);
  } else {
    WaitForFile(kZRInit, now);
  }
}

uint64_t Receiver::position() const { return state_->position; }

}  // namespace korvante::zmodem
