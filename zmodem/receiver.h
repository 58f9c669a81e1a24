// The ZMODEM receiver as a state machine: the caller feeds it the sender's
// bytes and the time, writes out what it produces, decides about each file
// offered and takes the file's data through a FileSink. No file, clock or
// socket is touched here.
//
// The driver's loop is the sender's (see sender.h) with a Receiver. Before
// Started() the caller may look at the bytes it feeds (an Enter from a
// caller who wants to stop waiting, say) and end the session itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "zmodem/session.h"

namespace korvante::zmodem {

// What the receiver's caller answers to a file offered.
struct FileAnswer {
  enum Kind { kAccept, kSkip } kind = kSkip;
  // With kAccept: where the data should start. 0 for a new file, the size
  // of a kept partial copy to resume it (ZRPOS at that offset).
  uint64_t offset = 0;
  static FileAnswer Accept(uint64_t offset = 0) { return {kAccept, offset}; }
  static FileAnswer Skip() { return {kSkip, 0}; }
};

// Where an upload's files go.
class FileSink {
 public:
  virtual ~FileSink() = default;
  // A file is offered: accept it (at an offset) or skip it (ZSKIP: only
  // this file is refused, the batch goes on). `info.name` is the sender's,
  // unchecked: the caller vets it. A sender that missed the answer offers
  // again; that repeat is answered here without asking.
  virtual FileAnswer OfferFile(const FileInfo& info) = 0;
  // Data of the accepted file, checked, in order: `offset` is always the
  // accepted offset plus what was handed so far. Return false when it
  // cannot be stored: the file is then skipped (reported kAborted) and the
  // batch goes on.
  virtual bool Write(uint64_t offset, std::span<const uint8_t> data) = 0;
  // How the accepted file ended; called once for each accepted file
  // (kComplete after the sender's ZEOF at the position reached: compare
  // with FileInfo::size where a size was given).
  virtual void FileDone(const FileReport& report) = 0;
};

class Receiver {
 public:
  // `sink` must outlive the receiver.
  Receiver(FileSink& sink, const Options& options);
  ~Receiver();
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;

  // Begins the session (ZRINIT, repeated every retryMs until the sender
  // answers, for at most waitMs).
  void Start(uint64_t nowMs);
  void Feed(std::span<const uint8_t> bytes, uint64_t nowMs);
  void Tick(uint64_t nowMs);
  // Abort the session: cancel bytes and a ZFIN header go out, the file
  // under way is reported kAborted, outcome() becomes kLocalAbort.
  void Abort(uint64_t nowMs);

  std::span<const uint8_t> Output() const;
  void Consumed(size_t count, uint64_t nowMs);

  uint64_t WakeAtMs() const;
  bool Done() const;
  Outcome outcome() const;
  // A valid header came from the sender.
  bool Started() const;
  // The current file's position (bytes held, from offset 0).
  uint64_t position() const;
  int errors() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace korvante::zmodem
