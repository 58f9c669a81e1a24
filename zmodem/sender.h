// The ZMODEM sender as a state machine on the session core (core.h): the
// caller feeds it the receiver's bytes and the time, writes out what it
// produces, and answers its questions about the files through a
// FileSource. No file, clock or socket is touched here.
//
// Phases (within the core's kWaiting and kTalking stages):
//   kInit    ZRQINIT sent          --ZRINIT-->              kOffer, or kFin (no file)
//   kOffer   ZFILE sent            --ZRPOS-->               kData
//                                  --ZSKIP-->               kOffer (next file) or kFin
//   kData    streaming             --ZCRCW written-->       kWaitAck
//                                  --end of file-->         kEof
//                                  --ZRPOS, lost ack-->     kData (from that position)
//   kWaitAck ZCRCW sent            --ZACK at its end-->     kData
//   kEof     ZEOF at the length    --ZACK (data before it)--> kEof
//                                  --ZRINIT-->              kOffer (next file) or kFin
//                                  --ZRPOS-->               kData
//   kFin     ZFIN sent             --ZFIN-->                the core's kDone ("OO" written)
// A file is reported complete only by ZRINIT in kEof after a ZEOF at the
// file's full length: the receiver has then acknowledged that end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "zmodem/core.h"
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
  // read (the file is then aborted and the session ends with kReadFailed).
  virtual long Read(uint64_t offset, uint8_t* buffer, size_t size) = 0;
  // How the current file ended. Called once for every file NextFile gave.
  virtual void FileDone(const FileReport& report) = 0;
};

class Sender : public Session {
 public:
  // `source` must outlive the sender.
  Sender(FileSource& source, const Options& options);
  ~Sender() override;

  // Bytes of the current file the receiver confirmed, and sent so far.
  uint64_t confirmedBytes() const;
  uint64_t sentBytes() const;
  // The window now (bytes ahead of the last acknowledgement), the data
  // subpacket size now, and the acknowledged rate (bytes a second, 0 while
  // unmeasured).
  uint64_t window() const;
  size_t subpacketSize() const;
  uint64_t rate() const;

 private:
  struct State;
  void OnStart(uint64_t now) override;
  void OnEvent(FrameReader::Event event, uint64_t now) override;
  void OnRetry(uint64_t now) override;
  void OnEnd() override;
  void OnOutputTaken(uint64_t now) override;
  bool AwaitingPeer() const override;
  void OnSilence() override;
  uint64_t RetryWaitMs() const override;

  void OnHeader(const Header& h, uint64_t now);
  void NextFile(uint64_t now);
  void DataFrom(uint64_t position, uint64_t now);
  void Fill(uint64_t now);
  void AnswerCrc(const Header& h, uint64_t now);
  void OnAck(uint64_t position, uint64_t now);
  void MeasureRate(uint64_t position, uint64_t now);

  std::unique_ptr<State> state_;
};

}  // namespace korvante::zmodem
