// The one core the ZMODEM sender and receiver share: the session's stage,
// its timers, its error count and its output, and the driver's view of
// either side (one loop drives a Sender or a Receiver as a Session).
//
// A driver's loop:
//   session.Start(now);
//   while (!session.Done()) {
//     poll(line, POLLIN | (session.Output().empty() ? 0 : POLLOUT),
//          timeout = session.WakeAtMs() - now, at most a second);
//     if readable: session.Feed(bytes read, now);
//     if writable: n = write(session.Output()); session.Consumed(n, now);
//     session.LineHeld(bytes the line still holds unsent, now);
//     session.Tick(now);
//   }
//   write out what Output() still holds (the end of the session), then
//   look at session.outcome().
//
// Stages of the core (each side lists its own protocol phases):
//   kIdle    --Start-->                          kWaiting
//   kWaiting --MarkStarted (the peer answered)--> kTalking
//   kWaiting, kTalking --End-->                  kDone
// Nothing is fed, ticked or sent in kIdle or kDone.
//
// Every wait counts from the line's last sign of life: a byte the peer
// sent, a byte the line took from us, or fewer bytes held in the line than
// the driver last said (it gave some to the peer). Never from a frame's end
// nor from the moment our own queue drained, so a slow line that is still
// delivering is never given up. What the line takes of our own retries
// (until the peer speaks again) is not counted. The receiver's retry also
// waits for any byte from the sender (a subpacket may still be arriving);
// the sender's only for its own output to leave and for answers that move
// the transfer on (Touch), so that a receiver repeating itself cannot hold
// our question back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "zmodem/frame.h"
#include "zmodem/session.h"

namespace korvante::zmodem {

// What a session did, for the sysop's log.
struct SessionStats {
  uint64_t errors = 0;   // every error, not only those in a row
  uint64_t retries = 0;  // headers sent again, and goes back to a position
};

class Session {
 public:
  virtual ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  void Start(uint64_t nowMs);
  // Bytes from the peer.
  void Feed(std::span<const uint8_t> bytes, uint64_t nowMs);
  // Time passes: retries and limits. Call it at WakeAtMs() at the latest.
  void Tick(uint64_t nowMs);
  // Abort the session: cancel bytes and a ZFIN header go out, the file
  // under way is reported kAborted, outcome() becomes kLocalAbort.
  void Abort(uint64_t nowMs);

  // Bytes to write to the peer. Consumed(n) drops the first n of them once
  // written; it may produce more (file data is produced as the line takes
  // it, so the output stays bounded).
  std::span<const uint8_t> Output() const { return out_.bytes(); }
  void Consumed(size_t count, uint64_t nowMs);
  // How many written bytes the line still holds undelivered (a socket's or
  // terminal's output queue); fewer than last time is a sign of life.
  void LineHeld(size_t bytes, uint64_t nowMs);

  // When Tick is due next (absolute, in the caller's milliseconds);
  // UINT64_MAX when nothing is due (clamp it for poll()).
  uint64_t WakeAtMs() const;
  // The session ended (Output() may still hold its last bytes).
  bool Done() const { return stage_ == Stage::kDone; }
  Outcome outcome() const { return outcome_; }
  // The peer answered our first request (the receiver: a valid header came).
  bool Started() const { return stage_ == Stage::kTalking || (Done() && started_); }
  // Errors in a row so far.
  int errors() const { return errors_; }
  const SessionStats& stats() const { return stats_; }

 protected:
  enum class Stage { kIdle, kWaiting, kTalking, kDone };

  // `bytesDelayRetry`: any byte from the peer puts the retry off (else only
  // Touch does).
  Session(const Options& options, bool bytesDelayRetry);

  // The side's part. OnStart writes the first request; OnEvent handles what
  // the reader found; OnRetry is called when the peer owes an answer and the
  // line has shown no life for retryMs; OnEnd reports the file under way
  // aborted (and drops queued output that is for nobody now) before a stop
  // is written; OnOutputTaken may produce more output.
  virtual void OnStart(uint64_t now) = 0;
  virtual void OnEvent(FrameReader::Event event, uint64_t now) = 0;
  virtual void OnRetry(uint64_t now) = 0;
  virtual void OnEnd() = 0;
  virtual void OnOutputTaken(uint64_t now) { (void)now; }
  // The peer owes us an answer (the silence and retry timers run).
  virtual bool AwaitingPeer() const = 0;
  // The peer fell silent for silenceMs: ends with kPeerSilent unless the
  // side knows better.
  virtual void OnSilence() { End(Outcome::kPeerSilent, true); }
  // How long the line may show no life before OnRetry: retryMs, or longer
  // where the answer cannot come sooner (what is ahead of it must first
  // cross a slow line).
  virtual uint64_t RetryWaitMs() const { return options_.retryMs; }

  // The peer answered: the wait time no longer applies.
  void MarkStarted();
  bool started() const { return started_; }
  // Ends the session; the peer is told to stop when `stopPeer`.
  void End(Outcome how, bool stopPeer);
  // Ends normally (no stop sent).
  void Finish();
  // Counts an error of a started session; true when that was one too many
  // (the session has then ended with kTooManyErrors).
  bool Error();
  void ClearErrors() { errors_ = 0; }
  void NoteRetry() { ++stats_.retries; }
  // The next retry is due RetryWaitMs from now (or from the line's last
  // sign of life, if later).
  void Touch(uint64_t now) { touchedMs_ = now; }
  // The line's last sign of life (see the top of this file), and what the
  // retry counts from.
  uint64_t LastLifeMs() const;
  uint64_t RetryFromMs() const;
  // Bytes the line has taken from us so far, and where what is queued now
  // ends in that count: nothing can answer a request before the request
  // has left (Written() reaches the end it was queued at).
  uint64_t Written() const { return written_; }
  uint64_t QueuedEnd() const { return written_ + out_.size(); }

  Options options_;
  Encoder encoder_;
  FrameReader reader_;
  ByteQueue out_;

 private:
  Stage stage_ = Stage::kIdle;
  Outcome outcome_ = Outcome::kRunning;
  bool started_ = false;
  int errors_ = 0;
  SessionStats stats_;
  uint64_t startMs_ = 0;
  bool bytesDelayRetry_;
  uint64_t heardMs_ = 0;  // the peer's last byte
  uint64_t tookMs_ = 0;   // the line took output
  uint64_t gaveMs_ = 0;   // the line held fewer bytes than before
  size_t held_ = 0;
  uint64_t touchedMs_ = 0;
  uint64_t written_ = 0;
  // We sent again since the peer last spoke: what the line takes of that
  // is no sign of the peer's life, so our own retries never keep a dead
  // peer's session going.
  bool retried_ = false;
};

}  // namespace korvante::zmodem
