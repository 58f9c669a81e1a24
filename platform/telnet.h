// The telnet protocol on the caller's connection, as a byte-level state
// machine with no I/O of its own: the host feeds it what it read and sends
// what it answers. The door offers to echo and to suppress go-ahead, answers
// every option it is asked about (agreeing to the few it can honour, refusing
// the rest) and never answers an answer, so no negotiation can loop. Commands
// and subnegotiations are taken out of the input wherever a read splits them;
// on output byte 255 is doubled.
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

  // Whether an option is in effect on the door's side or the peer's.
  bool Local(uint8_t option) const { return us_[option] == Q::kYes; }
  bool Remote(uint8_t option) const { return him_[option] == Q::kYes; }

 private:
  // An option's state on one side, after RFC 1143: a request of ours is
  // pending until answered, and an answer is never answered.
  enum class Q : uint8_t { kNo, kYes, kWantNo, kWantYes };
  enum class State : uint8_t { kData, kIac, kOption, kSub, kSubIac };

  void Negotiate(uint8_t verb, uint8_t option, std::string* reply);

  State state_ = State::kData;
  uint8_t verb_ = 0;
  std::array<Q, 256> us_{};
  std::array<Q, 256> him_{};
};

}  // namespace korvante
