// The loop around a ZMODEM session.
#include "tools/transfer/session_run.h"

#include <poll.h>

#include <algorithm>
#include <vector>

namespace korvante::transfer_program {

namespace {

// After the session: what it still has to say goes out, for a little while.
constexpr uint64_t kLastWordsMs = 2000;
constexpr uint64_t kStopWordsMs = 1000;

// An Enter alone: CR or LF with nothing typed before it on its line (the
// "rz" a sender may type ahead of its first header is not an Enter).
class EnterWatch {
 public:
  bool Saw(std::span<const uint8_t> bytes) {
    for (uint8_t c : bytes) {
      if (afterCr_ && (c == '\n' || c == 0)) {
        afterCr_ = false;
        continue;
      }
      afterCr_ = c == '\r';
      if (c == '\r' || c == '\n') {
        if (typed_ == 0) return true;
        typed_ = 0;
      } else {
        ++typed_;
      }
    }
    return false;
  }

 private:
  size_t typed_ = 0;
  bool afterCr_ = false;
};

SessionEnd EndOf(zmodem::Outcome outcome) {
  switch (outcome) {
    case zmodem::Outcome::kDone: return SessionEnd::kDone;
    case zmodem::Outcome::kNotStarted: return SessionEnd::kNotStarted;
    // A started caller's program that stopped answering is a lost line.
    case zmodem::Outcome::kPeerSilent: return SessionEnd::kLineLost;
    case zmodem::Outcome::kTimeLimit: return SessionEnd::kTimeLimit;
    case zmodem::Outcome::kTooManyErrors: return SessionEnd::kTooManyErrors;
    case zmodem::Outcome::kPeerCancelled:
    case zmodem::Outcome::kPeerFileError:
    case zmodem::Outcome::kPeerEnded: return SessionEnd::kCancelled;
    case zmodem::Outcome::kReadFailed: return SessionEnd::kFileError;
    case zmodem::Outcome::kLocalAbort:
    case zmodem::Outcome::kRunning: break;
  }
  return SessionEnd::kStopped;
}

}  // namespace

const char* SessionEndName(SessionEnd end) {
  switch (end) {
    case SessionEnd::kDone: return "done";
    case SessionEnd::kLineLost: return "line lost";
    case SessionEnd::kNotStarted: return "not started";
    case SessionEnd::kTooManyErrors: return "too many errors";
    case SessionEnd::kTimeLimit: return "time limit";
    case SessionEnd::kCancelled: return "cancelled by the caller";
    case SessionEnd::kStopped: return "stopped";
    case SessionEnd::kEnter: return "ended by Enter";
    case SessionEnd::kFileError: return "download file unreadable";
  }
  return "?";
}

SessionEnd RunSession(zmodem::Session& s, CallerLine& line, bool enterEnds,
                      const std::function<void()>& progress) {
  EnterWatch enter;
  s.Start(NowMs());
  std::vector<uint8_t> bytes;
  // Once the session is over (or stopped): how it ended, and until when its
  // last output may take to go out.
  bool ending = false;
  SessionEnd end = SessionEnd::kDone;
  uint64_t endBy = 0;
  for (;;) {
    // Out first, as much as the line takes now.
    while (!s.Output().empty()) {
      const long n = line.WriteSome(s.Output());
      if (n <= 0) break;
      s.Consumed(static_cast<size_t>(n), NowMs());
    }
    if (progress) progress();
    if (!ending) {
      if (s.Done()) {
        ending = true;
        end = EndOf(s.outcome());
        endBy = NowMs() + kLastWordsMs;
      } else if (line.lost()) {
        s.Abort(NowMs());  // the file under way is reported; nothing more is sent
        return SessionEnd::kLineLost;
      } else if (StopSignalled()) {
        s.Abort(NowMs());
        ending = true;
        end = SessionEnd::kStopped;
        endBy = NowMs() + kStopWordsMs;
      }
    }
    const uint64_t now = NowMs();
    if (ending && (s.Output().empty() || line.lost() || now >= endBy)) return end;
    const uint64_t wake = ending ? endBy : s.WakeAtMs();
    const int timeout = static_cast<int>(std::min<uint64_t>(wake > now ? wake - now : 0, 1000));
    pollfd fds[2] = {{line.in(), static_cast<short>(ending ? 0 : POLLIN), 0},
                     {line.out(), POLLOUT, 0}};
    const nfds_t count = s.Output().empty() ? 1 : 2;
    const int ready = poll(fds, count, timeout);
    if (!ending && ready > 0 && fds[0].revents != 0) {
      bytes.clear();
      if (line.Read(&bytes, 0) == CallerLine::Wait::kData) {
        if (enterEnds && !s.Started() && enter.Saw(bytes)) return SessionEnd::kEnter;
        s.Feed(bytes, NowMs());
      }
    }
    if (ready > 0 && count == 2 && (fds[1].revents & (POLLERR | POLLNVAL)) != 0) line.NoteLost();
    if (ending) continue;
    // The line's queue draining is the caller's side taking our bytes.
    if (const long held = line.OutputHeld(); held >= 0)
      s.LineHeld(static_cast<size_t>(held), NowMs());
    s.Tick(NowMs());
  }
}

}  // namespace korvante::transfer_program
