// The telnet state machine: negotiation answers, command stripping, 255 doubling.
#include "platform/telnet.h"

#include <cstring>

namespace korvante {
namespace {

using namespace telnet;

// What the door does itself when asked: echo (its line editor draws every
// key), no go-ahead, and eight-bit bytes (code page 437) both ways.
bool WeAgree(uint8_t option) {
  return option == kEcho || option == kSuppressGoAhead || option == kBinary;
}
bool PeerMay(uint8_t option) {
  return option == kSuppressGoAhead || option == kBinary || option == kWindowSize;
}

void Send(std::string* reply, uint8_t verb, uint8_t option) {
  reply->push_back(static_cast<char>(kIac));
  reply->push_back(static_cast<char>(verb));
  reply->push_back(static_cast<char>(option));
}

}  // namespace

std::string TelnetProtocol::Start() {
  std::string out;
  for (uint8_t option : {kEcho, kSuppressGoAhead}) {
    if (us_[option] != Q::kNo) continue;
    us_[option] = Q::kWantYes;
    Send(&out, kWill, option);
  }
  return out;
}

void TelnetProtocol::Negotiate(uint8_t verb, uint8_t option, std::string* reply) {
  const bool ours = verb == kDo || verb == kDont;  // about the door's side
  const bool on = verb == kDo || verb == kWill;
  Q& q = ours ? us_[option] : him_[option];
  const uint8_t yes = ours ? kWill : kDo;
  const uint8_t no = ours ? kWont : kDont;
  switch (q) {
    case Q::kNo:
      if (!on) break;  // already off: nothing to say
      if (ours ? WeAgree(option) : PeerMay(option)) {
        q = Q::kYes;
        Send(reply, yes, option);
      } else {
        Send(reply, no, option);
      }
      break;
    case Q::kYes:
      if (on) break;  // already on
      q = Q::kNo;
      Send(reply, no, option);
      break;
    case Q::kWantYes:  // the answer to our offer, either way
      q = on ? Q::kYes : Q::kNo;
      break;
    case Q::kWantNo:
      q = Q::kNo;
      break;
  }
}

void TelnetProtocol::Receive(std::string_view in, std::string* data, std::string* reply) {
  for (char c : in) {
    const auto b = static_cast<uint8_t>(c);
    switch (state_) {
      case State::kData:
        if (b == kIac) {
          state_ = State::kIac;
        } else {
          data->push_back(c);
        }
        break;
      case State::kIac:
        if (b == kIac) {  // a doubled 255 is the byte itself
          data->push_back(c);
          state_ = State::kData;
        } else if (b >= kWill && b <= kDont) {
          verb_ = b;
          state_ = State::kOption;
        } else if (b == kSb) {
          state_ = State::kSub;
        } else {
          state_ = State::kData;  // NOP, GA, AYT, IP and the like: no key of theirs
        }
        break;
      case State::kOption:
        Negotiate(verb_, b, reply);
        state_ = State::kData;
        break;
      case State::kSub:
        if (b == kIac) state_ = State::kSubIac;
        break;
      case State::kSubIac:
        if (b == kSe) {
          state_ = State::kData;
        } else if (b == kIac) {
          state_ = State::kSub;  // a doubled 255 inside the subnegotiation
        } else {
          // A command where only IAC or SE may stand: the subnegotiation was
          // cut off, and this is a command of its own.
          state_ = State::kIac;
          Receive(std::string_view(&c, 1), data, reply);
        }
        break;
    }
  }
}

void TelnetProtocol::Escape(std::string_view in, std::string* out) {
  size_t start = 0;
  while (start < in.size()) {
    const void* hit = std::memchr(in.data() + start, kIac, in.size() - start);
    if (hit == nullptr) {
      out->append(in.data() + start, in.size() - start);
      return;
    }
    const size_t at = static_cast<size_t>(static_cast<const char*>(hit) - in.data());
    out->append(in.data() + start, at + 1 - start);
    out->push_back(static_cast<char>(kIac));
    start = at + 1;
  }
}

}  // namespace korvante
