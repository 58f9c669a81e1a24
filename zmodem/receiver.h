// The ZMODEM receiver as a state machine on the session core (core.h): the
// caller feeds it the sender's bytes and the time, writes out what it
// produces, decides about each file offered and takes the file's data
// through a FileSink. No file, clock or socket is touched here.
//
// Before Started() the caller may look at the bytes it feeds (an Enter
// from a caller who wants to stop waiting, say) and end the session itself.
//
// Phases (within the core's kWaiting and kTalking stages):
//   kWaitFile  ZRINIT sent, no file      --ZFILE-->            kFileInfo
//                                        --ZSINIT-->           kSInit
//   kSInit     its data follows          --data-->             kWaitFile (ZACK)
//   kFileInfo  the offer's data follows  --accepted, or the same file again,
//                                          or damaged in a file-->  kWaitData (ZRPOS)
//                                        --skipped, or damaged-->   kWaitFile
//   kWaitData  ZRPOS sent                --ZDATA at our position--> kData
//                                        --ZEOF at our position-->  kWaitFile (ZRINIT)
//   kData      subpackets                --ZCRCE, ZCRCW-->     kWaitData
//                                        --damage-->           kWaitData (ZRPOS)
// While a file is accepted and not ended the phase is kFileInfo, kWaitData
// or kData, and every question we ask is ZRPOS: ZRINIT, which a sender
// takes for the end of the file, is only ever sent with no file under way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "zmodem/core.h"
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
  // How the accepted file ended; called once for each accepted file.
  // kComplete only after the sender's ZEOF at the position reached, and
  // only when that is the size the offer gave (where it gave one).
  virtual void FileDone(const FileReport& report) = 0;
};

class Receiver : public Session {
 public:
  // `sink` must outlive the receiver.
  Receiver(FileSink& sink, const Options& options);
  ~Receiver() override;

  // The current file's position (bytes held, from offset 0).
  uint64_t position() const;

 private:
  struct State;
  void OnStart(uint64_t now) override;
  void OnEvent(FrameReader::Event event, uint64_t now) override;
  void OnRetry(uint64_t now) override;
  void OnEnd() override;
  bool AwaitingPeer() const override { return true; }

  void OnHeader(const Header& h, uint64_t now);
  void OnData(uint64_t now);
  void OnBad(bool data, uint64_t now);
  void Send(const Header& header, uint64_t now);
  void SendInit(uint64_t now);
  void AskPosition(uint64_t now);
  void WaitForFile(uint8_t answer, uint64_t now);
  void EndFile(FileStatus status);

  std::unique_ptr<State> state_;
};

}  // namespace korvante::zmodem
