#include "zmodem/session.h"

namespace korvante::zmodem {

const char* OutcomeName(Outcome outcome) {
  switch (outcome) {
    case Outcome::kRunning: return "running";
    case Outcome::kDone: return "done";
    case Outcome::kNotStarted: return "not started";
    case Outcome::kPeerSilent: return "peer silent";
    case Outcome::kTimeLimit: return "time limit";
    case Outcome::kTooManyErrors: return "too many errors";
    case Outcome::kPeerCancelled: return "peer cancelled";
    case Outcome::kPeerFileError: return "peer file error";
    case Outcome::kPeerEnded: return "peer ended early";
    case Outcome::kReadFailed: return "file unreadable";
    case Outcome::kLocalAbort: return "aborted";
  }
  return "?";
}

}  // namespace korvante::zmodem
