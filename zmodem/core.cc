/*
 * Keeps the clocks, stage and outcome of one session and hands the protocol's own steps to the
 * On... calls. Start must come first, since Feed and Tick do nothing before it. Feed turns
 * received bytes into events and then runs Tick, which compares the clocks with the limits to
 * retry or end. Output waits in out_ until Consumed and LineHeld report its progress, which also
 * counts as life on the line.
 */
#include "zmodem/core.h"

#include <algorithm>
#include <cassert>

namespace korvante::zmodem {

Session::Session(const Options& options, bool bytesDelayRetry)
    : options_(options), encoder_(options.escapeControl), bytesDelayRetry_(bytesDelayRetry) {}
Session::~Session() = default;

void Session::Start(uint64_t nowMs) {
  if (stage_ != Stage::kIdle) return;
  stage_ = Stage::kWaiting;
  startMs_ = heardMs_ = tookMs_ = gaveMs_ = nowMs;
  Touch(nowMs);
  OnStart(nowMs);
}

void Session::Feed(std::span<const uint8_t> bytes, uint64_t nowMs) {
  if (stage_ == Stage::kIdle || stage_ == Stage::kDone) return;
  if (!bytes.empty()) {
    heardMs_ = nowMs;
    retried_ = false;
  }
  reader_.ReadEach(bytes, [&](FrameReader::Event event) {
    if (event == FrameReader::Event::kCancel) {
      End(Outcome::kPeerCancelled, false);
    } else {
      OnEvent(event, nowMs);
    }
    return stage_ != Stage::kDone;
  });
  Tick(nowMs);
}

void Session::Tick(uint64_t nowMs) {
  if (stage_ == Stage::kIdle || stage_ == Stage::kDone) return;
  if (options_.timeLimitMs != 0 && nowMs - startMs_ >= options_.timeLimitMs) {
    End(Outcome::kTimeLimit, true);
    return;
  }
  // A frame begun and not gone on with for the retry time is dead: the
  // next header must not be read as its rest.
  if (nowMs - heardMs_ >= options_.retryMs) reader_.Hunt();
  if (!started_) {
    if (nowMs - startMs_ >= options_.waitMs) {
      End(Outcome::kNotStarted, true);
    } else if (nowMs >= touchedMs_ + RetryWaitMs()) {
      OnRetry(nowMs);
    }
    return;
  }
  if (!AwaitingPeer()) return;
  if (nowMs - LastLifeMs() >= options_.silenceMs) {
    OnSilence();
  } else if (nowMs >= std::max(touchedMs_, RetryFromMs()) + RetryWaitMs()) {
    // Until bytes arrive again, output progress no longer moves tookMs_ or gaveMs_; otherwise the
    // retries' own bytes could put off the silence limit forever.
    retried_ = true;
    OnRetry(nowMs);
  }
}

void Session::Abort(uint64_t nowMs) {
  (void)nowMs;
  End(Outcome::kLocalAbort, true);
}

// Still drops bytes once the session is done, so the stop sequence queued by End can drain.
void Session::Consumed(size_t count, uint64_t nowMs) {
  out_.Drop(count);
  written_ += count;
  if (count != 0) {
    if (!retried_) tookMs_ = nowMs;
    held_ += count;
  }
  if (stage_ != Stage::kIdle && stage_ != Stage::kDone) OnOutputTaken(nowMs);
}

void Session::LineHeld(size_t bytes, uint64_t nowMs) {
  if (bytes < held_ && !retried_) gaveMs_ = nowMs;
  held_ = bytes;
}

uint64_t Session::LastLifeMs() const { return std::max({heardMs_, tookMs_, gaveMs_, startMs_}); }

// With start 0, heard 9000, output last moved at 4000, touched 2000 and a wait of 10000, the retry
// falls at 19000 if bytes delay it, else at 14000.
uint64_t Session::RetryFromMs() const {
  return std::max({bytesDelayRetry_ ? heardMs_ : startMs_, tookMs_, gaveMs_, startMs_});
}

// Mirrors the deadlines in Tick, so a change to either belongs in both; UINT64_MAX means no
// deadline.
uint64_t Session::WakeAtMs() const {
  uint64_t at = UINT64_MAX;
  if (stage_ == Stage::kIdle || stage_ == Stage::kDone) return at;
  if (options_.timeLimitMs != 0) at = startMs_ + options_.timeLimitMs;
  if (!started_) return std::min({at, startMs_ + options_.waitMs, touchedMs_ + RetryWaitMs()});
  if (AwaitingPeer()) {
    at = std::min({at, LastLifeMs() + options_.silenceMs,
                   std::max(touchedMs_, RetryFromMs()) + RetryWaitMs()});
  }
  return at;
}

void Session::MarkStarted() {
  assert(stage_ != Stage::kIdle);
  if (stage_ == Stage::kWaiting) stage_ = Stage::kTalking;
  started_ = true;
}

// The first outcome stands: later calls return before OnEnd or a second stop sequence.
void Session::End(Outcome how, bool stopPeer) {
  if (stage_ == Stage::kDone) return;
  assert(how != Outcome::kRunning && how != Outcome::kDone);
  OnEnd();
  if (stopPeer) encoder_.StopPeer(&out_);
  outcome_ = how;
  stage_ = Stage::kDone;
}

void Session::Finish() {
  assert(stage_ == Stage::kTalking);
  outcome_ = Outcome::kDone;
  stage_ = Stage::kDone;
}

// True means the session has just ended, so the caller must not carry on with it.
bool Session::Error() {
  if (!started_) return false;
  ++stats_.errors;
  if (++errors_ >= options_.maxErrors) {
    End(Outcome::kTooManyErrors, true);
    return true;
  }
  return false;
}

}  // namespace korvante::zmodem
