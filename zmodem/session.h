// What the ZMODEM sender and receiver share: their options, how a session
// ends, how one file ended, and the file's description as ZFILE carries it
// (their common core is core.h).
// The library does no I/O: the caller moves the bytes and reads the clock.
#pragma once

#include <cstdint>
#include <string>

namespace korvante::zmodem {

// Limits and choices of one session. Times are in milliseconds of whatever
// clock the caller passes to Start/Feed/Tick.
struct Options {
  // How long the peer may take to start (the receiver: a first header from
  // the sender; the sender: the receiver's ZRINIT). Ends with kNotStarted.
  uint64_t waitMs = 60000;
  // How long a started peer may stay silent while we wait for it (an
  // answer to a header, an acknowledgement of the window). Ends with
  // kPeerSilent.
  uint64_t silenceMs = 10000;
  // How long the whole session may take (0: no limit). Ends with
  // kTimeLimit; the peer is stopped and the file under way is reported
  // kAborted.
  uint64_t timeLimitMs = 0;
  // A header we wait for an answer to is sent again after this long.
  uint64_t retryMs = 3000;
  // Errors in a row (bad CRC, a lost position, an unanswered header)
  // before the session ends with kTooManyErrors; progress resets the count.
  int maxErrors = 10;
  // Escape every control character on our side of the line (as the peer
  // may also ask for with ESCCTL).
  bool escapeControl = false;
  // Sender: the largest data subpacket (lrzsz's rz takes up to 8192);
  // after errors the sender goes down to 1024, which every receiver takes.
  // Our receiver accepts up to kMaxSubpacket whatever this says.
  uint32_t blockSize = 8192;
  // Sender: the most bytes sent ahead of the receiver's last
  // acknowledgement (0: no limit). The sender starts lower and opens its
  // window as far as the line holds (the acknowledgements' rate times a few
  // seconds), so it keeps a distant fast line full and a slow one short.
  uint64_t window = uint64_t{64} << 20;
  // Sender: write "rz\r" before the first ZRQINIT (starts a peer's
  // receiver that waits for that command).
  bool sendRzCommand = true;
};

// The largest data subpacket the receiver takes (longer ones are errors).
inline constexpr uint32_t kMaxSubpacket = 32768;

enum class Outcome {
  kRunning,        // still going
  kDone,           // the batch ended normally (ZFIN exchanged)
  kNotStarted,     // the peer started nothing within waitMs
  kPeerSilent,     // the started peer stopped answering for silenceMs
  kTimeLimit,      // timeLimitMs passed
  kTooManyErrors,  // maxErrors errors in a row
  kPeerCancelled,  // the peer sent the cancel sequence, ZABORT or ZCAN
  kPeerFileError,  // the peer could not store or read the file (ZFERR)
  kPeerEnded,      // the peer ended the batch in the middle of a file (ZFIN)
  kReadFailed,     // sender: a file of the batch could not be read
  kLocalAbort,     // Abort() was called
};

// A readable word for an outcome (for logs and tests).
const char* OutcomeName(Outcome outcome);

enum class FileStatus {
  kComplete,  // the whole file arrived: the receiver confirmed its end at
              // the full length
  kSkipped,   // the receiver answered ZSKIP (or our caller chose to skip)
  kAborted,   // the session ended, or the file failed, before the end
};

// How one file offered in the session ended.
struct FileReport {
  FileStatus status = FileStatus::kAborted;
  // Sender: the receiver's last confirmed position. Receiver: the bytes of
  // the file it holds (from offset 0, including a resumed part).
  uint64_t bytes = 0;
};

// The description of a file as the ZFILE header's data carries it.
struct FileInfo {
  std::string name;  // as sent: bytes up to the first NUL, unchecked
  bool sizeKnown = false;
  uint64_t size = 0;
  uint64_t modified = 0;     // seconds since 1970 UTC (0: not given)
  uint32_t mode = 0;         // Unix mode bits (0: not given)
  uint32_t filesLeft = 0;    // including this one (0: not given)
  uint64_t bytesLeft = 0;    // including this one (0: not given)
  bool resumeAsked = false;  // the sender asked for crash recovery (ZCRESUM)
};

}  // namespace korvante::zmodem
