// The telnet protocol on the caller's connection, as a byte-level state
// machine with no I/O of its own: the host feeds it what it read and sends
// what it answers. The door offers to echo and to suppress go-ahead, answers
// every option it is asked about (agreeing to the few it can honour, refusing
// the rest) and never answers an answer, so no negotiation can loop. Commands
// and subnegotiations are taken out of the input wherever a read splits them;
// on output byte 255 is doubled. For a child program's run (a transfer) it
// asks for BINARY both ways and, in a direction the peer keeps out of BINARY,
// applies the NVT rule for CR, so the child's bytes cross unchanged either way.
#pragma once

#include "platform/layer.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace korvante {

namespace telnet {
inline constexpr uint8_t kIac = 255;
inline constexpr uint8_t kDont = 254;
inline constexpr uint8_t kDo = 253;
inline constexpr uint8_t kWont = 252;
inline constexpr uint8_t kWill = 251;
inline constexpr uint8_t kSb = 250;
inline constexpr uint8_t kSe = 240;

inline constexpr uint8_t kBinary = 0;
inline constexpr uint8_t kEcho = 1;
inline constexpr uint8_t kSuppressGoAhead = 3;
inline constexpr uint8_t kWindowSize = 31;  // NAWS: read and ignored, the screen is 80 x 25
}  // namespace telnet

class TelnetProtocol {
 public:
  // What the door sends when the connection opens: IAC WILL ECHO, IAC WILL
  // SUPPRESS-GO-AHEAD.
  std::string Start();
  // Bytes read from the connection: the caller's own bytes are appended to
  // *data, answers to the peer's negotiation to *reply.
  void Receive(std::string_view in, std::string* data, std::string* reply);
  // Appends bytes for the connection: byte 255 doubled.
  static void Escape(std::string_view in, std::string* out);
  // Appends a child's bytes for the connection: byte 255 doubled and, with
  // NVT line ends on while the door's side is not binary, a CR that no LF
  // follows in `in` sent as CR NUL (the peer reads CR NUL as CR).
  void Encode(std::string_view in, std::string* out) const;

  // The NVT rule for CR in each direction that is not binary (on for a
  // child's run): CR NUL from the peer is read as CR, and Encode sends CR
  // NUL. Off, the bytes are the door's keys and text, as they always were.
  void SetNvtLineEnds(bool on) { nvtLineEnds_ = on; }

  // The options a child's run may change, as they stand (Current) and as
  // Restore brings them back: one that was settled goes back to it, one
  // still awaiting the peer's answer is left to that answer.
  class Modes {
   private:
    friend class TelnetProtocol;
    uint8_t binaryOut_ = 0, binaryIn_ = 0, echo_ = 0, suppressGoAhead_ = 0;  // Q values
  };
  Modes Current() const;
  // The requests for BINARY in both directions not yet on or asked for.
  std::string RequestBinary();
  // Whether the peer still owes an answer about option on either side.
  bool Pending(uint8_t option) const;
  // The requests that bring the door's options back to `modes`.
  std::string Restore(const Modes& modes);

  // The peer shows what its user types itself: it declined the door's echo
  // (DONT ECHO, as an answer or asked later). While the offer is unanswered,
  // or on a peer that never negotiates, the door echoes.
  bool PeerEchoes() const { return peerEchoes_; }

  // Whether an option is in effect on the door's side or the peer's.
  bool Local(uint8_t option) const { return us_[option] == Q::kYes; }
  bool Remote(uint8_t option) const { return him_[option] == Q::kYes; }

 private:
  // An option's state on one side, after RFC 1143: a request of ours is
  // pending until answered, and an answer is never answered.
  enum class Q : uint8_t { kNo, kYes, kWantNo, kWantYes };
  enum class State : uint8_t { kData, kIac, kOption, kSub, kSubIac };

  void Negotiate(uint8_t verb, uint8_t option, std::string* reply);
  void Step(char c, std::string* data, std::string* reply);
  void AppendData(std::string_view run, std::string* data);
  // Asks for option on one side to become `on`, unless it is or is asked.
  void Want(bool ours, uint8_t option, bool on, std::string* out);

  State state_ = State::kData;
  bool nvtLineEnds_ = false;
  bool peerEchoes_ = false;
  bool lastWasCr_ = false;  // the last data byte was CR: a NUL after it goes
  uint8_t verb_ = 0;
  std::array<Q, 256> us_{};
  std::array<Q, 256> him_{};
};

}  // namespace korvante
