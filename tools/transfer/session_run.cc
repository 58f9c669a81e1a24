// The loop around a ZMODEM state machine.
#include "tools/transfer/session_run.h"

#include <poll.h>

#include <algorithm>
#include <vector>

namespace korvante::transfer_program {

namespace {

// After the session: what it still has to say goes out, for a little while.
void FlushOutput(const Machine& m, CallerLine& line, int maxMs) {
  const uint64_t end = NowMs() + static_cast<uint64_t>(maxMs);
  while (!m.output().empty() && !line.lost()) {
    long n = line.WriteSome(m.output());
    if (n < 0) return;
    if (n > 0) {
      m.consumed(static_cast<size_t>(n), NowMs());
      continue;
    }
    uint64_t now = NowMs();
    if (now >= end) return;
    pollfd p{line.out(), POLLOUT, 0};
    poll(&p, 1, static_cast<int>(std::min<uint64_t>(end - now, 200)));
  }
}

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
    case zmodem::Outcome::kPeerCancelled: return SessionEnd::kCancelled;
    case zmodem::Outcome::kLocalAbort:
    case zmodem::Outcome::kRunning: break;
  }
  return SessionEnd::kStopped;
}

}  // namespace

SessionEnd RunSession(const Machine& m, CallerLine& line, bool enterEnds) {
  EnterWatch enter;
  m.start(NowMs());
  std::vector<uint8_t> bytes;
  for (;;) {
    // Out first, as much as the line takes now.
    while (!m.output().empty()) {
      long n = line.WriteSome(m.output());
      if (n <= 0) break;
      m.consumed(static_cast<size_t>(n), NowMs());
    }
    if (m.done()) {
      FlushOutput(m, line, 2000);
      return EndOf(m.outcome());
    }
    if (line.lost()) {
      m.abort(NowMs());  // the file under way is reported; nothing more is sent
      return SessionEnd::kLineLost;
    }
    if (StopSignalled()) {
      m.abort(NowMs());
      FlushOutput(m, line, 1000);
      return SessionEnd::kStopped;
    }
    const uint64_t now = NowMs();
    const uint64_t wake = m.wakeAt();
    const int timeout = static_cast<int>(std::min<uint64_t>(wake > now ? wake - now : 0, 1000));
    pollfd fds[2] = {{line.in(), POLLIN, 0}, {line.out(), POLLOUT, 0}};
    const nfds_t count = m.output().empty() ? 1 : 2;
    int ready = poll(fds, count, timeout);
    if (ready > 0 && fds[0].revents != 0) {
      bytes.clear();
      if (line.Read(&bytes, 0) == CallerLine::Wait::kData) {
        if (enterEnds && !m.started() && enter.Saw(bytes)) return SessionEnd::kEnter;
        m.feed(bytes, NowMs());
      }
    }
    if (ready > 0 && count == 2 && (fds[1].revents & (POLLERR | POLLNVAL)) != 0) line.NoteLost();
    m.tick(NowMs());
  }
}

}  // namespace korvante::transfer_program
