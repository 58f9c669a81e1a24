// The ZMODEM sender as a state machine: the caller feeds it the receiver's
// bytes and the time, writes out what it produces, and answers its
// questions about the files through a FileSource. No file, clock or socket
// is touched here.
//
// A driver's loop:
//   Sender sender(source, options);
//   sender.Start(now);
//   while (!sender.Done()) {
//     poll(line, POLLIN | (sender.Output().empty() ? 0 : POLLOUT),
//          timeout = sender.WakeAtMs() - now);
//     if readable: sender.Feed(bytes read, now);
//     if writable: n = write(sender.Output()); sender.Consumed(n, now);
//     sender.Tick(now);
//   }
//   write out what Output() still holds (the end of the session), then
//   look at sender.outcome().
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "zmodem/session.h"

namespace korvante::zmodem {

// The files of a download, as the sender asks for them.
class FileSource {
 public:
  virtual ~FileSource() = default;
  // The next file to offer: fills `info` (name, size and, where known,
  // modified, mode, filesLeft, bytesLeft) and returns true, or false when
  // the batch is done. Asked again only after the previous file's FileDone.
  virtual bool NextFile(FileInfo* info) = 0;
  // Up to `size` bytes of the current file from `offset` into `buffer`:
  // the count read (0 at the file's end), or -1 when the file cannot be
  // read (the file is then aborted and the session ends).
  virtual long Read(uint64_t offset, uint8_t* buffer, size_t size) = 0;
  // How the current file ended. Called once for every file NextFile gave.
  virtual void FileDone(const FileReport& report) = 0;
};

class Sender {
 public:
  // `source` must outlive the sender.
  Sender(FileSource& source, const Options& options);
  ~Sender();
  Sender(const Sender&) = delete;
  Sender& operator=(const Sender&) = delete;

  // Begins the session ("rz\r" when asked for, then ZRQINIT).
  void Start(uint64_t nowMs);
  // Bytes from the receiver.
  void Feed(std::span<const uint8_t> bytes, uint64_t nowMs);
  // Time passes: retries and limits. Call it at WakeAtMs() at the latest.
  void Tick(uint64_t nowMs);
  // Abort the session: cancel bytes and a ZFIN header go out, the file
  // under way is reported kAborted, outcome() becomes kLocalAbort.
  void Abort(uint64_t nowMs);

  // Bytes to write to the receiver. Consumed(n) drops the first n of them
  // once written; it may produce more (file data is produced as the line
  // takes it, so the output stays bounded).
  std::span<const uint8_t> Output() const;
  void Consumed(size_t count, uint64_t nowMs);

  // When Tick is due next (absolute, in the caller's milliseconds);
  // UINT64_MAX when nothing is due (clamp it for poll()).
  uint64_t WakeAtMs() const;
  // The session ended (Output() may still hold its last bytes).
  bool Done() const;
  Outcome outcome() const;
  // The receiver answered our first request.
  bool Started() const;
  // Bytes of the current file the receiver confirmed, and sent so far.
  uint64_t confirmedBytes() const;
  uint64_t sentBytes() const;
  // Errors in a row so far.
  int errors() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace korvante::zmodem
